// Leaving during a go-live in the real application (test variant, test microphone) against the
// stand-in: SIGTERM to the process group while the service has not yet answered the start call.
// The start's answer is delayed by 3 s, as long as the native side's plain limit for a
// termination signal's release: the page has said the start is in flight, so the release may
// wait for the answer and then leave hosting.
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
const START_ANSWER_DELAY_MS = 3000;
const FORCED_EXIT = /signal: hosting not released within \d+ ms; exiting/;

let stopWindowManager;
let standIn;
let mic;
let home;
let app;

// A home with the variant behind a wrapper that writes the process id and the exit status; the
// variant leads a process group of its own, so a signal to it reaches neither driver nor wrapper.
function prepareHome() {
  const made = mkdtempSync(join(tmpdir(), "dorvane-going-live-app-"));
  for (const dir of ["config", "state", "run", "cache", "data"]) mkdirSync(join(made, dir), { recursive: true, mode: 0o700 });
  writeFileSync(
    join(made, "dorvane-status.sh"),
    `#!/bin/sh\nsetsid '${VARIANT_BINARY}' "$@" 2> '${join(made, "stderr.txt")}' &\nchild=$!\necho $child > '${join(made, "pid.txt")}'\nwait $child\necho $? > '${join(made, "status.txt")}'\n`,
    { mode: 0o755 },
  );
  return made;
}

function processState(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, "utf8");
    return text.slice(text.lastIndexOf(")") + 2).split(" ")[0];
  } catch {
    return undefined;
  }
}
const ended = (pid) => ["Z", "X", undefined].includes(processState(pid));
const appPid = () => Number(readFileSync(join(home, "pid.txt"), "utf8").trim());

const store = (script, ...args) => evaluate(app, `const s = window.__dorvaneStores; ${script}`, ...args);
const hostState = (sessionId) => {
  const { hostConnectionStatus, hostConnectionId, audioStreamActive } = standIn.control.session({ sessionId });
  return { hostConnectionStatus, hostConnectionId, audioStreamActive };
};

before(async () => {
  requireVariant();
  stopWindowManager = await ensureWindowManager();
  mic = await startTestMicrophone();
  standIn = await startVariantStandIn();
  standIn.control.setWorkers({ desiredCount: 1, runningCount: 1, pendingCount: 0 });
  home = prepareHome();
  app = await startApp({ binary: join(home, "dorvane-status.sh"), home, env: mic.env, acceptInsecureCerts: true });
  await stores(app);
  await store("await s.authStore.signInWithPassword('host@demo.test', 'demo-pass-1'); return true;");
  await until(() => store("return s.authStore.isAuthenticated === true;"), "the sign-in");
});

after(async () => {
  await app?.stop().catch(() => {});
  const pidFile = home && join(home, "pid.txt");
  if (pidFile && existsSync(pidFile) && !ended(appPid())) {
    try {
      process.kill(-appPid(), "SIGKILL");
    } catch {
      // Gone meanwhile.
    }
    await until(() => ended(appPid()), "the application's end");
  }
  await standIn?.close();
  await mic?.close();
  await stopWindowManager?.();
  if (!process.env.KEEP_HOME) await removeAppHome(home);
});

describe("leaving during a go-live", () => {
  it("SIGTERM to the process group while the start call waits for its answer: hosting is released after it, and the process ends with status 0 within 4 s", STEP, async () => {
    const sessionId = await store(
      `const created = await s.hostStore.createSession({ venueId: args[0], sessionName: "Signalled while starting", inputLanguage: "en" });
       if (!created) throw new Error(s.hostStore.error);
       s.liveSessionBindings.bindHostSession(created.sessionId);
       return created.sessionId;`,
      DEMO_VENUE_ID,
    );
    standIn.control.clearRequests();
    standIn.control.delayNext({ operation: "StartHostSession", ms: START_ANSWER_DELAY_MS });
    await store("void s.liveSessionControllers.get(args[0]).goLive(args[0]); return true;", sessionId);
    await until(() => standIn.control.delayedCalls().includes("StartHostSession"), "the start call at the stand-in");
    assert.equal(await store("return s.liveSessionControllers.get(args[0]).status.phase;", sessionId), "starting");

    const pid = appPid();
    const statusFile = join(home, "status.txt");
    const sentAt = Date.now();
    process.kill(-pid, "SIGTERM");
    await until(() => existsSync(statusFile), "the application's exit", 10_000);
    const took = Date.now() - sentAt;
    assert.ok(took < 4000, `the process ended ${took} ms after SIGTERM`);
    assert.equal(readFileSync(statusFile, "utf8").trim(), "0");
    assert.match(app.logText(), /signal 15: quit \(protected=true/);
    assert.match(app.logText(), /set_quit_protection: protected=true, startInFlight=true/);
    assert.doesNotMatch(app.logText(), FORCED_EXIT, "released, not forced out");

    const [start] = standIn.control.requests({ operation: "StartHostSession" });
    const releases = standIn.control.requests({ operation: "ExitHostSession" });
    assert.deepEqual(
      releases.map((entry) => [entry.variables.sessionId, entry.variables.connectionId, entry.status]),
      [[sessionId, start.variables.connectionId, "ok"]],
      "hosting left with the connection the start claimed",
    );
    assert.ok(releases[0].seq > start.seq, "the release after the start's answer");
    // The held answer has gone out; the host stays off the service a while after it.
    assert.deepEqual(standIn.control.delayedCalls(), []);
    const watchUntil = Date.now() + 1500;
    await until(() => {
      assert.notEqual(hostState(sessionId).hostConnectionStatus, "ONLINE");
      return Date.now() > watchUntil;
    }, "a while after the release");
    assert.deepEqual(hostState(sessionId), { hostConnectionStatus: "OFFLINE", hostConnectionId: null, audioStreamActive: false });
  });
});
