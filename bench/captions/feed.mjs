#!/usr/bin/env node
// Feed benchmark: from the overlay server's publish of a caption frame (the test-only feed
// server, FEED_SERVER or build/tests/overlay_server/e2e/overlay_feed_server, serving the built
// dist/) to the final text visible in browser-source pages in Chromium: the text in a
// caption-viewport__line, then one animation frame. 1 and 16 pages, background throttling off.
// Writes bench/results/captions-feed.json and .md.

import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";

const ROOT = resolve(fileURLToPath(new URL("../..", import.meta.url)));
const OVERLAY = join(ROOT, "source/overlay");
const DIST = join(OVERLAY, "dist");
process.env.FEED_SERVER ??= join(ROOT, "build/tests/overlay_server/e2e/overlay_feed_server");
const require = createRequire(join(OVERLAY, "package.json"));
const { chromium } = require("playwright-core");
const { startServer } = await import(join(ROOT, "tests/overlay_server/e2e/harness.mjs"));

const FRAMES = 100;
const PERIOD_MS = 100;

const percentile = (values, share) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(share * sorted.length) - 1)];
};

// In each page: the wall-clock time at which each marker text is first shown, one frame later.
function watchMarkers() {
  window.__seen = {};
  new MutationObserver(() => {
    for (const line of document.querySelectorAll(".caption-viewport__line")) {
      const match = /^m(\d+)$/.exec(line.textContent ?? "");
      if (match && !(match[1] in window.__seen)) {
        window.__seen[match[1]] = -1;
        requestAnimationFrame(() => (window.__seen[match[1]] = performance.timeOrigin + performance.now()));
      }
    }
  }).observe(document, { subtree: true, childList: true, characterData: true });
}

if (!existsSync(join(DIST, "index.html"))) throw new Error("build source/overlay first");
const profile = mkdtempSync(join(tmpdir(), "dorvane-feed-bench-"));
const server = await startServer({ directory: DIST });
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.CHROMIUM_BIN ?? "/usr/bin/chromium",
  headless: true,
  args: [
    "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--disable-background-timer-throttling",
    "--disable-renderer-backgrounding", "--disable-backgrounding-occluded-windows",
    // Headless Chromium's software compositor otherwise hands out animation frames to 16 pages
    // in turn, hundreds of ms apart; a broadcast program renders each source on its own.
    "--disable-gpu-vsync", "--disable-frame-rate-limit",
  ],
});
const results = { date: new Date().toISOString(), frames: FRAMES, periodMs: PERIOD_MS, cells: [] };
try {
  for (const pages of [1, 16]) {
    const tab = `bench${pages}`;
    if ((await server.command(`register {"tabId":"${tab}","overlayId":"o1"}`)) !== "ok") throw new Error("register");
    await server.publish({
      tabId: tab, overlayId: "o1", type: "config", sessionId: "s1", overlayType: "translation", language: "en",
      appearance: { maxLines: 2, mode: "replace" }, composition: { languages: ["en"], showCaptions: true }, locked: true,
    });
    const opened = [];
    for (let index = 0; index < pages; index += 1) {
      const page = await context.newPage();
      await page.addInitScript(watchMarkers);
      await page.goto(`${server.base}/tab/${tab}/overlay/o1`);
      opened.push(page);
    }
    for (const page of opened) await page.waitForSelector(".caption-viewport");
    const sent = [];
    for (let frame = 0; frame < FRAMES; frame += 1) {
      sent.push(performance.timeOrigin + performance.now());
      await server.publish({
        tabId: tab, overlayId: "o1", type: "translation", sessionId: "s1", resultId: `r${frame}`,
        translatedText: `m${frame}`, isPartial: false, targetLanguage: "en",
      });
      await new Promise((done) => setTimeout(done, PERIOD_MS));
    }
    await new Promise((done) => setTimeout(done, 500));
    const latencies = [];
    let missing = 0;
    for (const page of opened) {
      const seen = await page.evaluate(() => window.__seen);
      for (let frame = 0; frame < FRAMES; frame += 1) {
        if (seen[frame] > 0) latencies.push(seen[frame] - sent[frame]);
        else missing += 1;
      }
      await page.close();
    }
    results.cells.push({ pages, samples: latencies.length, missing, p50: percentile(latencies, 0.5), p95: percentile(latencies, 0.95), max: Math.max(...latencies) });
  }
} finally {
  await context.close();
  await server.stop();
  rmSync(profile, { recursive: true, force: true });
}

const dir = process.env.BENCH_RESULTS ?? join(ROOT, "bench/results");
mkdirSync(dir, { recursive: true });
writeFileSync(join(dir, "captions-feed.json"), `${JSON.stringify(results, null, 2)}\n`);
const table = [
  "| pages | samples | not shown | p50 (ms) | p95 (ms) | max (ms) | goal |",
  "|---:|---:|---:|---:|---:|---:|---|",
  ...results.cells.map((cell) => `| ${cell.pages} | ${cell.samples} | ${cell.missing} | ${cell.p50.toFixed(1)} | ${cell.p95.toFixed(1)} | ${cell.max.toFixed(1)} | p95 ≤ 30 |`),
].join("\n");
const heading =
  `# Caption feed benchmark\n\n${results.date}, ${cpus().length} CPUs, load average ${loadavg()[0].toFixed(1)} at the end. ` +
  `From the feed server's publish of a final caption (timed just before the command is written) to the text shown ` +
  `in every browser-source page plus one animation frame (Chromium headless without GPU, background throttling and the frame-rate limit off); ${FRAMES} frames, one every ${PERIOD_MS} ms, one machine clock.\n\n`;
writeFileSync(join(dir, "captions-feed.md"), `${heading}${table}\n`);
console.log(table);
