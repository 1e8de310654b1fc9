// Shared by the caption benchmarks in the real application: the test variant under WebKitWebDriver
// against the stand-in, with openbox; marker captions ("m0", "m1", …) sent from the main window,
// each page noting when a marker is first shown. Times are Date.now() in every page (the
// application's web views and Chromium read one machine clock, at millisecond precision).
import { mkdirSync, writeFileSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { ensureWindowManager } from "../../source/overlay/tests/app/desktop.mjs";
import { startApp } from "../../source/overlay/tests/app/harness.mjs";
import { evaluate, requireVariant, startVariantStandIn, stores, VARIANT_BINARY } from "../../source/overlay/tests/app/variant.mjs";

export const ROOT = resolve(fileURLToPath(new URL("../..", import.meta.url)));
export const SESSION = "session-demo";
export const FRAMES = 100;
export const PERIOD_MS = 100;
export const GOAL_P95_MS = 30;

export const percentile = (values, share) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(share * sorted.length) - 1)];
};

// Runs in a page: window.__seen[n] becomes the time one animation frame after marker "mn" is
// first in a caption line (-1 until that frame). A line may hold several markers.
export function watchMarkers() {
  window.__seen = {};
  const scan = () => {
    for (const line of document.querySelectorAll(".caption-viewport__line")) {
      for (const word of (line.textContent ?? "").split(/\s+/)) {
        const match = /^m(\d+)$/.exec(word);
        if (match && !(match[1] in window.__seen)) {
          window.__seen[match[1]] = -1;
          requestAnimationFrame(() => (window.__seen[match[1]] = Date.now()));
        }
      }
    }
  };
  new MutationObserver(scan).observe(document, { subtree: true, childList: true, characterData: true });
}

// The test variant with the stand-in and a window manager; `stop()` ends all three.
export async function startBenchApp() {
  requireVariant();
  const stopWindowManager = await ensureWindowManager();
  const standIn = await startVariantStandIn();
  let app;
  try {
    app = await startApp({ binary: VARIANT_BINARY, acceptInsecureCerts: true });
    await stores(app);
    // The sending loop runs in the main window for the whole series.
    await app.command("POST", "/timeouts", { script: 10 * FRAMES * PERIOD_MS });
  } catch (error) {
    await app?.stop();
    await standIn.close();
    await stopWindowManager();
    throw error;
  }
  return {
    app,
    store: (script, ...args) => evaluate(app, `const s = window.__dorvaneStores; ${script}`, ...args),
    stop: async () => {
      await app.stop();
      await standIn.close();
      await stopWindowManager();
    },
  };
}

// In the main window: `send` (an async function body of `s`, the stores, and `caption`) once per
// frame, every PERIOD_MS, with markers from "m<base>" on (a series of its own, so markers still
// shown from the one before are not taken for its own); answers the time just before each send.
export function sendMarkers(store, send, base, sessionId = SESSION) {
  return store(
    `const send = async (s, caption) => { ${send} };
     const sent = [];
     for (let frame = 0; frame < ${FRAMES}; frame += 1) {
       const caption = { resultId: "bench-" + Date.now() + "-" + frame, translatedText: "m" + (args[1] + frame), originalText: "m" + (args[1] + frame),
         isPartial: false, language: "en", targetLanguage: "de", sessionId: args[0] };
       sent.push(Date.now());
       await send(s, caption);
       await new Promise((done) => setTimeout(done, ${PERIOD_MS}));
     }
     return sent;`,
    sessionId,
    base,
  );
}

// One table row from the pages' `seen` maps against the send times of the series from `base`.
export function cell(count, sent, seenMaps, base) {
  const latencies = [];
  let missing = 0;
  for (const seen of seenMaps) {
    for (let frame = 0; frame < sent.length; frame += 1) {
      const shown = seen[base + frame];
      if (shown > 0) latencies.push(shown - sent[frame]);
      else missing += 1;
    }
  }
  return {
    count,
    samples: latencies.length,
    missing,
    // A negative minimum would show the pages' clocks disagreeing.
    min: latencies.length ? Math.min(...latencies) : null,
    p50: latencies.length ? percentile(latencies, 0.5) : null,
    p95: latencies.length ? percentile(latencies, 0.95) : null,
    max: latencies.length ? Math.max(...latencies) : null,
  };
}

const figure = (value) => (value === null ? "–" : value.toFixed(0));

// Writes bench/results/<name>.json and .md (BENCH_RESULTS picks another directory) and prints the table.
export function writeResults(name, title, description, unit, results) {
  const dir = process.env.BENCH_RESULTS ?? join(ROOT, "bench/results");
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, `${name}.json`), `${JSON.stringify(results, null, 2)}\n`);
  const table = [
    `| ${unit} | samples | not shown | p50 (ms) | p95 (ms) | max (ms) | goal | met |`,
    "|---:|---:|---:|---:|---:|---:|---|---|",
    ...results.cells.map(
      (row) =>
        `| ${row.count} | ${row.samples} | ${row.missing} | ${figure(row.p50)} | ${figure(row.p95)} | ${figure(row.max)} | p95 ≤ ${GOAL_P95_MS} | ${row.missing === 0 && row.p95 !== null && row.p95 <= GOAL_P95_MS ? "yes" : "no"} |`,
    ),
  ].join("\n");
  const heading =
    `# ${title}\n\n${results.date}, ${cpus().length} CPUs, load average ${loadavg()[0].toFixed(1)} at the end. ${description} ` +
    `${FRAMES} final captions, one every ${PERIOD_MS} ms; times are Date.now() in the sending and the showing pages (one machine clock, whole milliseconds).\n\n`;
  writeFileSync(join(dir, `${name}.md`), `${heading}${table}\n`);
  console.log(table);
}
