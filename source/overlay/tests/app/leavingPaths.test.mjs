// Ways out of the main window in the real application (test variant, test microphone) against the
// stand-in, on a desktop whose StatusNotifier watcher has no tray host registered (no icon shows):
// signing out closes the overlay windows of sessions not hosted here too; the quit dialog's
// "Minimize to tray" minimises the window, which stays reachable while the session stays live;
// after a screen failed to render, Quit still offers "Exit hosting & quit", which releases the
// session before the process ends.
// Runs under the machine-wide lock: the stand-in's ports and the overlay server's port are fixed.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { DEMO_VENUE_ID } from "../service/index.mjs";
import { ensureWindowManager, netWmState, startWatcherWithoutHost, visibleWindows, x } from "./desktop.mjs";
import { until } from "./harness.mjs";
import { startTestMicrophone } from "./testMicrophone.mjs";
import { evaluate, requireVariant, startVariantStandIn } from "./variant.mjs";
import { button, click, finish, launch, waitFor } from "./webdriver.mjs";

const STEP = { timeout: 120_000 };

let stopWindowManager;
let stopWatcher;
let standIn;
let mic;
let opened;

const store = (script, ...args) => evaluate(opened.app, `const s = window.__dorvaneStores; ${script}`, ...args);
const overlayWindows = async () => (await evaluate(opened.app, "return await window.__DORVANE_IPC__.invoke('window|list');")).filter((label) => label.startsWith("ov-"));
const hostState = (sessionId) => {
  const { hostConnectionStatus, hostConnectionId, audioStreamActive } = standIn.control.session({ sessionId });
  return { hostConnectionStatus, hostConnectionId, audioStreamActive };
};

async function signIn() {
  await store("await s.authStore.signInWithPassword('host@demo.test', 'demo-pass-1'); return true;");
  await until(() => store("return s.authStore.isAuthenticated === true;"), "the sign-in");
}

const createSession = (name) =>
  store(
    `const created = await s.hostStore.createSession({ venueId: args[0], sessionName: args[1], inputLanguage: "en" });
     if (!created) throw new Error(s.hostStore.error);
     return created.sessionId;`,
    DEMO_VENUE_ID,
    name,
  );

async function addOverlay(sessionId) {
  const { overlayId } = await store("return await s.overlayOrchestration.addOverlay(args[0], 'de');", sessionId);
  const label = `ov-${sessionId}-${overlayId}`;
  await until(async () => (await overlayWindows()).includes(label), "the overlay window");
}

async function goLive(sessionId) {
  await store("s.liveSessionBindings.bindHostSession(args[0]); return true;", sessionId);
  assert.equal(await store("return await s.liveSessionControllers.get(args[0]).goLive(args[0]);", sessionId), "live");
  await until(() => hostState(sessionId).hostConnectionStatus === "ONLINE" && hostState(sessionId).audioStreamActive, "the session live at the service");
}

async function pressCtrlQ() {
  await x("xdotool", "windowactivate", "--sync", opened.windowId);
  await x("xdotool", "key", "--clearmodifiers", "ctrl+q");
}

// WebDriver's own clicks wait for a frame, which a window that minimises or a process that ends
// never draws: the page presses the button itself, after the script has answered.
async function pressInQuitDialog(text) {
  await waitFor(opened.app, ".quit-protection-dialog", "the quit dialog");
  await evaluate(
    opened.app,
    `const target = [...document.querySelectorAll(".quit-protection-dialog button")].find((each) => each.textContent === args[0]);
     if (!target) throw new Error("no button " + args[0]);
     setTimeout(() => target.click(), 0);
     return true;`,
    text,
  );
}

before(async () => {
  requireVariant();
  stopWindowManager = await ensureWindowManager();
  stopWatcher = await startWatcherWithoutHost();
  mic = await startTestMicrophone();
  standIn = await startVariantStandIn();
  standIn.control.setWorkers({ desiredCount: 1, runningCount: 1, pendingCount: 0 });
  opened = await launch({ env: mic.env });
  await signIn();
});

