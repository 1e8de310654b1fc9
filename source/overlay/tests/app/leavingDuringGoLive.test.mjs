// Leaving during a go-live in the real application (test variant, test microphone) against the
// stand-in: SIGTERM to the process group while the service holds its answer to the start call
// for 3 s. The release waits for that answer and then leaves what the start claimed.
// Runs under the machine-wide lock: the stand-in's ports and the overlay server's port are fixed.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { after, before, describe, it } from "node:test";

import { DEMO_VENUE_ID } from "../service/index.mjs";
import { until } from "./harness.mjs";
import { leavingHarness } from "./leavingHarness.mjs";

const STEP = { timeout: 120_000 };
const START_ANSWER_DELAY_MS = 3000;
const FORCED_EXIT = /signal: hosting not released within \d+ ms; exiting/;

const h = leavingHarness();
const store = (...args) => h.store(...args);
const hostState = (sessionId) => {
  const { hostConnectionStatus, hostConnectionId, audioStreamActive } = h.hostState(sessionId);
  return { hostConnectionStatus, hostConnectionId, audioStreamActive };
};

before(() => h.setUp());
after(() => h.tearDown());

describe("leaving during a go-live", () => {
  it("SIGTERM to the process group while the start call waits for its answer: hosting is released after it, and the process ends with status 0 within 4 s", STEP, async () => {
    const sessionId = await store(
      `const created = await s.hostStore.createSession({ venueId: args[0], sessionName: "Signalled while starting", inputLanguage: "en" });
       if (!created) throw new Error(s.hostStore.error);
       s.liveSessionBindings.bindHostSession(created.sessionId);
       return created.sessionId;`,
      DEMO_VENUE_ID,
    );
    h.standIn.control.clearRequests();
    h.standIn.control.delayNext({ operation: "StartHostSession", ms: START_ANSWER_DELAY_MS });
    await store("void s.liveSessionControllers.get(args[0]).goLive(args[0]); return true;", sessionId);
    await until(() => h.standIn.control.delayedCalls().includes("StartHostSession"), "the start call at the stand-in");
    assert.equal(await store("return s.liveSessionControllers.get(args[0]).status.phase;", sessionId), "starting");

    const pid = h.pid();
    const statusFile = h.statusFile();
    const sentAt = Date.now();
    process.kill(-pid, "SIGTERM");
    await until(() => existsSync(statusFile), "the application's exit", 10_000);
    const took = Date.now() - sentAt;
    assert.ok(took < 4000, `the process ended ${took} ms after SIGTERM`);
    assert.equal(readFileSync(statusFile, "utf8").trim(), "0");
    assert.match(h.app.logText(), /signal 15: quit \(protected=true/);
    assert.match(h.app.logText(), /set_quit_protection: protected=true, startInFlight=true/);
    assert.doesNotMatch(h.app.logText(), FORCED_EXIT, "released, not forced out");

    const [start] = h.standIn.control.requests({ operation: "StartHostSession" });
    const releases = h.standIn.control.requests({ operation: "ExitHostSession" });
    assert.deepEqual(
      releases.map((entry) => [entry.variables.sessionId, entry.variables.connectionId, entry.status]),
      [[sessionId, start.variables.connectionId, "ok"]],
      "hosting left with the connection the start claimed",
    );
    assert.ok(releases[0].seq > start.seq, "the release after the start's answer");
    // The held answer has gone out; the host stays off the service a while after it.
    assert.deepEqual(h.standIn.control.delayedCalls(), []);
    const watchUntil = Date.now() + 1500;
    await until(() => {
      assert.notEqual(hostState(sessionId).hostConnectionStatus, "ONLINE");
      return Date.now() > watchUntil;
    }, "a while after the release");
    assert.deepEqual(hostState(sessionId), { hostConnectionStatus: "OFFLINE", hostConnectionId: null, audioStreamActive: false });
  });
});
