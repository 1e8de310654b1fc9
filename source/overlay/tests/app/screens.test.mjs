// The main window of the test variant against the stand-in service under a real window manager:
// sign-in through the screen, the window's own title bar and edges, close to tray, opening a
// report through the desktop's https handler, and quitting. Run under the machine-wide lock
// (flock /tmp/dorvane-fixed-ports.lock): the stand-in's ports are fixed.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { ensureWindowManager, geometry, netWmState, pointer, pressAndMove, screenSize, visibleWindows, windowPid, x } from "./desktop.mjs";
import { startApp, until } from "./harness.mjs";
import { evaluate, requireVariant, startVariantStandIn, stores, VARIANT_BINARY } from "./variant.mjs";

const STEP = { timeout: 40_000 };
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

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

// A home of the test's own with a recording handler for https links, and the variant behind a
// wrapper that writes the application's exit status to `status`.
function prepareHome() {
  const home = mkdtempSync(join(tmpdir(), "dorvane-screens-"));
  for (const dir of ["data/applications", "config", "state", "run", "cache"]) mkdirSync(join(home, dir), { recursive: true, mode: 0o700 });
  const files = { opened: join(home, "opened.txt"), status: join(home, "status.txt") };
  const recorder = join(home, "record-url.sh");
  writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${files.opened}'\n`);
  chmodSync(recorder, 0o755);
  writeFileSync(
    join(home, "data/applications/report-recorder.desktop"),
    `[Desktop Entry]\nType=Application\nName=Report recorder\nExec=${recorder} %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n`,
  );
  writeFileSync(join(home, "config/mimeapps.list"), "[Default Applications]\nx-scheme-handler/https=report-recorder.desktop\n");
  const wrapper = join(home, "dorvane-status.sh");
  writeFileSync(
    wrapper,
    `#!/bin/sh
'${VARIANT_BINARY}' "$@" &
child=$!
trap 'kill $child' TERM INT
wait $child
status=$?
if kill -0 $child 2>/dev/null; then wait $child; status=$?; fi
echo $status > '${files.status}'
exit $status
`,
  );
  chmodSync(wrapper, 0o755);
  return { home, wrapper, ...files };
}

async function launch() {
  const place = prepareHome();
  const app = await startApp({ binary: place.wrapper, home: place.home });
  await stores(app);
  const [windowId] = await until(() => visibleWindows().then((ids) => ids.length === 1 && ids), "the main window");
  return { app, place, windowId, pid: await windowPid(windowId) };
}

async function finish(opened) {
  if (!opened) return;
  await opened.app.stop();
  if (existsSync(`/proc/${opened.pid}`)) process.kill(opened.pid);
  // WebKit's helper processes may still be writing their caches for a moment.
  await until(() => {
    try {
      rmSync(opened.place.home, { recursive: true, force: true });
      return true;
    } catch {
      return false;
    }
  }, "the test's home removed", 5000);
}

const find = async (app, using, value) => (await app.command("POST", "/element", { using, value }))[ELEMENT];
const waitFor = (app, selector, what) => until(() => evaluate(app, "return document.querySelector(args[0]) !== null;", selector), what);
const css = async (app, selector) => {
  await waitFor(app, selector, selector);
  return find(app, "css selector", selector);
};
const button = (app, text) => find(app, "xpath", `//button[normalize-space()='${text}']`);
const click = async (app, element) => app.command("POST", `/element/${element}/click`, {});
const type = async (app, element, text) => app.command("POST", `/element/${element}/value`, { text });
const frameShown = (app) => waitFor(app, "[data-testid=app-shell]", "the frame");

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
async function exitApp(app, pid, place) {
  await app.run(`window.__DORVANE_IPC__.invoke("exit_app"); return true;`).catch(() => {});
  await until(() => !existsSync(`/proc/${pid}`) && existsSync(place.status), "the application to end", 10_000).catch((error) => {
    const read = (file) => (existsSync(file) ? readFileSync(file, "utf8") : "(none)");
    const state = read(`/proc/${pid}/status`).match(/^State:.*$/m)?.[0] ?? "gone";
    const log = read(join(place.home, "state/com.kestrevo.dorvane/logs/Dorvane.log")).trim().split("\n").slice(-15).join("\n");
    throw new Error(`${error.message}; process ${state}; status ${read(place.status).trim()}; log:\n${log}`);
  });
  assert.equal(readFileSync(place.status, "utf8").trim(), "0");
}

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
    const rail = (await app.command("POST", "/elements", { using: "css selector", value: ".app-shell-rail-button" })).map((element) => element[ELEMENT]);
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
    assert.match(readFileSync(join(place.home, "state/com.kestrevo.dorvane/logs/Dorvane.log"), "utf8"), /set_quit_protection: protected=false/);
  });
});
