// The main window of the test variant against the stand-in service under a real window manager:
// sign-in through the screen, the window's own title bar and edges, close to tray, opening a
// report through the desktop's https handler, and quitting. Run under the machine-wide lock
// (flock /tmp/dorvane-fixed-ports.lock): the stand-in's ports are fixed.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { ensureWindowManager, geometry, netWmState, pointer, pressAndMove, screenSize, visibleWindows, x } from "./desktop.mjs";
import { until } from "./harness.mjs";
import { evaluate, requireVariant, startVariantStandIn } from "./variant.mjs";
import { button, click, css, exitApp, findAll, finish, frameShown, launch, type, waitFor } from "./webdriver.mjs";

const STEP = { timeout: 40_000 };

let stopWindowManager;
let standIn;

before(async () => {
  requireVariant();
  stopWindowManager = await ensureWindowManager();
  standIn = await startVariantStandIn();
});

after(async () => {
  await standIn?.close();
  await stopWindowManager?.();
});

const maximizeLabel = (app) => evaluate(app, `return document.querySelector(".titlebar-btn.maximize").getAttribute("aria-label");`);
const isMaximized = async (windowId) => /_NET_WM_STATE_MAXIMIZED_HORZ/.test(await netWmState(windowId));

// Screen point of the middle of the first element matching `selector` (the window has no
// decorations, so its client area starts at its position).
async function screenPoint(app, windowId, selector) {
  const rect = await evaluate(app, `const r = document.querySelector(args[0]).getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 };`, selector);
  const origin = await geometry(windowId);
  return { x: origin.x + rect.x, y: origin.y + rect.y };
}

// A real click on a title-bar button (WebDriver's own clicks wait for frames a minimised or
// hidden window never draws).
async function clickAt(app, windowId, selector) {
  const point = await screenPoint(app, windowId, selector);
  await pointer.moveTo(point.x, point.y);
  await x("xdotool", "click", 1);
}

// Waits for the window manager's state, the size and the button's label to agree with `maximized`.
async function expectMaximized(app, windowId, maximized) {
  const screen = await screenSize();
  let seen;
  await until(async () => {
    const size = await geometry(windowId);
    seen = { state: await isMaximized(windowId), size, label: await maximizeLabel(app) };
    const full = size.width === screen.width && size.height === screen.height;
    return seen.state === maximized && full === maximized && seen.label === (maximized ? "Restore" : "Maximize");
  }, `the window ${maximized ? "maximised with a Restore" : "restored with a Maximize"} button`).catch((error) => {
    throw new Error(`${error.message}; last seen ${JSON.stringify(seen)}`);
  });
}

// Two presses at `point` as a person makes them: each is released only once the page has seen it
// and its calls have reached the desktop layer (a move drag begun after the release would keep
// the pointer grabbed).
async function doublePress(app, point) {
  await recordPresses(app);
  await pointer.moveTo(point.x, point.y);
  for (const count of [1, 2]) {
    await pointer.press();
    await until(() => evaluate(app, "return window.__presses.length >= args[0];", count), "the page to see the press", 5000);
    await evaluate(app, `return await window.__DORVANE_IPC__.invoke("window|is_maximized");`);
    await pointer.release();
  }
  return evaluate(app, "return window.__presses;");
}

// Records the targets of the presses the page sees from now on, as "bell" or "elsewhere".
const recordPresses = (app) =>
  evaluate(app, `window.__presses = [];
    if (!window.__pressesHeard) {
      window.__pressesHeard = true;
      document.addEventListener("mousedown", (event) => window.__presses.push(event.target.closest(".app-shell-bell") ? "bell" : "elsewhere"), true);
    }
    return true;`);

