// Overlay windows of the test variant, driven through WebKitWebDriver in their own pages: a caption
// the main window sends shows in the window's caption viewport, and a window dragged by its move
// handle with the X pointer reports where it was dropped. Run under the machine-wide lock
// (flock /tmp/dorvane-fixed-ports.lock): the stand-in's ports and the overlay server's port are fixed.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { geometry, pointer, pressAndMove } from "./desktop.mjs";
import { until } from "./harness.mjs";
import { overlayHandle, xWindowNamed } from "./overlayPages.mjs";
import { evaluate, startVariantOnDesktop } from "./variant.mjs";
import { inPage, lineTexts } from "./webdriver.mjs";

const SESSION = "session-demo";
const HOST = { email: "host@demo.test", password: "demo-pass-1" };

let desktop;
let standIn;
let app;
let mainHandle;

const store = (script, ...args) => evaluate(app, `const s = window.__dorvaneStores; ${script}`, ...args);

before(async () => {
  desktop = await startVariantOnDesktop();
  ({ app, standIn } = desktop);
  mainHandle = await app.currentHandle();
});

after(() => desktop?.stop());

describe("overlay window pages in the application", { concurrency: false }, () => {
  it("shows a caption the main window sends to the overlay in its caption viewport", async () => {
    await store("await s.overlaysStore.create({ sessionId: args[0], overlayId: 'cap1', language: 'de', geometry: { width: 800, height: 300 } });", SESSION);
    const handle = await overlayHandle(app, mainHandle, `ov-${SESSION}-cap1`);
    await until(() => inPage(app, handle, `return document.querySelector(".caption-viewport") !== null;`), "the overlay's caption viewport");

    // As the orchestration routes a subscription's message: to every overlay of the session
    // showing that language.
    const caption = { resultId: "win-r1", translatedText: "Guten Morgen zusammen", originalText: "Good morning all", isPartial: false, language: "en", targetLanguage: "de" };
    await store("await s.overlayBridge.publishTranslation(args[0], 'de', args[1]);", SESSION, caption);
    await until(async () => (await inPage(app, handle, lineTexts)).join(" ") === "Guten Morgen zusammen", "the caption in the overlay window", 10_000);

    // Another language of the session does not reach this overlay.
    await store("await s.overlayBridge.publishTranslation(args[0], 'fr', args[1]);", SESSION, { ...caption, resultId: "win-r2", translatedText: "Bonjour", targetLanguage: "fr" });
    await new Promise((done) => setTimeout(done, 500));
    assert.deepEqual(await inPage(app, handle, lineTexts), ["Guten Morgen zusammen"]);
    await store("await s.overlaysStore.remove('cap1');");
  });

  it("shows a caption the service pushes for the session in the window of an overlay the orchestration added", async () => {
    await store("await s.authStore.initiateAuth(args[0]); await s.authStore.signInWithPassword(args[0], args[1]);", HOST.email, HOST.password);
    await until(() => store("return s.authStore.isAuthenticated === true;"), "the sign-in");
    const { overlayId } = await store("return await s.overlayOrchestration.addOverlay(args[0], 'de');", SESSION);
    const handle = await overlayHandle(app, mainHandle, `ov-${SESSION}-${overlayId}`);
    await until(() => inPage(app, handle, `return document.querySelector(".caption-viewport") !== null;`), "the overlay's caption viewport");
    // Pushed again until the subscription is in place.
    await until(async () => {
      standIn.control.pushCaption({ sessionId: SESSION, language: "de", translatedText: "Der Herr ist mein Hirte", resultId: "win-push-1" });
      await new Promise((done) => setTimeout(done, 300));
      return (await inPage(app, handle, lineTexts)).join(" ") === "Der Herr ist mein Hirte";
    }, "the pushed caption in the overlay window", 30_000);
    await store("await s.overlayOrchestration.removeOverlay(args[0]);", overlayId);
  });

  it("reports where an unlocked overlay dragged by its move handle was dropped, and the store records it", async () => {
    const label = `ov-${SESSION}-drag1`;
    const start = { x: 300, y: 200 };
    await store(
      "await s.overlaysStore.create({ sessionId: args[0], overlayId: 'drag1', language: 'de', geometry: { width: 600, height: 240 }, windowPosition: args[1] });",
      SESSION,
      start,
    );
    const handle = await overlayHandle(app, mainHandle, label);
    await until(() => inPage(app, handle, `return document.querySelector(".overlay-window__placement") !== null;`), "the overlay page");
    await store("await s.overlaysStore.update('drag1', { locked: false });");
    await until(() => inPage(app, handle, `return document.querySelector(".overlay-window__placement")?.dataset.locked === "false";`), "the unlocked page");
    const windowId = await until(() => xWindowNamed(label), "the mapped overlay window");
    // Auto-resize fits the window to its placement in steps, and the first placement of the
    // window is reported too: the drag starts once the window has come to rest.
    const restingWindow = () =>
      until(async () => {
        const first = await geometry(windowId);
        await new Promise((done) => setTimeout(done, 700));
        const second = await geometry(windowId);
        return JSON.stringify(first) === JSON.stringify(second) ? second : null;
      }, "the window to come to rest", 15_000);
    // A caption overlay is placed bottom left: fitting it keeps its left and bottom sides.
    const before = await restingWindow();
    assert.deepEqual([before.x, before.y + before.height], [start.x, start.y + 240]);
    await evaluate(
      app,
      `window.__moves = [];
       window.__DORVANE_IPC__.subscribe((name, payload) => { if (name === "overlay-moved") window.__moves.push(payload); });`,
    );
    // The edit handles show after the pointer rests on the overlay.
    const placement = await inPage(app, handle, `const box = document.querySelector(".overlay-window__placement").getBoundingClientRect(); return { x: box.left + box.width / 2, y: box.top + box.height / 2 };`);
    await pointer.moveTo(before.x + placement.x, before.y + placement.y);
    const grip = await until(
      () =>
        inPage(app, handle, `const button = document.querySelector(".overlay-window__move-handle");
          if (!button) return null;
          const box = button.getBoundingClientRect();
          return { x: box.left + box.width / 2, y: box.top + box.height / 2 };`),
      "the move handle",
      10_000,
    );
    const from = { x: before.x + grip.x, y: before.y + grip.y };
    const to = { x: from.x + 260, y: from.y + 150 };
    await pressAndMove(windowId, from, to, (reading) => reading.x >= before.x + 250 && reading.y >= before.y + 140);

    const dropped = await restingWindow();
    await until(() => evaluate(app, "return window.__moves.length > 0;"), "the page's overlay-moved", 10_000);
    // One report for one drag, once the window manager has put the window down.
    await new Promise((done) => setTimeout(done, 800));
    const place = { x: dropped.x, y: dropped.y, width: dropped.width, height: dropped.height };
    assert.deepEqual(await evaluate(app, "return window.__moves;"), [{ overlayId: "drag1", ...place }]);
    const recorded = await until(async () => {
      const position = await store("return s.overlaysStore.getById('drag1').windowPosition ?? null;");
      return position && position.x !== start.x ? position : null;
    }, "the recorded position");
    assert.deepEqual(recorded, place);
    assert.deepEqual(await store("return await window.__DORVANE_IPC__.invoke('window|outer_position', { label: args[0] });", label), { x: recorded.x, y: recorded.y });
    await store("await s.overlaysStore.remove('drag1');");
  });
});
