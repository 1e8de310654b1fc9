#!/usr/bin/env node
// Caption feed benchmark in the real application: from the main window's obs_publish_frame call
// (the orchestration's publishTranslationFrame, in the test variant) to the final text visible in
// browser-source pages in Chromium (in a caption-viewport__line, then one animation frame), with
// 1 and 16 pages on the application's overlay server. Writes bench/results/captions-app-feed.json
// and .md. Port 4984 and the stand-in's ports are fixed: run under the machine-wide lock,
//   flock /tmp/dorvane-fixed-ports.lock xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node bench/captions/app-feed.mjs
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { until } from "../../source/overlay/tests/app/harness.mjs";
import { CHROMIUM_SWITCHES } from "../../source/overlay/tests/browser/harness.mjs";
import { FRAMES, PERIOD_MS, ROOT, SESSION, cell, sendMarkers, startBenchApp, watchMarkers, writeResults } from "./appBench.mjs";

const require = createRequire(join(ROOT, "source/overlay/package.json"));
const { chromium } = require("playwright-core");
const HOST = { email: "host@demo.test", password: "demo-pass-1" };
const PAGE_COUNTS = [1, 16];

const bench = await startBenchApp();
const profile = mkdtempSync(join(tmpdir(), "dorvane-app-feed-bench-"));
let context;
const results = { date: new Date().toISOString(), frames: FRAMES, periodMs: PERIOD_MS, clock: "Date.now()", cells: [] };
try {
  const { store } = bench;
  await until(() => store("return s.obsServerStore.running === true;"), "the overlay server");
  await store("await s.obsServerStore.setLanMode(false);");
  await store("await s.authStore.initiateAuth(args[0]); await s.authStore.signInWithPassword(args[0], args[1]);", HOST.email, HOST.password);
  await until(() => store("return s.authStore.isAuthenticated === true;"), "the sign-in");
  const { overlayId } = await store("return await s.overlayOrchestration.addOverlay(args[0], 'de');", SESSION);
  const address = await store("return s.obsServerStore.urls().overlay(args[0]);", overlayId);

  context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM_BIN ?? "/usr/bin/chromium",
    headless: true,
    args: [
      ...CHROMIUM_SWITCHES,
      "--disable-background-timer-throttling",
      "--disable-renderer-backgrounding",
      "--disable-backgrounding-occluded-windows",
      // Headless Chromium's software compositor otherwise hands out animation frames to 16 pages
      // in turn, hundreds of ms apart; a broadcast program renders each source on its own.
      "--disable-gpu-vsync",
      "--disable-frame-rate-limit",
    ],
  });
  const pages = [];
  for (const [series, count] of PAGE_COUNTS.entries()) {
    const base = series * 1000;
    while (pages.length < count) {
      const page = await context.newPage();
      await page.addInitScript(watchMarkers);
      await page.goto(address);
      await page.waitForSelector(".caption-viewport");
      pages.push(page);
    }
    const sent = await sendMarkers(store, `await s.obsServerStore.publishTranslationFrame(caption.sessionId, ${JSON.stringify(overlayId)}, caption);`, base);
    await new Promise((done) => setTimeout(done, 500));
    const seen = await Promise.all(pages.map((page) => page.evaluate(() => window.__seen)));
    results.cells.push(cell(count, sent, seen, base));
  }
} finally {
  await context?.close();
  rmSync(profile, { recursive: true, force: true });
  await bench.stop();
}

writeResults(
  "captions-app-feed",
  "Caption feed benchmark in the application",
  "From the main window's obs_publish_frame call (the test variant's publishTranslationFrame, timed just before the call) to the final text " +
    "shown in every browser-source page on the application's overlay server plus one animation frame (Chromium headless without GPU, " +
    "background throttling and the frame-rate limit off).",
  "pages",
  results,
);
