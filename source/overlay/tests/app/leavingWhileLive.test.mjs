// Leaving while live in the real application (test variant, test microphone) against the
// stand-in: signing out from "Session expired" closes the overlay windows of the session it
// leaves, and SIGTERM, SIGINT or SIGHUP, to the process alone or to its whole process group (as
// a terminal's Ctrl+C, a closed terminal and a desktop's log-out send them), releases hosting at
// the service before the process ends with status 0; the web engine's helpers end with it.
// Runs under the machine-wide lock: the stand-in's ports and the overlay server's port are fixed.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { after, before, describe, it } from "node:test";

import { until } from "./harness.mjs";
import { ended, FORCED_EXIT, helpersOf, leavingHarness, processStat } from "./leavingHarness.mjs";

const STEP = { timeout: 120_000 };
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

const h = leavingHarness();
const { store, overlayWindows, hostState, relaunch, liveWithOverlay } = h;

// Sends `signal` (one name, or several sent back to back) to the live application (its process
// group when `group`), then waits for its exit; answers how long that took (ms), its status, and
// the helpers it had.
async function signalWhileLive(signal, group) {
  const pid = h.pid();
  assert.equal(processStat(pid).pgid, pid, "the application leads its own process group");
  const helpers = helpersOf(pid);
  assert.ok(helpers.some((helper) => readFileSync(`/proc/${helper}/comm`, "utf8").startsWith("WebKitNetwork")), "a network process");
  assert.ok(helpers.every((helper) => processStat(helper).pgid === pid), "the helpers are in the application's group");
  const statusFile = h.statusFile();
  assert.equal(existsSync(statusFile), false);
  const sentAt = Date.now();
  for (const each of [signal].flat()) process.kill(group ? -pid : pid, each);
  await until(() => existsSync(statusFile), "the application's exit", 10_000);
  const took = Date.now() - sentAt;
  return { took, status: readFileSync(statusFile, "utf8").trim(), helpers };
}

before(() => h.setUp());
after(() => h.tearDown());

describe("leaving while live", { concurrency: false }, () => {
  it("Session expired, then Sign in again: hosting is left and the session's overlay windows close", STEP, async () => {
    const { sessionId } = await liveWithOverlay("Signed out live");
    await store("s.authStore.markSessionExpired(); return true;");
    let button;
    await until(async () => {
      button = (await h.app.command("POST", "/element", { using: "xpath", value: "//button[normalize-space()='Sign in again']" }).catch(() => null))?.[ELEMENT];
      return Boolean(button);
    }, "the Sign in again button");
    await h.app.command("POST", `/element/${button}/click`, {});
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
      assert.equal(h.app.logText().includes(FORCED_EXIT), false, "released, not forced out");
      await until(() => helpers.every(ended), "the end of the web engine's helpers", 5000);
    });
  }

  it("SIGTERM to the whole process group while the service does not answer: the process still ends with status 0 within 4 s", STEP, async () => {
    await relaunch();
    const { sessionId } = await liveWithOverlay("Unanswered live");
    h.standIn.control.clearRequests();
    h.standIn.control.holdNext({ operation: "ExitHostSession" });
    const { took, status, helpers } = await signalWhileLive("SIGTERM", true);
    assert.ok(took < 4000, `the process ended ${took} ms after SIGTERM`);
    assert.equal(status, "0");
    assert.ok(h.app.logText().includes(FORCED_EXIT));
    const releases = h.standIn.control.requests({ operation: "ExitHostSession" });
    assert.deepEqual(releases.map((entry) => [entry.variables.sessionId, entry.status]), [[sessionId, "held"]], "the release was sent");
    await until(() => helpers.every(ended), "the end of the web engine's helpers", 5000);
  });
});
