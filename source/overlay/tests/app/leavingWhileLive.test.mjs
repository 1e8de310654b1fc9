// Leaving while live in the real application (test variant, test microphone) against the
// stand-in: signing out from "Session expired" closes the overlay windows of the session it
// leaves, and SIGTERM, SIGINT or SIGHUP, to the process alone or to its whole process group (as
// a terminal's Ctrl+C, a closed terminal and a desktop's log-out send them), releases hosting at
// the service before the process ends with status 0; the web engine's helpers end with it.
// Runs under the machine-wide lock: the stand-in's ports and the overlay server's port are fixed.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { DEMO_VENUE_ID } from "../service/index.mjs";
import { ensureWindowManager } from "./desktop.mjs";
import { removeAppHome, startApp, until } from "./harness.mjs";
import { startTestMicrophone } from "./testMicrophone.mjs";
import { evaluate, requireVariant, startVariantStandIn, stores, VARIANT_BINARY } from "./variant.mjs";

const STEP = { timeout: 120_000 };
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

let stopWindowManager;
let standIn;
let mic;
let home;
let app;

// A home with the variant behind a wrapper that writes the process id and the exit status. The
// variant leads a process group (and session) of its own: the driver and the wrapper stay out of
// a signal sent to the application's group.
function prepareHome() {
  const made = mkdtempSync(join(tmpdir(), "dorvane-leaving-app-"));
  for (const dir of ["config", "state", "run", "cache", "data"]) mkdirSync(join(made, dir), { recursive: true, mode: 0o700 });
  writeFileSync(
    join(made, "dorvane-status.sh"),
    `#!/bin/sh\nsetsid '${VARIANT_BINARY}' "$@" 2> '${join(made, "stderr.txt")}' &\nchild=$!\necho $child > '${join(made, "pid.txt")}'\nwait $child\necho $? > '${join(made, "status.txt")}'\n`,
    { mode: 0o755 },
  );
  return made;
}

async function launch() {
  home = prepareHome();
  app = await startApp({ binary: join(home, "dorvane-status.sh"), home, env: mic.env, acceptInsecureCerts: true });
  await stores(app);
  await signIn();
}

// Ends the run: the driver's session, then the application's own group, which the driver's end
// of the wrapper does not reach.
async function stopApp() {
  await app?.stop().catch(() => {});
  const pidFile = home && join(home, "pid.txt");
  if (!pidFile || !existsSync(pidFile)) return;
  const pid = Number(readFileSync(pidFile, "utf8").trim());
  if (ended(pid)) return;
  try {
    process.kill(-pid, "SIGKILL");
  } catch {
    // Gone meanwhile.
  }
  await until(() => ended(pid), "the application's end");
}

async function relaunch() {
  await stopApp();
  if (!process.env.KEEP_HOME) await removeAppHome(home);
  await launch();
}

// /proc/<pid>/stat: the state and the process group (the name in parentheses may hold spaces).
function processStat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, "utf8");
    const [state, , pgid] = text.slice(text.lastIndexOf(")") + 2).split(" ");
    return { state, pgid: Number(pgid) };
  } catch {
    return null;
  }
}
const ended = (pid) => ["Z", "X", undefined].includes(processStat(pid)?.state);

// The web engine's helper processes the application started (network and web processes).
function helpersOf(pid) {
  const children = readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8").trim().split(/\s+/).filter(Boolean).map(Number);
  return children.filter((child) => {
    try {
      return readFileSync(`/proc/${child}/comm`, "utf8").startsWith("WebKit");
    } catch {
      return false;
    }
  });
}

// Sends `signal` (one name, or several sent back to back) to the live application (its process
// group when `group`), then waits for its exit; answers how long that took (ms), its status, and
// the helpers it had.
async function signalWhileLive(signal, group) {
  const pid = Number(readFileSync(join(home, "pid.txt"), "utf8").trim());
  assert.equal(processStat(pid).pgid, pid, "the application leads its own process group");
  const helpers = helpersOf(pid);
  assert.ok(helpers.some((helper) => readFileSync(`/proc/${helper}/comm`, "utf8").startsWith("WebKitNetwork")), "a network process");
  assert.ok(helpers.every((helper) => processStat(helper).pgid === pid), "the helpers are in the application's group");
  const statusFile = join(home, "status.txt");
  assert.equal(existsSync(statusFile), false);
  const sentAt = Date.now();
  for (const each of [signal].flat()) process.kill(group ? -pid : pid, each);
  await until(() => existsSync(statusFile), "the application's exit", 10_000);
  const took = Date.now() - sentAt;
  return { took, status: readFileSync(statusFile, "utf8").trim(), helpers };
}

const FORCED_EXIT = "signal: hosting not released within 3000 ms; exiting";

const store = (script, ...args) => evaluate(app, `const s = window.__dorvaneStores; ${script}`, ...args);
const overlayWindows = async () => (await evaluate(app, "return await window.__DORVANE_IPC__.invoke('window|list');")).filter((label) => label.startsWith("ov-"));
const hostState = (sessionId) => {
  const { hostConnectionStatus, hostConnectionId, audioStreamActive, sessionStatus } = standIn.control.session({ sessionId });
  return { hostConnectionStatus, hostConnectionId, audioStreamActive, sessionStatus };
};

