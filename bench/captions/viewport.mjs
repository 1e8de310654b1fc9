#!/usr/bin/env node
// Caption viewport benchmark in Debian's Chromium: a 600-character partial typing in a 1200 px
// box with 50 items (time per reveal tick, from the timer to the laid-out DOM), a relayout of the
// shown items after a width change, and a wrap of all 50 final items from scratch.
// Writes bench/results/captions-viewport.json and prints a Markdown table.

import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";

const HERE = fileURLToPath(new URL(".", import.meta.url));
const ROOT = resolve(HERE, "../..");
const OVERLAY = join(ROOT, "source/overlay");
const require = createRequire(join(OVERLAY, "package.json"));
const { build } = await import(require.resolve("vite"));
const react = (await import(require.resolve("@vitejs/plugin-react"))).default;
const { launchChromium, serveDirectory } = await import(join(OVERLAY, "tests/browser/harness.mjs"));

const percentile = (values, share) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(share * sorted.length) - 1)];
};
const summary = (values) => ({
  count: values.length,
  p50: percentile(values, 0.5),
  p95: percentile(values, 0.95),
  max: Math.max(...values),
});

const outDir = mkdtempSync(join(tmpdir(), "dorvane-viewport-bench-"));
let server;
let browser;
try {
  await build({
    root: HERE,
    configFile: false,
    logLevel: "warn",
    plugins: [react()],
    // The page's sources live beside the front-end's; its packages come from there.
    resolve: { alias: { react: join(OVERLAY, "node_modules/react"), "react-dom": join(OVERLAY, "node_modules/react-dom") } },
    build: {
      outDir,
      emptyOutDir: true,
      assetsInlineLimit: 0,
      modulePreload: { polyfill: false },
      rolldownOptions: { input: join(HERE, "viewport-page.html") },
    },
  });
  server = await serveDirectory(outDir);
  browser = await launchChromium();
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1400, height: 400 });
  await page.goto(`${server.origin}/viewport-page.html`);
  await page.waitForFunction(() => window.__bench !== undefined);

  const results = { date: new Date().toISOString(), chromium: browser.context.browser()?.version() ?? "", figures: {} };
  await page.evaluate(() => window.__bench.finals(50));
  // One warm-up run, then the timed one.
  await page.evaluate(() => window.__bench.typePartial(49, 600, 100));
  await page.evaluate(() => window.__bench.typePartial(49, 600, 100));
  results.figures.tick = summary(await page.evaluate(() => window.__bench.samples.tick));
  await page.evaluate(() => window.__bench.relayoutByWidth(100));
  results.figures.relayout = summary(await page.evaluate(() => window.__bench.samples.relayout));
  results.figures.wrapAll = summary(await page.evaluate(() => window.__bench.wrapAll(50, 50)));

  const dir = process.env.BENCH_RESULTS ?? join(ROOT, "bench/results");
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "captions-viewport.json"), `${JSON.stringify(results, null, 2)}\n`);
  const row = (name, figure, goal) =>
    `| ${name} | ${figure.count} | ${figure.p50.toFixed(2)} | ${figure.p95.toFixed(2)} | ${figure.max.toFixed(2)} | ${goal} |`;
  const table = [
      "| figure (ms) | samples | p50 | p95 | max | goal |",
      "|---|---:|---:|---:|---:|---|",
      row("reveal tick, 600-character partial, 50 items, 1200 px box", results.figures.tick, "p95 ≤ 4"),
      row("relayout after a width change (shown items)", results.figures.relayout, "≤ 20"),
      row("wrap of all 50 final items from scratch", results.figures.wrapAll, "≤ 20"),
    ].join("\n");
  const heading =
    `# Caption viewport benchmark\n\n${results.date}, Chromium ${results.chromium}, ${cpus().length} CPUs, ` +
    `load average ${loadavg()[0].toFixed(1)} at the end. After one warm-up run, a tick is timed from the reveal timer's callback to ` +
    `the committed and laid-out DOM (the timer-to-render scheduling included); the relayout from a box width ` +
    `change to the laid-out DOM; the wrap is layoutCaptionLines over 50 final items with the canvas measurer and no cache.\n\n`;
  writeFileSync(join(dir, "captions-viewport.md"), `${heading}${table}\n`);
  console.log(table);
} finally {
  await browser?.close();
  await server?.close();
  rmSync(outDir, { recursive: true, force: true });
}
