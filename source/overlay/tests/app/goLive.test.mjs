// Going live in the real application (test variant) with the test microphone against the
// stand-in: the spoken WAV reaches the stand-in in 8192-byte blocks, an exit request is refused
// while live, and every take-down (also the service's end and another computer's takeover, seen
// through the session's subscriptions) closes the capture stream with no block after it.
// Runs under the machine-wide lock: the stand-in's ports are fixed.

import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { DEMO_SESSION_ID, DEMO_VENUE_ID } from "../service/index.mjs";
import { startApp, until } from "./harness.mjs";
import { speechWav, startTestMicrophone } from "./testMicrophone.mjs";
import { evaluate, requireVariant, startVariantStandIn, stores, VARIANT_BINARY } from "./variant.mjs";

let mic;
let standIn;
let app;
let dir;

before(async () => {
  requireVariant();
  dir = mkdtempSync(join(tmpdir(), "dorvane-golive-"));
  mic = await startTestMicrophone();
  standIn = await startVariantStandIn();
  standIn.control.setWorkers({ desiredCount: 1, runningCount: 1, pendingCount: 0 });
  app = await startApp({ binary: VARIANT_BINARY, env: mic.env, acceptInsecureCerts: true });
  await stores(app);
  await evaluate(app, "await window.__dorvaneStores.authStore.signInWithPassword('host@demo.test', 'demo-pass-1'); return true;");
  await until(() => evaluate(app, "return window.__dorvaneStores.authStore.isAuthenticated === true;"), "the sign-in");
});

after(async () => {
  await app?.stop();
  await standIn?.close();
  await mic?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const controller = (operation, sessionId = DEMO_SESSION_ID) =>
  `const live = window.__dorvaneStores.liveSessionControllers.get(${JSON.stringify(sessionId)}); ${operation}`;
const phase = (sessionId) => evaluate(app, controller("return live.status.phase;", sessionId));
const blockCount = () => standIn.control.audioStreams().reduce((sum, stream) => sum + stream.blockCount, 0);
const subscribed = (operation, sessionId) =>
  standIn.control.requests({ service: "realtime", operation }).some((entry) => entry.status === "ok" && entry.variables.sessionId === sessionId);

// A new session of the demo venue with its subscriptions bound (as the session screens bind
// them), live, its capture open and its blocks arriving.
async function liveInNewSession(name) {
  const sessionId = await evaluate(
    app,
    `const { hostStore, liveSessionBindings } = window.__dorvaneStores;
     const created = await hostStore.createSession({ venueId: args[0], sessionName: args[1], inputLanguage: "en" });
     if (!created) throw new Error(hostStore.error);
     liveSessionBindings.bindHostSession(created.sessionId);
     return created.sessionId;`,
    DEMO_VENUE_ID,
    name,
  );
  await until(() => subscribed("OnSessionStatusUpdate", sessionId), "the session's status subscription");
  assert.equal(await evaluate(app, controller("return await live.goLive(args[0]);", sessionId), sessionId), "live");
  await until(() => subscribed("OnHostForceDisconnect", sessionId), "the force-disconnect subscription of the held connection");
  await until(async () => (await mic.sourceOutputs()).length === 1, "the capture while live");
  const streamed = () => standIn.control.audioStreams().filter((stream) => stream.sessionId === sessionId).reduce((sum, stream) => sum + stream.blockCount, 0);
  await until(() => streamed() >= 2, "the new session's blocks");
  return sessionId;
}

// Waits until no capture is listed and then checks that no block arrives for a while.
async function assertCaptureClosed(what) {
  await until(async () => (await mic.sourceOutputs()).length === 0, `no capture after ${what}`);
  const count = blockCount();
  await new Promise((done) => setTimeout(done, 600));
  assert.equal(blockCount(), count, `no block after ${what}`);
}

describe("going live in the application", { concurrency: false }, () => {
  it("streams the spoken WAV, refuses an exit, and closes the capture on stop", async () => {
    assert.equal(await evaluate(app, controller(`return await live.goLive(${JSON.stringify(DEMO_SESSION_ID)});`)), "live");
    await until(async () => (await mic.sourceOutputs()).length === 1, "the capture while live");
    await mic.play(await speechWav(dir, "Good evening and welcome to the service at the harbour."));
    const [stream] = standIn.control.audioStreams({ blocks: true });
    assert.equal(stream.sessionId, DEMO_SESSION_ID);
    assert.ok(stream.blocks.length >= 10, `${stream.blocks.length} blocks`);
    assert.ok(stream.blocks.every((block) => block.size === 8192));
    assert.ok(Math.max(...stream.blocks.map((block) => block.level)) > 0.02, "the speech is heard");

    const exit = await app.run("await window.__DORVANE_IPC__.invoke('exit_app'); return true;");
    assert.ok(exit.ok, exit.error);
    await new Promise((done) => setTimeout(done, 300));
    assert.equal(await phase(), "live", "the application is still running and live");

    await evaluate(app, controller("await live.stopRecording(); return true;"));
    assert.equal(await phase(), "idle");
    await assertCaptureClosed("the stop");
  });

  it("a retried recording streams again and ending the session closes the capture", async () => {
    assert.equal(await evaluate(app, controller("return await live.retryAudio();")), "live");
    await until(async () => (await mic.sourceOutputs()).length === 1, "the capture again");
    await evaluate(app, controller("await live.endSession(); return true;"));
    assert.equal(await phase(), "ended");
    assert.equal(standIn.control.session({ sessionId: DEMO_SESSION_ID }).sessionStatus, "TERMINATED");
    await assertCaptureClosed("the end");
  });

  it("the service ending the session closes the capture and the audio socket", async () => {
    const sessionId = await liveInNewSession("Ended by the service");
    standIn.control.terminateSession({ sessionId });
    await assertCaptureClosed("the service's end");
    await until(async () => (await phase(sessionId)) === "ended", "the remote end's take-down");
    await until(() => standIn.control.audioStreams().filter((stream) => stream.sessionId === sessionId).every((stream) => stream.disconnectReason), "the audio socket closed");
    assert.match(app.logText(), /handleRemoteTermination: starting/);
  });

  it("another computer taking hosting over closes the capture; the holder lets go", async () => {
    const sessionId = await liveInNewSession("Taken over");
    const { connectionId, holder } = standIn.control.takeOverHosting({ sessionId });
    assert.equal(holder, await evaluate(app, "return window.__dorvaneStores.sessionStore.currentConnectionId;"));
    await assertCaptureClosed("the takeover");
    await until(async () => (await phase(sessionId)) === "ended", "the takeover's take-down");
    await until(() => standIn.control.session({ sessionId }).hostConnectionId === connectionId, "the other computer holding the session");
    assert.equal(standIn.control.session({ sessionId }).sessionStatus, "ACTIVE", "the session goes on under its new host");
    await until(() => standIn.control.audioStreams().filter((stream) => stream.sessionId === sessionId).every((stream) => stream.disconnectReason), "the audio socket closed");
    assert.match(app.logText(), /handleForceDisconnectEvent: DISCONNECT_REQUEST for this connection/);
  });
});
