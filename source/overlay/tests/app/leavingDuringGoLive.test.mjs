// Leaving during a go-live in the real application (test variant, test microphone) against the
// stand-in: SIGTERM to the process group while the service holds its answer to the start call
// for 3 s. The release waits for that answer and then leaves what the start claimed. The same
// holds while this computer already hosts the session (its audio lost, the retries running):
// the page's sign-out, or the error screen's Reload, during a Go live's held start leaves the
// host not hosted once the start has answered.
// Runs under the machine-wide lock: the stand-in's ports and the overlay server's port are fixed.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { after, before, describe, it } from "node:test";

import { DEMO_VENUE_ID } from "../service/index.mjs";
import { until } from "./harness.mjs";
import { leavingHarness } from "./leavingHarness.mjs";

const STEP = { timeout: 120_000 };
const START_ANSWER_DELAY_MS = 3000;
const HELD_START_MS = 5000;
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

// The page presses the button itself, after the script has answered: a reload or a sign-out
// draws no frame WebDriver's own click would wait for.
const press = (text) =>
  store(
    `const target = [...document.querySelectorAll("button")].find((each) => each.textContent.trim() === args[0]);
     if (!target) throw new Error("no button " + args[0]);
     setTimeout(() => target.click(), 0);
     return true;`,
    text,
  );

const leaveWays = [
  [
    "the page's own sign-out",
    async () => {
      await store("s.authStore.markSessionExpired(); return true;");
      await until(() => store(`return [...document.querySelectorAll("button")].some((each) => each.textContent.trim() === "Sign in again");`), "the Sign in again button");
      await press("Sign in again");
    },
    async () => until(() => store("return s.authStore.isAuthenticated === false;"), "signed out"),
  ],
  [
    "the error screen's Reload",
    async () => {
      await store("s.renderFault.raise('a damaged record'); return true;");
      await until(() => store("return document.querySelector('[data-testid=page-error]') !== null;"), "the error screen");
      await press("Reload");
    },
    async (before) => until(() => (h.app.logText().slice(before).match(/bootstrap: finished/g) ?? []).length >= 1, "the page loaded again", 30_000),
  ],
  [
    "SIGTERM to the process group",
    async () => {
      signalledAt = Date.now();
      process.kill(-h.pid(), "SIGTERM");
    },
    // Released once the start has answered, then out at once: not at the 8 s limit.
    async () => {
      await until(() => existsSync(h.statusFile()), "the application's exit", 15_000);
      const took = Date.now() - signalledAt;
      assert.ok(took < HELD_START_MS + 2000, `the process ended ${took} ms after SIGTERM`);
      assert.equal(readFileSync(h.statusFile(), "utf8").trim(), "0");
      assert.doesNotMatch(h.app.logText(), FORCED_EXIT, "released, not forced out");
    },
  ],
];
let signalledAt = 0;

describe("leaving during a go-live while this computer hosts the session", { concurrency: false }, () => {
  for (const [way, leave, left] of leaveWays) {
    it(`${way} while a Go live's start is held: the host is not hosted once the start has answered`, STEP, async () => {
      await h.relaunch();
      const { sessionId } = await h.liveWithOverlay(`Left by ${way}`);
      const controller = "s.liveSessionControllers.get(args[0])";
      // The audio endpoint stays down: the audio is lost and retried while ownership is held.
      h.standIn.control.serviceOutage({ seconds: 2, audioSeconds: 600 });
      try {
        await until(() => store(`return ${controller}.status.phase === 'audio-failed' && ${controller}.retryingAudio;`, sessionId), "the audio lost and retried", 30_000);
        assert.equal(await store(`return ${controller}.hasHostOwnership;`, sessionId), true);
        h.standIn.control.clearRequests();
        h.standIn.control.delayNext({ operation: "StartHostSession", ms: HELD_START_MS });
        await store(`void ${controller}.goLive(args[0]); return true;`, sessionId);
        await until(() => h.standIn.control.delayedCalls().includes("StartHostSession"), "the start call at the stand-in");
        assert.equal(await store(`return ${controller}.status.phase;`, sessionId), "starting");

        const before = h.app.logText().length;
        await leave();
        await until(() => h.standIn.control.delayedCalls().length === 0, "the held start's answer", HELD_START_MS + 10_000);
        await left(before);
        const [start] = h.standIn.control.requests({ operation: "StartHostSession" });
        await until(() => h.standIn.control.requests({ operation: "ExitHostSession" }).some((entry) => entry.status === "ok"), "the release at the stand-in", 10_000);
        const releases = h.standIn.control.requests({ operation: "ExitHostSession" });
        assert.deepEqual(
          releases.map((entry) => [entry.variables.sessionId, entry.variables.connectionId, entry.status]),
          [[sessionId, start.variables.connectionId, "ok"]],
          "hosting left once, with the connection held",
        );
        assert.ok(releases[0].seq > start.seq, "the release after the start's answer");
        const watchUntil = Date.now() + 3000;
        await until(() => {
          assert.notEqual(hostState(sessionId).hostConnectionStatus, "ONLINE");
          return Date.now() > watchUntil;
        }, "a while after the release");
        assert.deepEqual(hostState(sessionId), { hostConnectionStatus: "OFFLINE", hostConnectionId: null, audioStreamActive: false });
        const protection = h.app.logText().slice(before).match(/set_quit_protection: protected=\w+/g) ?? [];
        assert.equal(protection.at(-1), "set_quit_protection: protected=false", "protection off once released");
      } finally {
        h.standIn.control.endOutage({});
      }
    });
  }
});
