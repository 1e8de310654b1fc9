// The X desktop around the application: a window manager, its windows through xdotool, and the
// pointer. GTK applies moves and resizes after the call returns, so callers wait on readings.
import { execFile, spawn } from "node:child_process";
import { promisify } from "node:util";

import { until } from "./harness.mjs";

const run = promisify(execFile);

export async function x(tool, ...args) {
  const { stdout } = await run(tool, args.map(String));
  return stdout;
}

// The root window keeps naming the check window of a manager that has ended: it counts only while
// that window exists.
async function hasWindowManager() {
  const named = /window id # (0x[0-9a-f]+)/.exec(await x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK").catch(() => ""));
  if (!named) return false;
  return x("xprop", "-id", named[1], "_NET_SUPPORTING_WM_CHECK").then(
    () => true,
    () => false,
  );
}

// Starts openbox unless the display has a window manager already; answers a stop function.
export async function ensureWindowManager() {
  if (await hasWindowManager()) return async () => {};
  const wm = spawn("openbox", ["--sm-disable"], { stdio: ["ignore", "ignore", "pipe"] });
  let output = "";
  wm.stderr.on("data", (chunk) => (output += chunk));
  // A start that fails says what openbox printed.
  const failed = new Promise((_, reject) => {
    wm.once("error", reject);
    wm.once("close", (code, signal) => reject(new Error(`openbox ended (${code ?? signal}) before managing the display: ${output.trim()}`)));
  });
  const managing = until(hasWindowManager, "openbox to manage the display", 10_000).catch((error) => {
    throw new Error(`${error.message} (openbox printed: ${output.trim()})`);
  });
  await Promise.race([managing, failed]);
  return () =>
    new Promise((done) => {
      if (wm.exitCode !== null) return done();
      wm.once("exit", done);
      wm.kill();
    });
}

const WATCHER = "org.kde.StatusNotifierWatcher";
const watcherOwned = async () =>
  /true/.test(
    await x("gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", WATCHER).catch(() => ""),
  );

// A StatusNotifier watcher (python-dbusmock) on the session bus that has no tray host registered,
// as kded outside KDE: it shows no icon. Answers a stop function.
export async function startWatcherWithoutHost() {
  const watcher = spawn("/usr/bin/python3", ["-m", "dbusmock", WATCHER, "/StatusNotifierWatcher", WATCHER], { stdio: ["ignore", "ignore", "pipe"] });
  let output = "";
  watcher.stderr.on("data", (chunk) => (output += chunk));
  const ended = new Promise((_, reject) => watcher.once("close", (code, signal) => reject(new Error(`dbusmock ended (${code ?? signal}): ${output.trim()}`))));
  ended.catch(() => {});
  await Promise.race([until(watcherOwned, "the StatusNotifier watcher on the session bus", 15_000), ended]);
  await x("gdbus", "call", "--session", "--dest", WATCHER, "--object-path", "/StatusNotifierWatcher", "--method", "org.freedesktop.DBus.Mock.AddProperty", WATCHER, "IsStatusNotifierHostRegistered", "<false>");
  return async () => {
    if (watcher.exitCode === null && watcher.signalCode === null) watcher.kill();
    await until(async () => !(await watcherOwned()), "the StatusNotifier watcher gone from the session bus", 10_000);
  };
}

// The visible top-level windows of process `pid`, or of class `className` when pid is null.
export async function visibleWindows({ pid = null, className = "dorvane" } = {}) {
  const args = pid === null ? ["--class", className] : ["--pid", pid];
  const out = await x("xdotool", "search", "--onlyvisible", ...args).catch(() => "");
  return out.split("\n").filter(Boolean);
}

export async function geometry(windowId) {
  const out = await x("xdotool", "getwindowgeometry", "--shell", windowId);
  const value = (name) => Number(out.match(new RegExp(`^${name}=(-?\\d+)$`, "m"))[1]);
  return { x: value("X"), y: value("Y"), width: value("WIDTH"), height: value("HEIGHT") };
}

export const windowPid = async (windowId) => Number((await x("xdotool", "getwindowpid", windowId)).trim());

export const netWmState = async (windowId) => await x("xprop", "-id", windowId, "_NET_WM_STATE");

export async function screenSize() {
  const [width, height] = (await x("xdotool", "getdisplaygeometry")).trim().split(" ").map(Number);
  return { width, height };
}

export const pointer = {
  moveTo: (px, py) => x("xdotool", "mousemove", Math.round(px), Math.round(py)),
  press: () => x("xdotool", "mousedown", 1),
  release: () => x("xdotool", "mouseup", 1),
  doubleClickAt: (px, py) => x("xdotool", "mousemove", Math.round(px), Math.round(py), "click", "--repeat", 2, "--delay", 120, 1),
};

// Presses at `from` and moves to `to` until `moved(reading)` holds for the window's geometry,
// then releases. The grab starts when the page's call reaches the window manager, so the
// pointer goes on arriving at `to` (a pixel to and fro) until the window follows.
export async function pressAndMove(windowId, from, to, moved) {
  await pointer.moveTo(from.x, from.y);
  await pointer.press();
  try {
    let nudge = 0;
    return await until(async () => {
      nudge = 1 - nudge;
      await pointer.moveTo(to.x + nudge, to.y);
      const reading = await geometry(windowId);
      return moved(reading) ? reading : null;
    }, "the window to follow the pointer", 10_000);
  } finally {
    await pointer.release();
  }
}
