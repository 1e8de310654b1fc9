// Going live in the real application (test variant) with the test microphone against the
// stand-in: the spoken WAV reaches the stand-in in 8192-byte blocks, an exit request is refused
// while live, and every take-down closes the capture stream with no block after it.
// Runs under the machine-wide lock: the stand-in's ports are fixed.

import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { DEMO_SESSION_ID } from "../service/index.mjs";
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

const controller = (operation) =>
  `const live = window.__dorvaneStores.liveSessionControllers.get(${JSON.stringify(DEMO_SESSION_ID)}); ${operation}`;
const phase = () => evaluate(app, controller("return live.status.phase;"));
const blockCount = () => standIn.control.audioStreams().reduce((sum, stream) => sum + stream.blockCount, 0);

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
});