async function signIn() {
  await store("await s.authStore.signInWithPassword('host@demo.test', 'demo-pass-1'); return true;");
  await until(() => store("return s.authStore.isAuthenticated === true;"), "the sign-in");
}

// A new session taken live with one Captions overlay window; answers its id and the window's label.
async function liveWithOverlay(name) {
  const sessionId = await store(
    `const created = await s.hostStore.createSession({ venueId: args[0], sessionName: args[1], inputLanguage: "en" });
     if (!created) throw new Error(s.hostStore.error);
     s.liveSessionBindings.bindHostSession(created.sessionId);
     return created.sessionId;`,
    DEMO_VENUE_ID,
    name,
  );
  assert.equal(await store("return await s.liveSessionControllers.get(args[0]).goLive(args[0]);", sessionId), "live");
  await until(async () => (await mic.sourceOutputs()).length === 1, "the capture while live");
  const { overlayId } = await store("return await s.overlayOrchestration.addOverlay(args[0], 'de');", sessionId);
  const label = `ov-${sessionId}-${overlayId}`;
  await until(async () => (await overlayWindows()).includes(label), "the overlay window");
  assert.deepEqual(hostState(sessionId), { hostConnectionStatus: "ONLINE", hostConnectionId: await store("return s.liveSessionControllers.get(args[0]).lifecycle.ownedConnectionId;", sessionId), audioStreamActive: true, sessionStatus: "ACTIVE" });
  return { sessionId, label };
}

before(async () => {
  requireVariant();
  stopWindowManager = await ensureWindowManager();
  mic = await startTestMicrophone();
  standIn = await startVariantStandIn();
  standIn.control.setWorkers({ desiredCount: 1, runningCount: 1, pendingCount: 0 });
  await launch();
});

after(async () => {
  await stopApp();
  await standIn?.close();
  await mic?.close();
  await stopWindowManager?.();
  if (!process.env.KEEP_HOME) await removeAppHome(home);
});

describe("leaving while live", { concurrency: false }, () => {
  it("Session expired, then Sign in again: hosting is left and the session's overlay windows close", STEP, async () => {
    const { sessionId } = await liveWithOverlay("Signed out live");
    await store("s.authStore.markSessionExpired(); return true;");
    let button;
    await until(async () => {
      button = (await app.command("POST", "/element", { using: "xpath", value: "//button[normalize-space()='Sign in again']" }).catch(() => null))?.[ELEMENT];
      return Boolean(button);
    }, "the Sign in again button");
    await app.command("POST", `/element/${button}/click`, {});
    await until(async () => (await overlayWindows()).length === 0, "no overlay window after the sign-out", 15_000);
    await until(() => hostState(sessionId).hostConnectionStatus === "OFFLINE", "hosting left at the service");
    assert.equal(hostState(sessionId).sessionStatus, "ACTIVE");
    assert.equal(await store("return s.authStore.isAuthenticated;"), false);
  });

  // systemd's stop of a session's scope sends SIGTERM and right after it SIGHUP to every process;
  // a terminal closed under the application sends SIGHUP alone.
  const LEAVING_SIGNALS = [
    { signal: "SIGTERM", group: false, to: "the main process" },
    { signal: "SIGTERM", group: true, to: "the whole process group" },
    { signal: "SIGINT", group: true, to: "the whole process group" },
    { signal: "SIGHUP", group: true, to: "the whole process group" },
    { signal: ["SIGTERM", "SIGHUP"], group: true, to: "the whole process group" },
  ];
  for (const { signal, group, to } of LEAVING_SIGNALS) {
    const named = [signal].flat().join(" then at once ");
    it(`${named} to ${to} while live: the service shows the host released and the process ends with status 0 within 4 s`, STEP, async () => {
      await relaunch();
      const { sessionId } = await liveWithOverlay(`${named} live`);
      const { took, status, helpers } = await signalWhileLive(signal, group);
      assert.ok(took < 4000, `the process ended ${took} ms after ${named}`);
      assert.equal(status, "0");
      assert.deepEqual(hostState(sessionId), { hostConnectionStatus: "OFFLINE", hostConnectionId: null, audioStreamActive: false, sessionStatus: "ACTIVE" });
      assert.equal(app.logText().includes(FORCED_EXIT), false, "released, not forced out");
      await until(() => helpers.every(ended), "the end of the web engine's helpers", 5000);
    });
  }

  it("SIGTERM to the whole process group while the service does not answer: the process still ends with status 0 within 4 s", STEP, async () => {
    await relaunch();
    const { sessionId } = await liveWithOverlay("Unanswered live");
    standIn.control.clearRequests();
    standIn.control.holdNext({ operation: "ExitHostSession" });
    const { took, status, helpers } = await signalWhileLive("SIGTERM", true);
    assert.ok(took < 4000, `the process ended ${took} ms after SIGTERM`);
    assert.equal(status, "0");
    assert.ok(app.logText().includes(FORCED_EXIT));
    const releases = standIn.control.requests({ operation: "ExitHostSession" });
    assert.deepEqual(releases.map((entry) => [entry.variables.sessionId, entry.status]), [[sessionId, "held"]], "the release was sent");
    await until(() => helpers.every(ended), "the end of the web engine's helpers", 5000);
  });
});
