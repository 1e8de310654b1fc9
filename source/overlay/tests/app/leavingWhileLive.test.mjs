// Leaving while live in the real application (test variant, test microphone) against the
// stand-in: signing out from "Session expired" closes the overlay windows of the session it
// leaves, and SIGTERM releases hosting at the service before the process ends with status 0.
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

// A home with the variant behind a wrapper that writes the process id and the exit status.
function prepareHome() {
  const made = mkdtempSync(join(tmpdir(), "dorvane-leaving-app-"));
  for (const dir of ["config", "state", "run", "cache", "data"]) mkdirSync(join(made, dir), { recursive: true, mode: 0o700 });
  writeFileSync(
    join(made, "dorvane-status.sh"),
    `#!/bin/sh\n'${VARIANT_BINARY}' "$@" 2> '${join(made, "stderr.txt")}' &\nchild=$!\necho $child > '${join(made, "pid.txt")}'\nwait $child\necho $? > '${join(made, "status.txt")}'\n`,
    { mode: 0o755 },
  );
  return made;
}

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
  home = prepareHome();
  app = await startApp({ binary: join(home, "dorvane-status.sh"), home, env: mic.env, acceptInsecureCerts: true });
  await stores(app);
  await signIn();
});

after(async () => {
  await app?.stop().catch(() => {});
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

  it("SIGTERM while live: the service shows the host released and the process ends with status 0 within 4 s", STEP, async () => {
    await signIn();
    const { sessionId } = await liveWithOverlay("Terminated live");
    const pid = Number(readFileSync(join(home, "pid.txt"), "utf8").trim());
    const statusFile = join(home, "status.txt");
    assert.equal(existsSync(statusFile), false);
    const sentAt = Date.now();
    process.kill(pid, "SIGTERM");
    await until(() => existsSync(statusFile), "the application's exit", 10_000);
    const took = Date.now() - sentAt;
    assert.ok(took < 4000, `the process ended ${took} ms after SIGTERM`);
    assert.equal(readFileSync(statusFile, "utf8").trim(), "0");
    assert.deepEqual(hostState(sessionId), { hostConnectionStatus: "OFFLINE", hostConnectionId: null, audioStreamActive: false, sessionStatus: "ACTIVE" });
  });
});
