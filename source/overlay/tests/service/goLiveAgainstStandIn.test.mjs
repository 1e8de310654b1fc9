// @vitest-environment node
// Go-live with the real cloud clients and the real Socket.IO client against the stand-in: sign-in,
// GraphQL and the "/audio" namespace, whose controls withhold, drop, end or refuse the stream.

import { signIn } from "aws-amplify/auth";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { QuitProtectionAggregate } from "../../src/audio/quitProtection";
import { setCloudCallLimit } from "../../src/services/cloud/cloudCallLimit";
import { configureCloudClients } from "../../src/services/cloud/cloudConfig";
import { connectionApi, hostApi } from "../../src/services/cloud/graphql/api";
import { signInGateway } from "../../src/services/cloud/signInGateway";
import { HostStore } from "../../src/stores/hostStore";
import { getLiveSessionController } from "../../src/stores/liveSessionController";
import { SessionStore } from "../../src/stores/sessionStore";
import { fakeCapturePlatform } from "../../src/test-helpers/fakeCapture";
import { standInForFile } from "../../src/test-helpers/standInSession";
import { DEMO_SESSION_ID } from "./index.mjs";

const REGION = "ap-southeast-2";
let standIn;
let controllers;

standInForFile((started) => (standIn = started));

beforeEach(async () => {
  configureCloudClients(standIn.regions.regions[REGION], REGION);
  await signIn({ username: "host@demo.test", password: "demo-pass-1", options: { authFlowType: "USER_PASSWORD_AUTH" } });
  standIn.control.setWorkers({ desiredCount: 1, runningCount: 1, pendingCount: 0 });
  controllers = new Map();
});

afterEach(async () => {
  for (const controller of controllers.values()) await controller.stopRecording();
});

function harness({ hostStore } = {}) {
  const capture = fakeCapturePlatform();
  const sessionStore = new SessionStore({ api: connectionApi });
  const invoke = vi.fn(async () => null);
  const ports = {
    // The hosting store's start reports a failed start as an empty answer.
    hostStore: hostStore ?? {
      startSession: (sessionId, connectionId) => hostApi.startSession(sessionId, connectionId).catch(() => null),
      exitSession: (sessionId, connectionId) => hostApi.exitSession(sessionId, connectionId),
      endSession: (sessionId, connectionId) => hostApi.endSession(sessionId, connectionId),
    },
    sessionStore,
    hostApi,
    connectionApi,
    getIdToken: async () => (await signInGateway.fetchAuthSession()).tokens.idToken ?? null,
    getConnectionId: () => sessionStore.connectionId ?? sessionStore.initConnectionId(),
    currentAudioUrl: () => standIn.regions.regions[REGION].audioUrl,
    capturePlatform: capture.platform,
    readMicrophone: () => null,
    aggregate: new QuitProtectionAggregate(),
    invoke,
  };
  const controller = getLiveSessionController(DEMO_SESSION_ID, controllers, ports);
  return { controller, capture, sessionStore, invoke };
}

const session = () => standIn.control.session({ sessionId: DEMO_SESSION_ID });
const streams = () => standIn.control.audioStreams({ blocks: true });
const block = (level = 0.25) => ({ type: "audio-data", buffer: new Int16Array(4096).fill(Math.round(level * 32767)).buffer, samples: 4096, level });

