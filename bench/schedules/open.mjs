#!/usr/bin/env node
// Opening the Schedules view in WebKitGTK with many stored schedules, a 1 MB stored name, and a
// reload with 20,000 stored deadlines: the real stores and view, timed in MiniBrowser under
// WebKitWebDriver (--automation, not headless). Writes bench/results/schedules-open.json and .md;
// exit status 1 when a target is missed.
// Needs a display:  xvfb-run -a -s "-screen 0 1920x1080x24" node bench/schedules/open.mjs

import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { cpus, loadavg, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const HERE = fileURLToPath(new URL(".", import.meta.url));
const ROOT = resolve(HERE, "../..");
const OVERLAY = join(ROOT, "source/overlay");
const RESULTS = process.env.BENCH_RESULTS ?? join(ROOT, "bench/results");
const MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const DRIVER = "/usr/bin/WebKitWebDriver";
const SAMPLES = Number(process.env.BENCH_SAMPLES ?? 7);
// Median milliseconds from reading local storage to the laid-out view.
const TARGETS = { twoThousand: 1000, hugeName: 1000, deadlines: 1000 };
const require = createRequire(join(OVERLAY, "package.json"));
const { build } = await import(require.resolve("vite"));
const react = (await import(require.resolve("@vitejs/plugin-react"))).default;
const { serveDirectory } = await import(join(OVERLAY, "tests/browser/harness.mjs"));
const { freePort, until } = await import(join(OVERLAY, "tests/app/harness.mjs"));

const percentile = (values, share) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(share * sorted.length) - 1)];
};
const summary = (values) => ({ count: values.length, p50: percentile(values, 0.5), max: Math.max(...values) });

const outDir = mkdtempSync(join(tmpdir(), "dorvane-schedules-open-bench-"));
let server;
let driver;
let base;
let sessionId;
const request = async (method, path, body) => {
  const response = await fetch(base + path, { method, headers: { "content-type": "application/json" }, body: body === undefined ? undefined : JSON.stringify(body) });
  const reply = await response.json();
  if (!response.ok) throw new Error(`${method} ${path}: ${reply.value?.error}: ${reply.value?.message}`);
  return reply.value;
};
const inPage = (script, ...args) => request("POST", `/session/${sessionId}/execute/async`, { script, args });
const bench = (call) => inPage(`const done = arguments[arguments.length - 1]; window.__bench.${call}.then(done, (e) => done({ error: String(e) }));`);

// One untimed opening first, then `samples` timed ones; every figure is per opening.
async function sampled(call, samples) {
  await bench(call);
  const runs = [];
  for (let i = 0; i < samples; i++) {
    const run = await bench(call);
    if (run.error) throw new Error(`${call}: ${run.error}`);
    runs.push(run);
  }
  return runs;
}

