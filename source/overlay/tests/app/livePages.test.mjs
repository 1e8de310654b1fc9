// The pages of a live session in the real application (test variant, test microphone) against the
// stand-in, live with a Captions overlay window: the main window's right click offers nothing that
// reloads or leaves the page (in the variant only Inspect Element), and the keys and mouse buttons
// a browser navigates with do nothing, so the session stays live on the same page; an overlay
// window whose web process is killed loads its page again with the host's edits, not only its
// opening settings, and the session stays live.
// Runs under the machine-wide lock: the stand-in's ports and the overlay server's port are fixed.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, describe, it } from "node:test";

import { geometry, x } from "./desktop.mjs";
import { until } from "./harness.mjs";
import { helpersOf, leavingHarness } from "./leavingHarness.mjs";
import { xWindowNamed } from "./overlayPages.mjs";
import { evaluate } from "./variant.mjs";

const h = leavingHarness();
let live;

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const lastQuitProtection = (text) => [...text.matchAll(/set_quit_protection: protected=(true|false)/g)].at(-1)?.[1];

// The session as the stand-in and the application see it: hosted with the page's connection,
// audio streaming, the capture open, the overlay window open and quit protection on.
async function assertStillLive(what, logFrom) {
  const { sessionId, label } = live;
  const connection = await h.store("return s.liveSessionControllers.get(args[0]).lifecycle.ownedConnectionId;", sessionId);
  assert.equal(connection, live.connection, `${what}: the page's connection`);
  assert.equal(await h.store("return s.liveSessionControllers.get(args[0]).status.phase;", sessionId), "live", what);
  assert.deepEqual(h.hostState(sessionId), { hostConnectionStatus: "ONLINE", hostConnectionId: live.connection, audioStreamActive: true, sessionStatus: "ACTIVE" }, what);
  assert.equal((await h.mic.sourceOutputs()).length, 1, `${what}: the capture`);
  assert.ok((await h.overlayWindows()).includes(label), `${what}: the overlay window`);
  const log = h.app.logText().slice(logFrom);
  assert.doesNotMatch(log, /bootstrap: finished/, `${what}: the main page started again`);
  assert.notEqual(lastQuitProtection(h.app.logText()), "false", `${what}: quit protection`);
}

// A point of the main window's page with nothing under it: no control, no text, no drag region.
async function emptyPlace() {
  return evaluate(
    h.app,
    `const interactive = "button, a, input, textarea, select, label, [role], [contenteditable], [data-drag-region], [tabindex]";
     for (let y = Math.round(innerHeight * 0.9); y > 80; y -= 20) {
       for (let x = Math.round(innerWidth * 0.95); x > 20; x -= 20) {
         const element = document.elementFromPoint(x, y);
         if (!element || element.closest(interactive) || getComputedStyle(element).cursor !== "auto" && getComputedStyle(element).cursor !== "default") continue;
         if ([...element.childNodes].some((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim() !== "")) continue;
         return { x, y };
       }
     }
     throw new Error("no empty place on the page");`,
  );
}

// The web processes of the application's windows, oldest first: the main window's page, loaded
// first, has the oldest.
function webProcesses() {
  const started = (pid) => {
    const text = readFileSync(`/proc/${pid}/stat`, "utf8");
    return Number(text.slice(text.lastIndexOf(")") + 2).split(" ")[19]);
  };
  return helpersOf(h.pid())
    .filter((pid) => readComm(pid).startsWith("WebKitWebProces"))
    .sort((a, b) => started(a) - started(b));
}

before(async () => {
  await h.setUp();
  live = await h.liveWithOverlay("Live pages");
  live.connection = await h.store("return s.liveSessionControllers.get(args[0]).lifecycle.ownedConnectionId;", live.sessionId);
  await evaluate(h.app, "window.__samePage = 'before'; return true;");
});

after(async () => {
  await h.tearDown();
});