// Asks the application to exit and expects it to end with status 0; a timeout says what was
// left: the process's state, the status written so far and the log's last lines.
describe("the main window under a window manager", { concurrency: false }, () => {
  let opened;
  after(() => finish(opened));

  it("signs in by code through the screen", STEP, async () => {
    opened = await launch();
    const { app } = opened;
    const email = "code@demo.test";
    await type(app, await css(app, "input[type=email]"), email);
    await click(app, await button(app, "Sign in"));
    await waitFor(app, "input[autocomplete=one-time-code]", "the code step");
    const code = await until(() => standIn.control.lastCode({ email }), "the code sent");
    await type(app, await css(app, "input[autocomplete=one-time-code]"), code);
    await click(app, await button(app, "Verify code"));
    await frameShown(app);
  });

  it("restores and maximises from its button, the label following each resize, and minimises", STEP, async () => {
    const { app, windowId } = opened;
    // The main window opens maximised.
    await expectMaximized(app, windowId, true);
    for (const maximized of [false, true, false]) {
      await clickAt(app, windowId, ".titlebar-btn.maximize");
      await expectMaximized(app, windowId, maximized);
    }

    await clickAt(app, windowId, ".titlebar-btn.minimize");
    await until(async () => /_NET_WM_STATE_HIDDEN/.test(await netWmState(windowId)), "the window minimised");
    // Mapping an iconic window asks the window manager for its normal state.
    await x("xdotool", "windowmap", windowId);
    await until(async () => (await visibleWindows()).includes(windowId) && !/_NET_WM_STATE_HIDDEN/.test(await netWmState(windowId)), "the window shown again");
  });

  it("moves with a press-and-move on the title bar", STEP, async () => {
    const { app, windowId } = opened;
    const start = await geometry(windowId);
    const from = await screenPoint(app, windowId, ".titlebar-title");
    const to = { x: from.x - 90, y: from.y + 70 };
    const end = await pressAndMove(windowId, from, to, (now) => now.x !== start.x || now.y !== start.y);
    const settled = await until(async () => {
      const now = await geometry(windowId);
      return Math.abs(now.x - (start.x - 90)) <= 2 && now.y === start.y + 70 && now;
    }, `the window at the pointer's offset (it was at ${JSON.stringify(end)})`);
    assert.deepEqual([settled.width, settled.height], [start.width, start.height]);
  });

  it("resizes from a press-and-move at its right edge", STEP, async () => {
    const { windowId } = opened;
    const start = await geometry(windowId);
    const from = { x: start.x + start.width - 3, y: start.y + start.height / 2 };
    const grown = await pressAndMove(windowId, from, { x: from.x + 80, y: from.y }, (now) => now.width > start.width);
    assert.equal(grown.x, start.x);
    assert.equal(grown.height, start.height);
    await until(async () => Math.abs((await geometry(windowId)).width - (start.width + 80)) <= 2, "the width to follow the pointer");
  });

  it("toggles maximisation by a double click on empty title-bar space, not on a button", STEP, async () => {
    const { app, windowId } = opened;
    for (const maximized of [true, false]) {
      assert.deepEqual(await doublePress(app, await screenPoint(app, windowId, ".titlebar-title")), ["elsewhere", "elsewhere"]);
      await expectMaximized(app, windowId, maximized);
    }

    // The page's calls run in order, then the window manager's own requests do, so a toggle,
    // had there been one, shows by the time "above" is set.
    assert.deepEqual(await doublePress(app, await screenPoint(app, windowId, ".app-shell-bell")), ["bell", "bell"]);
    await x("wmctrl", "-i", "-r", windowId, "-b", "add,above");
    await until(async () => /_NET_WM_STATE_ABOVE/.test(await netWmState(windowId)), "the window kept above");
    assert.equal(await isMaximized(windowId), false);
    assert.equal(await maximizeLabel(app), "Maximize");
    await x("wmctrl", "-i", "-r", windowId, "-b", "remove,above");
    if (await evaluate(app, `return document.querySelector(".app-shell-messages-panel") !== null;`)) {
      await x("xdotool", "key", "Escape");
      await until(() => evaluate(app, `return document.querySelector(".app-shell-messages-panel") === null;`), "the messages panel closed");
    }
  });

  it("closes to the tray: the window hides, the process lives on", STEP, async () => {
    const { app, pid, windowId } = opened;
    await clickAt(app, windowId, ".titlebar-btn.close");
    await until(async () => (await visibleWindows()).length === 0, "the window hidden");
    assert.equal(existsSync(`/proc/${pid}`), true);
    assert.equal(await evaluate(app, "return window.__DORVANE_IPC__.label;"), "control");
  });

  it("ends with status 0 on exit_app with nothing held", STEP, async () => {
    const { app, pid, place } = opened;
    await exitApp(app, pid, place);
  });
});

describe("reports and quitting with protection left on", { concurrency: false }, () => {
  let opened;
  after(() => finish(opened));

  it("signs in by password through the screen", STEP, async () => {
    opened = await launch();
    const { app } = opened;
    await type(app, await css(app, "input[type=email]"), "host@demo.test");
    await click(app, await button(app, "Sign in"));
    await waitFor(app, "input[autocomplete=current-password]", "the password step");
    await type(app, await css(app, "input[autocomplete=current-password]"), "demo-pass-1");
    await click(app, await button(app, "Sign in"));
    await frameShown(app);
  });

  it("opens an ended session's report through the desktop's https handler", STEP, async () => {
    const { app, place } = opened;
    const [session] = standIn.control.sessions();
    standIn.control.terminateSession({ sessionId: session.sessionId });
    const rail = await findAll(app, "css selector", ".app-shell-rail-button");
    await click(app, rail[2]);
    await waitFor(app, "[data-testid=reports-list]", "the reports list");
    await click(app, await button(app, "View report"));
    const url = `https://viewer.dorvane.live/session-report/${session.sessionId}`;
    await until(() => existsSync(place.opened) && readFileSync(place.opened, "utf8") === `${url}\n`, `${url} opened by the handler`);
  });

  it("ends with status 0 on exit_app while protection is left on with nothing held", STEP, async () => {
    const { app, pid, place } = opened;
    await evaluate(app, `await window.__DORVANE_IPC__.invoke("set_quit_protection", { protected: true }); return true;`);
    await exitApp(app, pid, place);
    // The page's start sends protected=false too; the one that counts comes after protected=true.
    assert.match(readFileSync(join(place.home, "state/com.kestrevo.dorvane/logs/Dorvane.log"), "utf8"), /set_quit_protection: protected=true\n[\s\S]*set_quit_protection: protected=false/);
  });
});

