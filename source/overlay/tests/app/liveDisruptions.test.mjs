// A live session of the real application (test variant, test microphone) with a Captions overlay
// keeps its captions when the stand-in fails every open subscription with "Token has expired.",
// refuses a handshake, or is out for 15 s: every entry is subscribed again, a caption pushed
// afterwards shows in the overlay window once, and the audio never stops. When the whole service
// (audio too) is out for 15 s, the audio comes back by itself and the host is told both ways; a
// Go live while only the audio endpoint is still out fails and leaves those retries going.
// Runs under the machine-wide lock: the stand-in's ports and the overlay server's port are fixed.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { DEMO_VENUE_ID } from "../service/index.mjs";
import { ensureWindowManager } from "./desktop.mjs";
import { startApp, until } from "./harness.mjs";
import { overlayHandle } from "./overlayPages.mjs";
import { startTestMicrophone } from "./testMicrophone.mjs";
import { evaluate, requireVariant, startVariantStandIn, stores, VARIANT_BINARY } from "./variant.mjs";

let stopWindowManager;
let mic;
let standIn;
let app;
let mainHandle;
let overlay;
let sessionId;

const store = (script, ...args) => evaluate(app, `const s = window.__dorvaneStores; ${script}`, ...args);
const lineTexts = `return [...document.querySelectorAll(".caption-viewport__line")].map((line) => line.textContent);`;
const blockCount = () => standIn.control.audioStreams().filter((stream) => stream.sessionId === sessionId).reduce((sum, stream) => sum + stream.blockCount, 0);
const startedSince = (since) =>
  standIn.control.requests({ service: "realtime" }).filter((entry) => entry.status === "ok" && entry.at >= since && entry.variables?.sessionId === sessionId);

async function overlayLines() {
  await app.switchTo(overlay);
  try {
    return await evaluate(app, lineTexts);
  } finally {
    await app.switchTo(mainHandle);
  }
}

let pushes = 0;
// Pushed again until one shows, then once more: that one shows exactly once.
async function captionsShow(what) {
  await until(async () => {
    const text = `${what} ${++pushes}`;
    standIn.control.pushCaption({ sessionId, language: "de", translatedText: text, resultId: `probe-${pushes}` });
    await new Promise((done) => setTimeout(done, 400));
    return (await overlayLines()).includes(text);
  }, `a caption in the overlay window after ${what}`, 40_000);
  const text = `${what} once`;
  standIn.control.pushCaption({ sessionId, language: "de", translatedText: text, resultId: `once-${what}` });
  await until(async () => (await overlayLines()).includes(text), `"${text}" in the overlay window`, 10_000);
  await new Promise((done) => setTimeout(done, 800));
  assert.equal((await overlayLines()).filter((line) => line === text).length, 1, `"${text}" shown once`);
}

// The registry's entries made again since `since`, the disruption over, audio still streaming.
async function recovered(since, what, timeoutMs = 30_000) {
  const size = await store("return s.subscriptionRegistry.size;");
  await until(() => startedSince(since).length >= size, `every entry subscribed again after ${what}`, timeoutMs);
  await until(() => store("return s.subscriptionRegistry.disrupted === false;"), `the end of the disruption after ${what}`, 10_000);
  const blocks = blockCount();
  await until(() => blockCount() > blocks, `audio blocks after ${what}`);
  assert.equal((await mic.sourceOutputs()).length, 1, "the capture stays open");
  assert.equal(await store("return s.liveSessionControllers.get(args[0]).status.phase;", sessionId), "live");
  assert.equal(await store("return s.authStore.isAuthenticated && !s.authStore.sessionExpired;"), true);
}

before(async () => {
  requireVariant();
  stopWindowManager = await ensureWindowManager();
  mic = await startTestMicrophone();
  standIn = await startVariantStandIn();
  standIn.control.setWorkers({ desiredCount: 1, runningCount: 1, pendingCount: 0 });
  app = await startApp({ binary: VARIANT_BINARY, env: mic.env, acceptInsecureCerts: true });
  await stores(app);
  mainHandle = await app.currentHandle();
  await store("await s.authStore.signInWithPassword('host@demo.test', 'demo-pass-1'); return true;");
  await until(() => store("return s.authStore.isAuthenticated === true;"), "the sign-in");
  sessionId = await store(
    `const created = await s.hostStore.createSession({ venueId: args[0], sessionName: "Disruptions", inputLanguage: "en" });
     if (!created) throw new Error(s.hostStore.error);
     s.liveSessionBindings.bindHostSession(created.sessionId);
     return created.sessionId;`,
    DEMO_VENUE_ID,
  );
  assert.equal(await store("return await s.liveSessionControllers.get(args[0]).goLive(args[0]);", sessionId), "live");
  await until(async () => (await mic.sourceOutputs()).length === 1, "the capture while live");
  const { overlayId } = await store("return await s.overlayOrchestration.addOverlay(args[0], 'de');", sessionId);
  overlay = await overlayHandle(app, mainHandle, `ov-${sessionId}-${overlayId}`);
  await captionsShow("first");
});

after(async () => {
  await app?.stop();
  await standIn?.close();
  await mic?.close();
  await stopWindowManager?.();
});