describe("a live session's pages", { concurrency: false }, () => {
  it("stay as they are after the browser's keys and buttons, and a right click on the main window and its menu's first item", { timeout: 120_000 }, async () => {
    const logFrom = h.app.logText().length;
    const window = (await x("xdotool", "search", "--onlyvisible", "--pid", h.pid(), "--name", "^Dorvane$")).trim().split("\n")[0];
    assert.ok(window, "the main window on screen");
    const place = await emptyPlace();
    await x("xdotool", "windowactivate", "--sync", window);
    await x("xdotool", "mousemove", "--window", window, place.x, place.y);
    await x("xdotool", "click", "1");
    for (const key of ["F5", "ctrl+r", "ctrl+shift+r", "BackSpace", "alt+Left", "alt+Right", "Escape"]) {
      await x("xdotool", "key", "--clearmodifiers", key);
      await sleep(300);
    }
    await x("xdotool", "click", "8");
    await x("xdotool", "click", "9");
    await sleep(3_000);
    assert.equal(await evaluate(h.app, "return window.__samePage ?? null;"), "before", "the main page was loaded again by a key");
    await assertStillLive("after the browser's keys", logFrom);

    // Last: the first item (Inspect Element in the variant) may open the inspector, whose own keys
    // reload the page it inspects.
    await x("xdotool", "windowactivate", "--sync", window);
    await x("xdotool", "mousemove", "--window", window, place.x, place.y);
    await x("xdotool", "click", "3");
    await sleep(800);
    // Without a menu the keys reach the page, where they do nothing.
    await x("xdotool", "key", "Down", "Return");
    await sleep(2_000);
    assert.equal(await evaluate(h.app, "return window.__samePage ?? null;"), "before", "the main page was loaded again by the menu");
    await assertStillLive("after the right click's first item", logFrom);
  });

  // WebKitWebDriver ends its session when a page it drives loses its web process, so this runs
  // last and watches the overlay's page through its window: the page fits its window to its
  // captions' box, which the host's edits made taller.
  it("an overlay window whose web process is killed comes back with the host's edits", { timeout: 120_000 }, async () => {
    const { sessionId, label } = live;
    const overlayId = label.slice(`ov-${sessionId}-`.length);
    const window = await until(() => xWindowNamed(label), "the overlay's X window");
    const opening = await settledGeometry(window);
    await h.store("await s.overlaysStore.update(args[0], { locked: false, appearance: { fontSizePx: 70, maxLines: 4 } }); return true;", overlayId);
    await until(async () => (await geometry(window)).height > opening.height + 150, "the overlay window fitted to the edited captions");
    const edited = await settledGeometry(window);
    await sleep(1_000); // the page keeps what it applied within a quarter of a second
    const logFrom = h.app.logText().length;

    const [, ...others] = webProcesses();
    assert.ok(others.length > 0, "the overlay window's web process");
    for (const pid of others) process.kill(pid, "SIGKILL");
    await until(() => h.app.logText().slice(logFrom).includes(`window ${label}: its web process ended (it crashed); the page is loaded again`), "the overlay page's reload", 30_000);
    await sleep(3_000);
    const after = await settledGeometry(window);
    assert.deepEqual({ width: after.width, height: after.height }, { width: edited.width, height: edited.height }, `the reloaded page's window (opening ${JSON.stringify(opening)})`);

    // The main page is the one that went live, still streaming.
    const log = h.app.logText().slice(logFrom);
    assert.doesNotMatch(log, /window control: its web process ended/, "the main window's page ended too");
    assert.doesNotMatch(log, /bootstrap: finished/, "the main page started again");
    assert.notEqual(lastQuitProtection(h.app.logText()), "false", "quit protection");
    assert.deepEqual(h.hostState(sessionId), { hostConnectionStatus: "ONLINE", hostConnectionId: live.connection, audioStreamActive: true, sessionStatus: "ACTIVE" });
    assert.equal((await h.mic.sourceOutputs()).length, 1, "the capture");
    assert.ok(await xWindowNamed(label), "the overlay window");
  });
});

// The window's geometry once it has stayed the same for a second.
async function settledGeometry(window) {
  let last = null;
  let since = Date.now();
  return until(async () => {
    const now = await geometry(window);
    if (!last || now.width !== last.width || now.height !== last.height || now.x !== last.x || now.y !== last.y) {
      last = now;
      since = Date.now();
      return null;
    }
    return Date.now() - since >= 1_000 ? now : null;
  }, "the window to settle", 15_000);
}

function readComm(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8");
  } catch {
    return "";
  }
}
