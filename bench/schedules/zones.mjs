#!/usr/bin/env node
// Schedule rules in WebKitGTK: one local time resolved in a zone, and the start alarms and due
// check of 20 schedules, timed in MiniBrowser under WebKitWebDriver (--automation, not headless).
// Writes bench/results/schedules-zones.json and .md; exit status 1 when a target is missed.
// Needs a display:  xvfb-run -a -s "-screen 0 1920x1080x24" node bench/schedules/zones.mjs

import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync, mkdirSync } from "node:fs";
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
const TARGETS = { resolveMedian: 1, passMedian: 16 };
const require = createRequire(join(OVERLAY, "package.json"));
const { build } = await import(require.resolve("vite"));
const { serveDirectory } = await import(join(OVERLAY, "tests/browser/harness.mjs"));
const { freePort, until } = await import(join(OVERLAY, "tests/app/harness.mjs"));

const percentile = (values, share) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(share * sorted.length) - 1)];
};
const summary = (values) => ({ count: values.length, p50: percentile(values, 0.5), p95: percentile(values, 0.95), max: Math.max(...values) });

const outDir = mkdtempSync(join(tmpdir(), "dorvane-zones-bench-"));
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
const inPage = (script, ...args) => request("POST", `/session/${sessionId}/execute/sync`, { script, args });

try {
  await build({
    root: HERE,
    configFile: false,
    logLevel: "warn",
    build: { outDir, emptyOutDir: true, modulePreload: { polyfill: false }, rolldownOptions: { input: join(HERE, "zones-page.html") } },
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
  await request("POST", `/session/${sessionId}/url`, { url: `${server.origin}/zones-page.html` });
  await until(() => inPage("return window.__bench !== undefined;").catch(() => false), "the benchmark page", 20_000);

  const resolved = await inPage("return window.__bench.resolve(200, 20);");
  const literal = await inPage("return window.__bench.literal(20);");
  const pass = await inPage("return window.__bench.schedulePass(20, 100, 4);");
  const userAgent = await inPage("return navigator.userAgent;");
  const figures = {
    resolveZonedTime: summary(resolved.times),
    literalScan: summary(literal),
    twentySchedules: summary(pass),
  };
  const verdicts = {
    resolveMedian: figures.resolveZonedTime.p50 <= TARGETS.resolveMedian,
    passMedian: figures.twentySchedules.p50 <= TARGETS.passMedian,
    answers: resolved.differing === 0,
  };
  const load = loadavg()[0].toFixed(1);
  const results = { date: new Date().toISOString(), userAgent, cores: cpus().length, load, figures, checked: resolved.checked, differing: resolved.differing, targets: TARGETS, verdicts };
  const ms = (value) => value.toFixed(3);
  const row = (name, s, target) => `| ${name} | ${s.count} | ${ms(s.p50)} | ${ms(s.p95)} | ${ms(s.max)} | ${target} |`;
  const markdown = [
    "# Schedule rules in WebKitGTK",
    "",
    `${results.date}, MiniBrowser (${userAgent}), ${results.cores} cores, load ${load}. Milliseconds per call; each sample times 20 resolutions or 4 passes.`,
    "",
    "| what | samples | median | p95 | max | target (median) |",
    "|---|---|---|---|---|---|",
    row("`resolveZonedTime`", figures.resolveZonedTime, `≤ ${TARGETS.resolveMedian} ms: ${verdicts.resolveMedian ? "met" : "missed"}`),
    row("start alarms and due check, 20 schedules", figures.twentySchedules, `≤ ${TARGETS.passMedian} ms: ${verdicts.passMedian ? "met" : "missed"}`),
    row("the literal minute-by-minute scan (reference)", figures.literalScan, "—"),
    "",
    `Answers compared with the literal scan: ${resolved.checked}, differing: ${resolved.differing}.`,
    "",
  ].join("\n");
  mkdirSync(RESULTS, { recursive: true });
  writeFileSync(join(RESULTS, "schedules-zones.json"), `${JSON.stringify(results, null, 2)}\n`);
  writeFileSync(join(RESULTS, "schedules-zones.md"), markdown);
  console.log(markdown);
  if (!Object.values(verdicts).every(Boolean)) process.exitCode = 1;
} finally {
  if (sessionId) await request("DELETE", `/session/${sessionId}`).catch(() => {});
  driver?.kill();
  await server?.close?.();
  rmSync(outDir, { recursive: true, force: true });
}
