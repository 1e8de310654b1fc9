// The real application (test variant, test microphone) against the stand-in, taken live with a
// Captions overlay window and then made to leave: the variant runs behind a wrapper that writes
// its process id and exit status, and leads a process group (and session) of its own, so the
// driver and the wrapper stay out of a signal sent to the application's group.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { DEMO_VENUE_ID } from "../service/index.mjs";
import { ensureWindowManager } from "./desktop.mjs";
import { removeAppHome, startApp, until } from "./harness.mjs";
import { startTestMicrophone } from "./testMicrophone.mjs";
import { evaluate, requireVariant, startVariantStandIn, stores, VARIANT_BINARY } from "./variant.mjs";

export const FORCED_EXIT = "signal: hosting not released within 3000 ms; exiting";

// /proc/<pid>/stat: the state and the process group (the name in parentheses may hold spaces).
export function processStat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, "utf8");
    const [state, , pgid] = text.slice(text.lastIndexOf(")") + 2).split(" ");
    return { state, pgid: Number(pgid) };
  } catch {
    return null;
  }
}
export const ended = (pid) => ["Z", "X", undefined].includes(processStat(pid)?.state);

// The web engine's helper processes the application started (network and web processes).
export function helpersOf(pid) {
  const children = readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8").trim().split(/\s+/).filter(Boolean).map(Number);
  return children.filter((child) => {
    try {
      return readFileSync(`/proc/${child}/comm`, "utf8").startsWith("WebKit");
    } catch {
      return false;
    }
  });
}

// A home with the variant behind a wrapper that writes the process id and the exit status (the
// status renamed into place once written, so it is never read empty).
function prepareHome() {
  const made = mkdtempSync(join(tmpdir(), "dorvane-leaving-app-"));
  for (const dir of ["config", "state", "run", "cache", "data"]) mkdirSync(join(made, dir), { recursive: true, mode: 0o700 });
  writeFileSync(
    join(made, "dorvane-status.sh"),
    `#!/bin/sh\nsetsid '${VARIANT_BINARY}' "$@" 2> '${join(made, "stderr.txt")}' &\nchild=$!\necho $child > '${join(made, "pid.txt")}'\nwait $child\necho $? > '${join(made, "status.tmp")}'\nmv '${join(made, "status.tmp")}' '${join(made, "status.txt")}'\n`,
    { mode: 0o755 },
  );
  return made;
}

// `env()` adds to the application's environment at each launch.
export function leavingHarness({ env = () => ({}) } = {}) {
  const h = { standIn: null, mic: null, home: null, app: null };
  let stopWindowManager;

  h.store = (script, ...args) => evaluate(h.app, `const s = window.__dorvaneStores; ${script}`, ...args);
  h.overlayWindows = async () => (await evaluate(h.app, "return await window.__DORVANE_IPC__.invoke('window|list');")).filter((label) => label.startsWith("ov-"));
  h.hostState = (sessionId) => {
    const { hostConnectionStatus, hostConnectionId, audioStreamActive, sessionStatus } = h.standIn.control.session({ sessionId });
    return { hostConnectionStatus, hostConnectionId, audioStreamActive, sessionStatus };
  };
  h.pid = () => Number(readFileSync(join(h.home, "pid.txt"), "utf8").trim());
  h.statusFile = () => join(h.home, "status.txt");

  async function signIn() {
    await h.store("await s.authStore.signInWithPassword('host@demo.test', 'demo-pass-1'); return true;");
    await until(() => h.store("return s.authStore.isAuthenticated === true;"), "the sign-in");
  }

  h.launch = async () => {
    h.home = prepareHome();
    h.app = await startApp({ binary: join(h.home, "dorvane-status.sh"), home: h.home, env: { ...h.mic.env, ...env() }, acceptInsecureCerts: true });
    await stores(h.app);
    await signIn();
  };

  // Ends the run: the driver's session, then the application's own group, which the driver's end
  // of the wrapper does not reach.
  h.stopApp = async () => {
    await h.app?.stop().catch(() => {});
    const pidFile = h.home && join(h.home, "pid.txt");
    if (!pidFile || !existsSync(pidFile)) return;
    const pid = Number(readFileSync(pidFile, "utf8").trim());
    if (ended(pid)) return;
    try {
      process.kill(-pid, "SIGKILL");
    } catch {
      // Gone meanwhile.
    }
    await until(() => ended(pid), "the application's end");
  };

  h.relaunch = async () => {
    await h.stopApp();
    if (!process.env.KEEP_HOME) await removeAppHome(h.home);
    await h.launch();
  };

  // A new session taken live with one Captions overlay window; answers its id and the window's label.
  h.liveWithOverlay = async (name) => {
    const sessionId = await h.store(
      `const created = await s.hostStore.createSession({ venueId: args[0], sessionName: args[1], inputLanguage: "en" });
       if (!created) throw new Error(s.hostStore.error);
       s.liveSessionBindings.bindHostSession(created.sessionId);
       return created.sessionId;`,
      DEMO_VENUE_ID,
      name,
    );
    assert.equal(await h.store("return await s.liveSessionControllers.get(args[0]).goLive(args[0]);", sessionId), "live");
    await until(async () => (await h.mic.sourceOutputs()).length === 1, "the capture while live");
    const { overlayId } = await h.store("return await s.overlayOrchestration.addOverlay(args[0], 'de');", sessionId);
    const label = `ov-${sessionId}-${overlayId}`;
    await until(async () => (await h.overlayWindows()).includes(label), "the overlay window");
    assert.deepEqual(h.hostState(sessionId), { hostConnectionStatus: "ONLINE", hostConnectionId: await h.store("return s.liveSessionControllers.get(args[0]).lifecycle.ownedConnectionId;", sessionId), audioStreamActive: true, sessionStatus: "ACTIVE" });
    return { sessionId, label };
  };

  h.setUp = async () => {
    requireVariant();
    stopWindowManager = await ensureWindowManager();
    h.mic = await startTestMicrophone();
    h.standIn = await startVariantStandIn();
    h.standIn.control.setWorkers({ desiredCount: 1, runningCount: 1, pendingCount: 0 });
    await h.launch();
  };

  h.tearDown = async () => {
    await h.stopApp();
    await h.standIn?.close();
    await h.mic?.close();
    await stopWindowManager?.();
    if (!process.env.KEEP_HOME) await removeAppHome(h.home);
  };

  return h;
}
