// @vitest-environment node
// Go-live with the real cloud clients against the stand-in (sign-in, GraphQL) and the real
// Socket.IO client against a small "/audio" service that accepts the signed-in user's id token.

import { signIn, signOut } from "aws-amplify/auth";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { QuitProtectionAggregate } from "../../src/audio/quitProtection";
import { configureCloudClients } from "../../src/services/cloud/cloudConfig";
import { connectionApi, hostApi } from "../../src/services/cloud/graphql/api";
import { signInGateway } from "../../src/services/cloud/signInGateway";
import { getLiveSessionController } from "../../src/stores/liveSessionController";
import { SessionStore } from "../../src/stores/sessionStore";
import { AudioTestServer } from "../../src/test-helpers/audioServer";
import { fakeCapturePlatform } from "../../src/test-helpers/fakeCapture";
import { DEMO_SESSION_ID, startStandIn } from "./index.mjs";

const REGION = "ap-southeast-2";
let standIn;
let audio;
let controllers;

beforeAll(async () => {
  standIn = await startStandIn();
});
afterAll(async () => {
  await signOut().catch(() => {});
  await standIn.close();
});

beforeEach(async () => {
  standIn.control.reset();
  configureCloudClients(standIn.regions.regions[REGION], REGION);
  await signOut().catch(() => {});
  await signIn({ username: "host@demo.test", password: "demo-pass-1", options: { authFlowType: "USER_PASSWORD_AUTH" } });
  audio = await AudioTestServer.start();
  audio.validTokens.add((await signInGateway.fetchAuthSession()).tokens.idToken);
  standIn.control.setWorkers({ desiredCount: 1, runningCount: 1, pendingCount: 0 });
  controllers = new Map();
});

afterEach(async () => {
  for (const controller of controllers.values()) await controller.stopRecording();
  await audio.close();
});

function harness() {
  const capture = fakeCapturePlatform();
  const sessionStore = new SessionStore({ api: connectionApi });
  const invoke = vi.fn(async () => null);
  const ports = {
    // The hosting store's start reports a failed start as an empty answer.
    hostStore: {
      startSession: (sessionId, connectionId) => hostApi.startSession(sessionId, connectionId).catch(() => null),
      exitSession: (sessionId, connectionId) => hostApi.exitSession(sessionId, connectionId),
      endSession: (sessionId, connectionId) => hostApi.endSession(sessionId, connectionId),
    },
    sessionStore,
    hostApi,
    connectionApi,
    getIdToken: async () => (await signInGateway.fetchAuthSession()).tokens.idToken ?? null,
    getConnectionId: () => sessionStore.connectionId ?? sessionStore.initConnectionId(),
    currentAudioUrl: () => audio.url,
    capturePlatform: capture.platform,
    readMicrophone: () => null,
    aggregate: new QuitProtectionAggregate(),
    invoke,
  };
  const controller = getLiveSessionController(DEMO_SESSION_ID, controllers, ports);
  return { controller, capture, sessionStore, invoke };
}

const session = () => standIn.control.session({ sessionId: DEMO_SESSION_ID });

describe("go-live against the stand-in", () => {
  it("holds the session, streams the microphone, then ends the session for everybody", async () => {
    const { controller, capture, sessionStore, invoke } = harness();
    expect(await controller.goLive(DEMO_SESSION_ID)).toBe("live");
    const connectionId = sessionStore.connectionId;
    expect(session()).toMatchObject({ hostConnectionId: connectionId, hostConnectionStatus: "ONLINE" });
    expect(audio.metadata).toEqual([expect.objectContaining({ sessionId: DEMO_SESSION_ID, connectionId, sampleRate: 44100 })]);
    capture.nodes[0].port.fromWorklet({ type: "audio-data", buffer: new ArrayBuffer(8192), samples: 4096, level: 0.1 });
    await vi.waitFor(() => expect(audio.chunks).toHaveLength(1));

    const summary = await controller.endSession();
    expect(controller.status).toMatchObject({ phase: "ended", busy: false });
    expect(summary).not.toBeNull();
    expect(session().sessionStatus).toBe("TERMINATED");
    expect(capture.streams[0].stopped).toBe(true);
    expect(invoke.mock.calls.map(([, args]) => args.protected)).toEqual([true, false]);
  });

  it("a start call the service fails ends idle with nothing held", async () => {
    standIn.control.failNext({ operation: "StartHostSession", mode: "graphql-error", message: "Session is locked" });
    const { controller, invoke } = harness();
    expect(await controller.goLive(DEMO_SESSION_ID)).toBe("idle");
    expect(controller.status.detail).toBe("Start failed: session API returned null");
    expect(invoke).not.toHaveBeenCalled();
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
