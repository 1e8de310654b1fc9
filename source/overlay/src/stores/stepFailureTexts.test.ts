// @vitest-environment node
// The texts of go-live, exit and end when their GraphQL calls fail at the time limit, through a
// token refresh dropped there, or on the network before it: the real hosting store and operations
// over a scripted client.

import { afterEach, describe, expect, it } from "vitest";

import { asCloudCallLimitFailure, networkFailure, setCloudCallLimit } from "../services/cloud/cloudCallLimit";
import { setGraphqlClientFactory } from "../services/cloud/graphql/client";
import { connectionApi } from "../services/cloud/graphql/connectionApi";
import { hostApi } from "../services/cloud/graphql/hostApi";
import { HostStore } from "./hostStore";
import { LifecycleController, runGoLiveSequence, runResumeActiveSequence } from "./lifecycleController";
import { recordingLogger } from "../test-helpers/recordingLogger";

const NETWORK = "A network error has occurred.";

// What the cloud client rejects with when it could not have a token: its own error, wrapping the
// refresh's failure.
const noCurrentUser = () =>
  Object.assign(new Error("No current user"), { name: "NoSignedUser", underlyingError: asCloudCallLimitFailure(networkFailure()) });

// What the cloud client rejects with when the request could not be sent or answered at all, well
// before the limit: its result record with the transport's error.
const unreachable = () => {
  const transport = Object.assign(new Error("Network error"), { name: "NetworkError" });
  return { data: {}, errors: [Object.assign(new Error("Network error"), { originalError: transport })] };
};

type Failing = "timed-out" | "dropped refresh" | "unreachable";

// Every operation from now on fails the given way.
function failAll(how: Failing) {
  setCloudCallLimit(20);
  setGraphqlClientFactory(() => ({
    graphql: () =>
      how === "timed-out" ? new Promise(() => {}) : Promise.reject(how === "unreachable" ? unreachable() : noCurrentUser()),
  }));
}

function hosting() {
  const hostStore = new HostStore({ api: hostApi, applySessionStart: () => {} });
  const controller = new LifecycleController({
    runGoLiveSequence,
    runResumeActiveSequence,
    audioPipeline: {
      lastConnect: null,
      isReady: false,
      connect: async () => false,
      disconnect: () => {},
      restartAudio: async () => false,
      setHostOwnershipActive: async () => {},
      setStartInFlight: async () => {},
      onTransportFailure: () => () => {},
      onTransportStateChange: () => () => {},
    },
    hostStore,
    sessionStore: { startHeartbeat: () => {}, stopHeartbeat: () => {}, api: connectionApi },
    ecsOrchestrator: { ensureWorkerReady: async () => "ready" },
    getConnectionId: () => "conn-1",
    fetchSessionInfo: (sessionId) => hostApi.fetchSessionInfo(sessionId),
    getAudioConfig: () => ({ language: "en", sampleRate: 48000, audioUrl: "https://audio.invalid" }),
    startCapture: async () => {},
    stopCapture: () => {},
    switchCaptureDevice: async () => false,
    logger: recordingLogger(),
  });
  return { controller, hostStore };
}

afterEach(() => {
  setGraphqlClientFactory();
  setCloudCallLimit();
});

describe("a step that failed at the time limit, through a dropped token refresh or on the network", () => {
  it.each<[string, Failing, (c: LifecycleController) => Promise<unknown>, string]>([
    ["Go live", "timed-out", (c) => c.goLive("s1"), `Start failed: ${NETWORK}`],
    ["Go live", "dropped refresh", (c) => c.goLive("s1"), `Start failed: ${NETWORK}`],
    ["Exit", "timed-out", (c) => c.exitSession(), `Exit unconfirmed; HOST ownership remains protected: ${NETWORK}`],
    ["Exit", "dropped refresh", (c) => c.exitSession(), `Exit unconfirmed; HOST ownership remains protected: ${NETWORK}`],
    ["End", "timed-out", (c) => c.endSession(), `End unconfirmed; HOST ownership remains protected: ${NETWORK}`],
    ["End", "dropped refresh", (c) => c.endSession(), `End unconfirmed; HOST ownership remains protected: ${NETWORK}`],
    ["Go live", "unreachable", (c) => c.goLive("s1"), `Start failed: ${NETWORK}`],
    ["Exit", "unreachable", (c) => c.exitSession(), `Exit unconfirmed; HOST ownership remains protected: ${NETWORK}`],
    ["End", "unreachable", (c) => c.endSession(), `End unconfirmed; HOST ownership remains protected: ${NETWORK}`],
  ])("%s (%s) shows the network failure text", async (step, how, operation, detail) => {
    const { controller, hostStore } = hosting();
    if (step !== "Go live") {
      // Hosting already: resumed while the service answered.
      setGraphqlClientFactory(() => ({ graphql: async () => ({ data: { getSessionInfo: null } }) }));
      await controller.resumeActiveSession("s1", "conn-1");
      expect(controller.hasHostOwnership).toBe(true);
    }
    failAll(how);
    await operation(controller);
    expect(controller.status.detail).toBe(detail);
    if (step === "Go live" && how !== "unreachable") expect(hostStore.error).toBe(NETWORK);
  });
});