describe("the full-window screens before the frame", { concurrency: false }, () => {
  let opened;
  after(() => finish(opened));
  const strip = (control) => `.auth-drag-strip .titlebar-btn.${control}`;

  it("keeps checking under the window controls while a failed profile read is retried, then shows the frame", { timeout: 60_000 }, async () => {
    opened = await launch();
    const { app, windowId } = opened;
    // Reads at 0 s and after 5 s fail; the one 10 s later answers.
    standIn.control.failNext({ operation: "GetMyProfile", mode: "graphql-error", count: 2 });
    await type(app, await css(app, "input[type=email]"), "host@demo.test");
    await click(app, await button(app, "Sign in"));
    await waitFor(app, "input[autocomplete=current-password]", "the password step");
    await type(app, await css(app, "input[autocomplete=current-password]"), "demo-pass-1");
    await click(app, await button(app, "Sign in"));
    const signedInAt = Date.now();
    await waitFor(app, ".checking-session", "Checking session…");
    await waitFor(app, strip("close"), "the window controls");

    await clickAt(app, windowId, strip("minimize"));
    await until(async () => /_NET_WM_STATE_HIDDEN/.test(await netWmState(windowId)), "the window minimised");
    await x("xdotool", "windowmap", windowId);
    await until(async () => (await visibleWindows()).includes(windowId) && !/_NET_WM_STATE_HIDDEN/.test(await netWmState(windowId)), "the window shown again");

    const retried = (delay) => new RegExp(`\\[WARN\\] #\\d+ profileStore: reading the profile failed, retrying \\(error=.+ retryInMs=${delay}\\)$`, "m");
    await until(() => retried(10000).test(app.logText()), "the second failure logged", 20_000);
    assert.match(app.logText(), retried(5000));
    assert.equal(await evaluate(app, `return document.querySelector("[data-testid=host-gate]") === null && document.querySelector(".checking-session") !== null;`), true);
    await frameShown(app);
    assert.ok(Date.now() - signedInAt >= 14_000, "the frame came before the third read was due");
  });

  it("closes to the tray from Session Expired's window controls", STEP, async () => {
    const { app, pid, windowId } = opened;
    await evaluate(app, "window.__dorvaneStores.authStore.markSessionExpired(); return true;");
    await waitFor(app, ".session-expired", "Session Expired");
    assert.equal(await evaluate(app, `return document.activeElement?.textContent;`), "Sign in again");
    await clickAt(app, windowId, strip("close"));
    await until(async () => (await visibleWindows()).length === 0, "the window hidden");
    assert.equal(existsSync(`/proc/${pid}`), true);
  });

  it("ends with status 0 on exit_app", STEP, async () => {
    const { app, pid, place } = opened;
    await exitApp(app, pid, place);
  });
});

// Without a tray host (none runs here) the keyboard is the one way to quit: Ctrl+Q in the main
// window goes through quit protection as the tray's Quit does.
describe("quitting with Ctrl+Q", { concurrency: false }, () => {
  let opened;
  after(() => finish(opened));

  const ended = (pid, place) =>
    until(() => !existsSync(`/proc/${pid}`) && existsSync(place.status), "the application to end", 10_000).then(() =>
      readFileSync(place.status, "utf8").trim(),
    );
  const pressCtrlQ = async (windowId) => {
    await x("xdotool", "windowactivate", "--sync", windowId);
    await x("xdotool", "key", "--clearmodifiers", "ctrl+q");
  };

  it("ends with status 0 while nothing is protected", STEP, async () => {
    opened = await launch();
    const { app, pid, place, windowId } = opened;
    await pressCtrlQ(windowId);
    assert.equal(await ended(pid, place), "0");
    assert.match(readFileSync(join(place.home, "state/com.kestrevo.dorvane/logs/Dorvane.log"), "utf8"), /shortcut: quit \(protected=false\)/);
    app.stop().catch(() => {});
  });

  it("while protected asks the page, which quits once nothing is held", STEP, async () => {
    opened = await launch();
    const { app, pid, place, windowId } = opened;
    await evaluate(app, `await window.__DORVANE_IPC__.invoke("set_quit_protection", { protected: true }); return true;`);
    await pressCtrlQ(windowId);
    assert.equal(await ended(pid, place), "0");
    const log = readFileSync(join(place.home, "state/com.kestrevo.dorvane/logs/Dorvane.log"), "utf8");
    const at = (pattern) => log.search(pattern);
    // Only the page's quit flow, asked through "quit-requested", switches protection off.
    const asked = at(/shortcut: quit \(protected=true\)/);
    const released = log.indexOf("set_quit_protection: protected=false", Math.max(asked, 0));
    assert.ok(asked >= 0 && released > asked, `asked, then released:\n${log.split("\n").slice(-20).join("\n")}`);
    app.stop().catch(() => {});
  });
});
