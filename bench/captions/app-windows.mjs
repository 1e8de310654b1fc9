#!/usr/bin/env node
// Overlay window benchmark in the real application: from the main window's emit of
// "overlay-translation:<overlayId>" (the orchestration's publishTranslation to every overlay of the
// session showing the language, in the test variant) to the final text visible in each overlay
// window's own page (in a caption-viewport__line, then one animation frame), with 1 and 4 windows.
// Writes bench/results/captions-app-windows.json and .md. The stand-in's ports are fixed: run
// under the machine-wide lock,
//   flock /tmp/dorvane-fixed-ports.lock xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node bench/captions/app-windows.mjs
import { until } from "../../source/overlay/tests/app/harness.mjs";
import { overlayHandle } from "../../source/overlay/tests/app/overlayPages.mjs";
import { evaluate } from "../../source/overlay/tests/app/variant.mjs";
import { FRAMES, PERIOD_MS, SESSION, cell, sendMarkers, startBenchApp, watchMarkers, writeResults } from "./appBench.mjs";

const WINDOW_COUNTS = [1, 4];
const WATCH = `(${watchMarkers.toString()})();`;

const bench = await startBenchApp();
const results = { date: new Date().toISOString(), frames: FRAMES, periodMs: PERIOD_MS, clock: "Date.now()", cells: [] };
try {
  const { app, store } = bench;
  const mainHandle = await app.currentHandle();
  const inPage = async (handle, script) => {
    await app.switchTo(handle);
    try {
      return await evaluate(app, script);
    } finally {
      await app.switchTo(mainHandle);
    }
  };
  const handles = [];
  for (const [series, count] of WINDOW_COUNTS.entries()) {
    while (handles.length < count) {
      const index = handles.length;
      const overlayId = `bench${index}`;
      // Side by side, none covering another.
      await store(
        "await s.overlaysStore.create({ sessionId: args[0], overlayId: args[1], language: 'de', geometry: { width: 900, height: 220 }, windowPosition: args[2] });",
        SESSION,
        overlayId,
        { x: 40 + (index % 2) * 940, y: 40 + Math.floor(index / 2) * 260 },
      );
      const handle = await overlayHandle(app, mainHandle, `ov-${SESSION}-${overlayId}`);
      await until(() => inPage(handle, `return document.querySelector(".caption-viewport") !== null;`), "the overlay's caption viewport");
      await inPage(handle, WATCH);
      handles.push(handle);
    }
    const base = series * 1000;
    const sent = await sendMarkers(store, "await s.overlayBridge.publishTranslation(caption.sessionId, 'de', caption);", base);
    await new Promise((done) => setTimeout(done, 500));
    const seen = [];
    for (const handle of handles) seen.push(await inPage(handle, "return window.__seen;"));
    results.cells.push(cell(count, sent, seen, base));
  }
} finally {
  await bench.stop();
}

writeResults(
  "captions-app-windows",
  "Overlay window caption benchmark in the application",
  'From the main window\'s emit of "overlay-translation:<overlayId>" (the test variant\'s publishTranslation to the overlays of the session ' +
    "showing the language, timed just before it) to the final text shown in each overlay window's page plus one animation frame " +
    "(WebKitGTK windows under Xvfb and openbox, side by side).",
  "windows",
  results,
);