after(async () => {
  await finish(opened).catch(() => {});
  await standIn?.close();
  await mic?.close();
  await stopWindowManager?.();
  await stopWatcher?.();
});

describe("leaving the main window", { concurrency: false }, () => {
  let liveSession;

  it("Session expired, then Sign in again: the overlay windows of sessions not hosted here close too", STEP, async () => {
    // One session left with Exit hosting and one never taken live, each with an overlay window.
    const left = await createSession("Left before sign-out");
    await goLive(left);
    await addOverlay(left);
    await store("await s.liveSessionControllers.get(args[0]).exitSession(); return true;", left);
    await until(() => hostState(left).hostConnectionStatus === "OFFLINE", "hosting left at the service");
    const neverLive = await createSession("Never live");
    await addOverlay(neverLive);
    assert.equal((await overlayWindows()).length, 2);
    assert.equal(await store("return s.liveSessionControllers.hosting().length;"), 0);

    await store("s.authStore.markSessionExpired(); return true;");
    await click(opened.app, await until(() => button(opened.app, "Sign in again").catch(() => null), "the Sign in again button"));
    await until(async () => (await overlayWindows()).length === 0, "no overlay window after the sign-out", 15_000);
    assert.equal(await store("return s.authStore.isAuthenticated;"), false);
  });

  it("Minimize to tray without a tray host minimises the window; it comes back and the session stays live", STEP, async () => {
    await signIn();
    liveSession = await createSession("Minimised live");
    await goLive(liveSession);
    await pressCtrlQ();
    // Enter anywhere in the dialog means "Minimize to tray", its first focus.
    await waitFor(opened.app, ".quit-protection-dialog", "the quit dialog");
    await x("xdotool", "key", "--clearmodifiers", "Return");
    const { windowId } = opened;
    await until(async () => /_NET_WM_STATE_HIDDEN/.test(await netWmState(windowId)), "the window minimised");
    assert.doesNotMatch(await netWmState(windowId), /_NET_WM_STATE_SKIP_TASKBAR/);
    await x("xdotool", "windowmap", windowId);
    await until(async () => (await visibleWindows()).includes(windowId) && !/_NET_WM_STATE_HIDDEN/.test(await netWmState(windowId)), "the window shown again");
    assert.equal(await store("return s.liveSessionControllers.get(args[0]).status.phase;", liveSession), "live");
    assert.deepEqual(hostState(liveSession), {
      hostConnectionStatus: "ONLINE",
      hostConnectionId: await store("return s.liveSessionControllers.get(args[0]).lifecycle.ownedConnectionId;", liveSession),
      audioStreamActive: true,
    });
  });

  it("after a screen failed to render, Quit's Exit hosting & quit releases the session and the process ends", STEP, async () => {
    const { app, pid, place } = opened;
    assert.equal(await store("return s.liveSessionControllers.hosting().length;"), 1);
    await store("s.renderFault.raise('a damaged record'); return true;");
    await waitFor(app, "[data-testid=page-error]", "the error screen");
    await pressCtrlQ();
    await pressInQuitDialog("Exit hosting & quit");
    await until(() => !existsSync(`/proc/${pid}`) && existsSync(place.status), "the application's exit", 15_000);
    assert.equal(readFileSync(place.status, "utf8").trim(), "0");
    assert.deepEqual(hostState(liveSession), { hostConnectionStatus: "OFFLINE", hostConnectionId: null, audioStreamActive: false });
    const log = readFileSync(join(place.home, "state/com.kestrevo.dorvane/logs/Dorvane.log"), "utf8");
    assert.match(log, /pageRoot: rendering the page failed \(error=a damaged record /);
    assert.match(log, /shortcut: quit \(protected=true\)/);
  });
});
