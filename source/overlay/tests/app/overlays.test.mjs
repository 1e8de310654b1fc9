// Overlay windows in the real application: a caption the main window sends shows in the overlay
// window, and an overlay dragged with the mouse (xdotool, under openbox) reports where the window
// manager dropped it.

import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { after, before, describe, it } from "node:test";

import { appFixture, until } from "./harness.mjs";

const fixture = appFixture();
let windowManager;

before(() => {
  if (fixture.skipReason) throw new Error(fixture.skipReason);
  // begin_move_drag hands the drag to the window manager.
  windowManager = spawn("openbox", ["--sm-disable"], { stdio: "ignore" });
});
after(() => windowManager?.kill());

const LABEL = "ov-s1-o1";
const OVERLAY = "o1";

const record = (extra = {}) => ({
  overlayId: OVERLAY,
  sessionId: "s1",
  type: "translation",
  language: "en",
  appearance: {},
  position: { preset: "bottom-left", x: 80, y: 80, verticalAnchor: "bottom" },
  composition: { languages: ["en"], showCaptions: true },
  rtlLanguages: [],
  locked: true,
  demo: false,
  windowPosition: null,
  ...extra,
});

const CREATE = `
  const ipc = window.__DORVANE_IPC__;
  window.__moved = [];
  ipc.subscribe((name, payload) => name === "overlay-moved" && window.__moved.push(payload));
  const settled = new Promise((resolve, reject) => {
    const stop = ipc.subscribe((name, payload) => {
      if (payload?.label !== args[0]) return;
      stop();
      name === "dorvane://window-created" ? resolve(name) : reject(new Error(JSON.stringify(payload)));
    });
  });
  await ipc.invoke("window|create", { options: { label: args[0], url: args[1], title: args[0], x: 200, y: 150,
    width: 1280, height: 360, transparent: true, decorations: false, alwaysOnTop: true, skipTaskbar: true } });
  return settled;
`;
const EMIT_TO = `await window.__DORVANE_IPC__.invoke("event|emit_to", { target: args[0], event: args[1], payload: args[2] }); return true;`;
const SET_SIZE_CALLS = `return (window.__setSizes ?? []);`;

const xdotool = (...args) => execFileSync("xdotool", args, { encoding: "utf8" }).trim();

function geometry(windowId) {
  const text = xdotool("getwindowgeometry", "--shell", windowId);
  return Object.fromEntries(text.split("\n").map((line) => line.split("=")).map(([key, value]) => [key, Number(value)]));
}

describe("overlay windows in the application", { concurrency: false }, () => {
  it("shows a caption from the main window and reports where a drag dropped the window", async () => {
    const { app } = fixture;
    const main = await app.currentHandle();
    const address = `index.html?window=overlay&overlayId=${OVERLAY}&sessionId=s1&language=en&type=translation`;
    assert.deepEqual(await app.run(CREATE, LABEL, address), { ok: true, value: "dorvane://window-created" });
    const overlay = await until(async () => (await app.windowHandles()).find((handle) => handle !== main), "the overlay window");

    // The overlay page records the sizes it asks for, so the test sees its auto-resize.
    await app.switchTo(overlay);
    await until(async () => (await app.run("return document.querySelector('.overlay-window') !== null;")).value, "the overlay page");
    await app.run(`
      const ipc = window.__DORVANE_IPC__;
      const invoke = ipc.invoke.bind(ipc);
      window.__setSizes = [];
      ipc.invoke = (cmd, args) => { if (cmd === "window|set_size") window.__setSizes.push(args); return invoke(cmd, args); };
      window.__geometry = [];
      ipc.subscribe((name, payload) => name.startsWith("dorvane://window-") && window.__geometry.push([name, payload]));
      return true;`);
    await app.switchTo(main);

    await app.run(EMIT_TO, LABEL, `overlay-config:${OVERLAY}`, record({ locked: false }));
    const caption = { sessionId: "s1", resultId: "r1", translatedText: "Welcome to the overlay window.", isPartial: false, targetLanguage: "en" };
    await app.run(EMIT_TO, LABEL, `overlay-translation:${OVERLAY}`, caption);

    await app.switchTo(overlay);
    try {
      const lines = () => app.run("return [...document.querySelectorAll('.caption-viewport__line')].map((line) => line.textContent);");
      await until(async () => (await lines()).value.join(" ") === caption.translatedText, "the caption in the overlay window");
      // Full width at x 80 in a 1280 px window: 80 + 1200 + 16 wide; 80 + 137 + 16 high from the bottom.
      const sizes = await until(async () => {
        const { value } = await app.run(SET_SIZE_CALLS);
        return value.length > 0 ? value : null;
      }, "the auto-resize");
      assert.deepEqual(sizes[0], { width: 1296, height: 233 });
    } finally {
      await app.switchTo(main);
    }

    const windowId = await until(() => {
      try {
        return xdotool("search", "--onlyvisible", "--name", `^${LABEL}$`).split("\n")[0];
      } catch {
        return null;
      }
    }, "the overlay's X window");
    await until(() => geometry(windowId).WIDTH === 1296, "the resized window");
    const before = geometry(windowId);
    // Press on the caption box and move the pointer; the window manager moves the window.
    const pressX = before.X + 300;
    const pressY = before.Y + before.HEIGHT - 80 - 60;
    xdotool("mousemove", String(pressX), String(pressY));
    xdotool("mousedown", "1");
    for (let step = 1; step <= 10; step += 1) {
      xdotool("mousemove", String(pressX + step * 15), String(pressY + step * 10));
      await new Promise((done) => setTimeout(done, 30));
    }
    xdotool("mouseup", "1");
    await until(() => geometry(windowId).X !== before.X, "the window to move");

    const moved = await until(async () => {
      const { value } = await app.run("return window.__moved;");
      return value.length > 0 ? value : null;
    }, "the overlay-moved report");
    const after = geometry(windowId);
    // Reported where it was dropped (not where it started), in logical pixels; a late move of the
    // window manager is reported again, so the last report counts.
    const last = moved[moved.length - 1];
    assert.equal(last.overlayId, OVERLAY);
    assert.ok(Math.abs(last.x - after.X) <= 2 && Math.abs(last.y - after.Y) <= 2, `${JSON.stringify(moved)} vs ${after.X},${after.Y}`);
    assert.ok(Math.abs(after.X - before.X - 150) <= 20, `moved by ${after.X - before.X}`);

    // The window's own page heard the window manager's moves and the resize it asked for.
    await app.switchTo(overlay);
    try {
      const { value: heard } = await app.run("return window.__geometry;");
      const moves = heard.filter(([name]) => name === "dorvane://window-moved").map(([, payload]) => payload);
      const resizes = heard.filter(([name]) => name === "dorvane://window-resized").map(([, payload]) => payload);
      assert.ok(moves.length > 0, JSON.stringify(heard));
      assert.deepEqual(moves[moves.length - 1], { label: LABEL, x: after.X, y: after.Y });
      assert.ok(resizes.some((payload) => payload.label === LABEL && payload.width === 1296 && payload.height === 233), JSON.stringify(resizes));
    } finally {
      await app.switchTo(main);
    }
  });
});