describe("captions of a live session through service disruptions", { concurrency: false }, () => {
  it("come back after the service fails every open subscription with \"Token has expired.\"", async () => {
    const since = Date.now();
    assert.ok(standIn.control.failSubscriptions({}) >= 4, "the session's subscriptions were open");
    await recovered(since, "the token's expiry");
    await captionsShow("after the expiry");
  });

  it("come back after a refused handshake", async () => {
    const since = Date.now();
    standIn.control.refuseNextHandshake({});
    standIn.control.dropSockets({});
    await until(
      () => standIn.control.requests({ service: "realtime", operation: "connection_init" }).some((entry) => entry.at >= since && entry.status === "unauthorized"),
      "the refused handshake",
      15_000,
    );
    await recovered(since, "the refused handshake");
    await captionsShow("after the refusal");
  });

  it("are back within 10 s of the service's return after a 15 s outage, each caption once", async () => {
    const returnsAt = Date.now() + 15_000;
    standIn.control.outage({ seconds: 15 });
    await until(() => store("return s.subscriptionRegistry.disrupted === true;"), "the disruption", 10_000);
    await recovered(returnsAt, "the outage", 40_000);
    const size = await store("return s.subscriptionRegistry.size;");
    const lastStart = startedSince(returnsAt).map((entry) => entry.at).sort((a, b) => a - b)[size - 1];
    assert.ok(lastStart - returnsAt < 10_000, `every entry back ${lastStart - returnsAt} ms after the service's return`);
    await captionsShow("after the outage");
  });

  it("audio streams again within 20 s of the return of the whole service after a 15 s outage, without a click, with a notice each way", async () => {
    const lostText = "Audio to the service was lost. Retrying automatically…";
    const backText = "Audio is streaming to the service again.";
    const messages = () => store("return s.messagesStore.items.map((item) => item.message);");
    assert.deepEqual((await messages()).filter((text) => text === lostText || text === backText), []);
    const returnsAt = Date.now() + 15_000;
    standIn.control.serviceOutage({ seconds: 15 });
    await until(() => store("return s.liveSessionControllers.get(args[0]).status.phase === 'audio-failed';", sessionId), "the audio lost", 30_000);
    assert.equal(await store("return s.liveSessionControllers.get(args[0]).retryingAudio;", sessionId), true);
    // The first block of a stream opened after the service's return.
    const firstBlockBack = () =>
      standIn.control
        .audioStreams()
        .filter((stream) => stream.sessionId === sessionId && stream.connectedAt >= returnsAt && stream.firstBlockAt !== null)
        .map((stream) => stream.firstBlockAt)[0] ?? null;
    await until(() => firstBlockBack() !== null, "audio blocks after the whole outage", 40_000);
    const back = firstBlockBack() - returnsAt;
    assert.ok(back < 20_000, `audio blocks back ${back} ms after the service's return`);
    await until(() => store("return s.liveSessionControllers.get(args[0]).status.phase === 'live';", sessionId), "live again");
    assert.equal(await store("return s.liveSessionControllers.get(args[0]).retryingAudio;", sessionId), false);
    const notices = (await messages()).filter((text) => text === lostText || text === backText);
    assert.deepEqual(notices, [backText, lostText], "one notice each way, newest first");
    await recovered(returnsAt, "the whole outage", 40_000);
    await captionsShow("after the whole outage");
  });

  it("a Go live while the audio endpoint is still down after an outage fails, the retries go on, and the audio comes back by itself", async () => {
    const lostText = "Audio to the service was lost. Retrying automatically…";
    const backText = "Audio is streaming to the service again.";
    const notices = async () => (await store("return s.messagesStore.items.map((item) => item.message);")).filter((text) => text === lostText || text === backText);
    const before = (await notices()).length;
    const controller = "s.liveSessionControllers.get(args[0])";
    standIn.control.serviceOutage({ seconds: 2, audioSeconds: 600 });
    await until(() => store(`return ${controller}.status.phase === 'audio-failed';`, sessionId), "the audio lost", 30_000);
    assert.equal(await store(`return ${controller}.retryingAudio;`, sessionId), true);
    assert.deepEqual((await notices()).slice(0, (await notices()).length - before), [lostText]);

    // The region servers are back, the audio endpoint is not.
    assert.equal(await store(`return await ${controller}.goLive(args[0]);`, sessionId), "audio-failed");
    assert.equal(await store(`return ${controller}.status.detail;`, sessionId), "Audio connection failed");
    assert.equal(await store(`return ${controller}.retryingAudio;`, sessionId), true, "the retries go on");

    const returnsAt = Date.now();
    standIn.control.endOutage({});
    await until(() => store(`return ${controller}.status.phase === 'live';`, sessionId), "live again without a click", 40_000);
    const blocks = blockCount();
    await until(() => blockCount() > blocks, "audio blocks after the audio endpoint's return");
    assert.ok(Date.now() - returnsAt < 40_000);
    assert.equal(await store(`return ${controller}.retryingAudio;`, sessionId), false);
    const added = await notices();
    assert.deepEqual(added.slice(0, added.length - before), [backText, lostText], "one notice each way, newest first");
  });
});