describe("go-live against the stand-in", () => {
  it("holds the session, streams the microphone, then ends the session for everybody", async () => {
    const { controller, capture, sessionStore, invoke } = harness();
    expect(await controller.goLive(DEMO_SESSION_ID)).toBe("live");
    const connectionId = sessionStore.connectionId;
    expect(session()).toMatchObject({ hostConnectionId: connectionId, hostConnectionStatus: "ONLINE" });
    expect(streams()).toHaveLength(1);
    expect(streams()[0]).toMatchObject({ sessionId: DEMO_SESSION_ID, connectionId, sampleRate: 44100, ready: true });
    capture.nodes[0].port.fromWorklet(block());
    await vi.waitFor(() => expect(streams()[0].blocks).toHaveLength(1));
    expect(streams()[0].blocks[0]).toMatchObject({ size: 8192, ready: true });
    expect(streams()[0].blocks[0].level).toBeCloseTo(0.25, 3);

    const summary = await controller.endSession();
    expect(controller.status).toMatchObject({ phase: "ended", busy: false });
    expect(summary).not.toBeNull();
    expect(session().sessionStatus).toBe("TERMINATED");
    expect(capture.streams[0].stopped).toBe(true);
    // On at the press with the start in flight, the mark off once the start answered (naming the
    // session held with its connection), then off.
    expect(invoke.mock.calls.map(([, args]) => args)).toEqual([
      { protected: true, startInFlight: true },
      { protected: true, hosted: [{ sessionId: DEMO_SESSION_ID, connectionId }] },
      { protected: false },
    ]);
    await vi.waitFor(() => expect(streams()[0].disconnectReason).not.toBeNull());
  });

  it("a withheld audio-ready is audio-failed after the ready limit", async () => {
    standIn.control.withholdAudioReady({ count: 1 });
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      const { controller } = harness();
      const attempt = controller.goLive(DEMO_SESSION_ID);
      await vi.waitFor(() => expect(streams()[0]?.metadata).toHaveLength(1), { timeout: 5000, interval: 20 });
      vi.advanceTimersByTime(10000);
      expect(await attempt).toBe("audio-failed");
      expect(controller.status.detail).toBe("Audio connection failed");
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ["the service ends the namespace", () => standIn.control.endAudioNamespace(), "Audio server disconnected"],
    ["a reconnection's handshake is refused", () => {
      standIn.control.refuseAudioHandshakes({ count: 5 });
      standIn.control.dropAudioTransport();
    }, "Audio connection lost"],
  ])("%s while live: audio-failed, microphone closed, ownership kept", async (_case, act, detail) => {
    const { controller, capture } = harness();
    expect(await controller.goLive(DEMO_SESSION_ID)).toBe("live");
    act();
    await vi.waitFor(() => expect(controller.status.phase).toBe("audio-failed"), { timeout: 10000, interval: 20 });
    expect(controller.status.detail).toBe(detail);
    expect(capture.streams[0].stopped).toBe(true);
    expect(controller.hasHostOwnership).toBe(true);
  });

  it("a speech-engine error while live leaves the stream running", async () => {
    const { controller, capture } = harness();
    expect(await controller.goLive(DEMO_SESSION_ID)).toBe("live");
    standIn.control.sendAudioError({ event: "soniox-error", message: "engine hiccup" });
    await new Promise((done) => setTimeout(done, 100));
    capture.nodes[0].port.fromWorklet(block());
    await vi.waitFor(() => expect(streams()[0].blocks).toHaveLength(1));
    expect(controller.status.phase).toBe("live");
  });

  // Quit protection is on from the press until the start call has failed.
  it("a start call the service fails ends idle with nothing held", async () => {
    standIn.control.failNext({ operation: "StartHostSession", mode: "graphql-error", message: "Session is locked" });
    const { controller, invoke } = harness();
    expect(await controller.goLive(DEMO_SESSION_ID)).toBe("idle");
    expect(controller.status.detail).toBe("Start failed: session API returned null");
    expect(invoke.mock.calls.map(([command, args]) => [command, args.protected])).toEqual([["set_quit_protection", true], ["set_quit_protection", false]]);
    expect(invoke.mock.calls.map(([, args]) => args.startInFlight)).toEqual([true, undefined]);
  });

  it("a start call without an answer ends idle in time with the network failure text", async () => {
    setCloudCallLimit(1500);
    try {
      standIn.control.holdNext({ operation: "StartHostSession" });
      const { controller, invoke } = harness({ hostStore: new HostStore({ api: hostApi }) });
      const started = Date.now();
      expect(await controller.goLive(DEMO_SESSION_ID)).toBe("idle");
      expect(Date.now() - started).toBeLessThan(5000);
      expect(controller.status.detail).toBe("Start failed: A network error has occurred.");
      expect(invoke.mock.calls.map(([command, args]) => [command, args.protected])).toEqual([["set_quit_protection", true], ["set_quit_protection", false]]);
      expect(session().hostConnectionStatus).not.toBe("ONLINE");
    } finally {
      setCloudCallLimit();
    }
  });

  it("an exit whose check fails stays protected, and the retried release is confirmed", async () => {
    const { controller } = harness();
    expect(await controller.goLive(DEMO_SESSION_ID)).toBe("live");
    standIn.control.failNext({ operation: "GetMyHostConnection", mode: "graphql-error", message: "Lookup unavailable" });
    await controller.exitSession();
    expect(controller.status.phase).toBe("release-unconfirmed");
    expect(controller.status.detail).toMatch(/^Exit unconfirmed; HOST ownership remains protected: .*Lookup unavailable/);
    expect(controller.hasHostOwnership).toBe(true);
    await controller.retryRelease();
    expect(controller.status.phase).toBe("ended");
    expect(session().hostConnectionStatus).toBe("OFFLINE");
  });
});