try {
  const packages = ["react", "react-dom", "mobx", "mobx-react-lite", "i18next", "react-i18next"];
  await build({
    root: HERE,
    configFile: false,
    logLevel: "warn",
    plugins: [react()],
    // The page's sources live beside the front-end's; its packages come from there.
    resolve: { alias: Object.fromEntries(packages.map((name) => [name, join(OVERLAY, "node_modules", name)])) },
    build: { outDir, emptyOutDir: true, modulePreload: { polyfill: false }, rolldownOptions: { input: join(HERE, "open-page.html") } },
  });
  server = await serveDirectory(outDir);
  const port = await freePort();
  driver = spawn(DRIVER, [`--port=${port}`, "--host=local"], { stdio: ["ignore", "ignore", "inherit"] });
  base = `http://127.0.0.1:${port}`;
  await until(() => fetch(`${base}/status`).then(() => true, () => false), "WebKitWebDriver", 10_000);
  const session = await request("POST", "/session", {
    capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: MINIBROWSER, args: ["--automation"] } } },
  });
  sessionId = session.sessionId;
  await request("POST", `/session/${sessionId}/timeouts`, { script: 600_000 });
  await request("POST", `/session/${sessionId}/url`, { url: `${server.origin}/open-page.html` });
  await until(() => request("POST", `/session/${sessionId}/execute/sync`, { script: "return window.__bench !== undefined;", args: [] }).catch(() => false), "the benchmark page", 20_000);

  const twoThousand = await sampled("openSchedules(2000, 0)", SAMPLES);
  const hugeName = await sampled("openSchedules(20, 1048576)", Math.min(SAMPLES, 5));
  const twentyThousand = await sampled("openSchedules(20000, 0)", Math.min(SAMPLES, 3));
  const deadlines = await sampled("reloadDeadlines(20000)", SAMPLES);
  const userAgent = await request("POST", `/session/${sessionId}/execute/sync`, { script: "return navigator.userAgent;", args: [] });

  const steps = (runs) => Object.fromEntries(["read", "render", "layout", "total"].map((step) => [step, summary(runs.map((run) => run[step]))]));
  const figures = {
    twoThousand: { ...steps(twoThousand), rows: twoThousand[0].rows },
    hugeName: { ...steps(hugeName), rows: hugeName[0].rows },
    twentyThousand: { ...steps(twentyThousand), rows: twentyThousand[0].rows },
    deadlines: { total: summary(deadlines.map((run) => run.total)), loaded: deadlines[0].loaded },
  };
  const verdicts = {
    twoThousand: figures.twoThousand.total.p50 <= TARGETS.twoThousand && figures.twoThousand.rows > 0,
    hugeName: figures.hugeName.total.p50 <= TARGETS.hugeName,
    deadlines: figures.deadlines.total.p50 <= TARGETS.deadlines && figures.deadlines.loaded === 20000,
  };
  const load = loadavg()[0].toFixed(1);
  const results = { date: new Date().toISOString(), userAgent, cores: cpus().length, load, samples: SAMPLES, figures, targets: TARGETS, verdicts };
  const ms = (value) => value.toFixed(0);
  const row = (name, f, target) =>
    `| ${name} | ${f.rows} | ${f.total.count} | ${ms(f.read.p50)} | ${ms(f.render.p50)} | ${ms(f.layout.p50)} | ${ms(f.total.p50)} | ${ms(f.total.max)} | ${target} |`;
  const met = (key) => `≤ ${TARGETS[key]} ms: ${verdicts[key] ? "met" : "missed"}`;
  const markdown = [
    "# Opening Schedules in WebKitGTK",
    "",
    `${results.date}, MiniBrowser (${userAgent}), ${results.cores} cores, load ${load}. Milliseconds per opening (median of the samples, after one untimed opening): the store reading local storage, React rendering the view, the page laying it out.`,
    "",
    "| stored | rows drawn | samples | read | render | layout | total | max | target (median total) |",
    "|---|---|---|---|---|---|---|---|---|",
    row("2,000 schedules", figures.twoThousand, met("twoThousand")),
    row("20 schedules, one named with 1 MB", figures.hugeName, met("hugeName")),
    row("20,000 schedules (information)", figures.twentyThousand, "—"),
    "",
    `Reload with 20,000 stored deadlines (the deadlines store reading them): median ${ms(figures.deadlines.total.p50)} ms, max ${ms(figures.deadlines.total.max)} ms over ${figures.deadlines.total.count} samples; target ${met("deadlines")}.`,
    "",
  ].join("\n");
  mkdirSync(RESULTS, { recursive: true });
  writeFileSync(join(RESULTS, "schedules-open.json"), `${JSON.stringify(results, null, 2)}\n`);
  writeFileSync(join(RESULTS, "schedules-open.md"), markdown);
  console.log(markdown);
  if (!Object.values(verdicts).every(Boolean)) process.exitCode = 1;
} finally {
  if (sessionId) await request("DELETE", `/session/${sessionId}`).catch(() => {});
  driver?.kill();
  await server?.close?.();
  rmSync(outDir, { recursive: true, force: true });
}
