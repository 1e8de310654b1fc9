// @vitest-environment node
// The lifecycle's automatic audio retries, with a scripted pipeline and timers fired by hand.

import { describe, expect, it, vi } from "vitest";

import { AudioStreamError, type RestartAudioRequest } from "../audio/audioPipeline";
import { deferred } from "../test-helpers/deferred";
import { ManualTimers } from "../test-helpers/manualTimers";
import { recordingLogger } from "../test-helpers/recordingLogger";
import { NETWORK_FAILURE_TEXT } from "../services/cloud/cloudCallLimit";
import {
  AUDIO_RETRY_FIRST_MS,
  AUDIO_RETRY_MAX_MS,
  LifecycleController,
  runGoLiveSequence,
  runResumeActiveSequence,
} from "./lifecycleController";

const LOST = new AudioStreamError("RECONNECT_FAILED", "Audio connection lost", true);

// What the next go-live meets; each field is used once, then the default (a go-live that works).
interface Script {
  // The start answers null with this text and failure, as the hosting store reports one.
  start?: { error: string; failure: unknown };
  worker?: "ready" | "timed-out";
  connect?: boolean;
  // The stream is lost right after it was ready, before the attempt ends.
  lostAfterConnect?: boolean;
}

function harness() {
  const timers = new ManualTimers();
  const failureHandlers = new Set<(error: AudioStreamError) => void>();
  // Each restart answers the next scripted outcome (false once they are used up).
  const restarts: (boolean | Promise<boolean>)[] = [];
  let script: Script = {};
  const pipeline = {
    lastConnect: null,
    isReady: false,
    connect: vi.fn(async () => {
      pipeline.isReady = script.connect ?? true;
      if (pipeline.isReady && script.lostAfterConnect) {
        queueMicrotask(() => {
          pipeline.isReady = false;
          fail(new AudioStreamError("RECONNECT_FAILED", "Audio connection lost", true));
        });
      }
      return pipeline.isReady;
    }),
    disconnect: vi.fn(),
    restartAudio: vi.fn(async (_request: RestartAudioRequest) => restarts.shift() ?? false),
    setHostOwnershipActive: vi.fn(async () => {}),
    setStartInFlight: vi.fn(async () => {}),
    onTransportFailure: (handler: (error: AudioStreamError) => void) => {
      failureHandlers.add(handler);
      return () => failureHandlers.delete(handler);
    },
    onTransportStateChange: () => () => {},
  };
  const hostStore = {
    error: "",
    startFailure: null as unknown,
    startSession: async (sessionId: string) => {
      if (!script.start) return { sessionId };
      hostStore.error = script.start.error;
      hostStore.startFailure = script.start.failure;
      return null;
    },
    exitSession: async () => true,
    endSession: async () => ({ sessionStatus: "TERMINATED" }),
  };
  const notices: string[] = [];
  const controller = new LifecycleController({
    runGoLiveSequence,
    runResumeActiveSequence,
    audioPipeline: pipeline,
    hostStore,
    sessionStore: {
      startHeartbeat: () => {},
      stopHeartbeat: () => {},
      api: { updateHostAudioStreamStatus: async () => null, getMyHostConnection: async () => null },
    },
    ecsOrchestrator: { ensureWorkerReady: async () => script.worker ?? "ready" },
    getConnectionId: () => "conn-1",
    fetchSessionInfo: async () => ({ inputLanguage: "de", sessionStatus: "ACTIVE" }),
    getAudioConfig: () => ({ language: "en", sampleRate: 48000, audioUrl: "https://audio.invalid" }),
    startCapture: async () => {},
    stopCapture: vi.fn(),
    switchCaptureDevice: async () => false,
    audioNotices: {
      lost: (sessionId) => notices.push(`lost ${sessionId}`),
      restored: (sessionId) => notices.push(`restored ${sessionId}`),
    },
    timers,
    logger: recordingLogger(),
  });
  const fail = (error: AudioStreamError) => failureHandlers.forEach((handler) => handler(error));
  // Fires the pending retry and waits until it has an outcome: the next one is due, or none is.
  const fireRetry = async () => {
    const before = pipeline.restartAudio.mock.calls.length;
    timers.fireAll();
    await vi.waitFor(() => expect(pipeline.restartAudio.mock.calls.length).toBe(before + 1));
    await vi.waitFor(() => expect(controller.status.phase === "live" || timers.delays.length === 1 || !controller.retryingAudio).toBe(true));
  };
  const goLiveMeeting = (next: Script) => {
    script = next;
    return controller.goLive("s1").finally(() => (script = {}));
  };
  return { controller, pipeline, timers, restarts, notices, fail, fireRetry, goLiveMeeting };
}

async function lostWhileLive() {
  const h = harness();
  expect(await h.controller.goLive("s1")).toBe("live");
  h.fail(LOST);
  return h;
}

describe("automatic audio retries", () => {
  it("retry 10 s after the loss, then twice as long up to 60 s, and a success returns to live with one notice each way", async () => {
    const h = await lostWhileLive();
    expect(h.controller.status).toMatchObject({ phase: "audio-failed", detail: "Audio connection lost", busy: false });
    expect(h.controller.retryingAudio).toBe(true);
    expect(h.notices).toEqual(["lost s1"]);
    const waits: number[] = [];
    for (let attempt = 0; attempt < 5; attempt++) {
      waits.push(...h.timers.delays);
      await h.fireRetry();
      expect(h.controller.status).toMatchObject({ phase: "audio-failed", detail: "Audio retry failed", busy: false });
    }
    expect(waits).toEqual([AUDIO_RETRY_FIRST_MS, 20_000, 40_000, AUDIO_RETRY_MAX_MS, AUDIO_RETRY_MAX_MS]);
    expect(h.timers.delays).toEqual([AUDIO_RETRY_MAX_MS]);

    h.restarts.push(true);
    await h.fireRetry();
    expect(h.controller.status).toMatchObject({ phase: "live", detail: null, busy: false });
    expect(h.controller.retryingAudio).toBe(false);
    expect(h.timers.delays).toEqual([]);
    expect(h.notices).toEqual(["lost s1", "restored s1"]);
    expect(h.pipeline.restartAudio).toHaveBeenLastCalledWith(expect.objectContaining({ sessionId: "s1", connectionId: "conn-1", language: "de" }));

    // A later loss starts over from the first wait.
    h.fail(LOST);
    expect(h.timers.delays).toEqual([AUDIO_RETRY_FIRST_MS]);
    expect(h.notices).toEqual(["lost s1", "restored s1", "lost s1"]);
  });

  it.each([
    ["the service ending the stream", new AudioStreamError("SERVER_DISCONNECT", "Audio server disconnected")],
    ["a refused handshake", new AudioStreamError("RECONNECT_FAILED", "Audio connection lost")],
    ["an error of the service while reconnecting", new AudioStreamError("UNAUTHORIZED", "Unauthorized")],
  ])("%s is not retried", async (_name, error) => {
    const h = harness();
    await h.controller.goLive("s1");
    h.fail(error);
    expect(h.controller.status).toMatchObject({ phase: "audio-failed", detail: error.message });
    expect(h.timers.delays).toEqual([]);
    expect(h.controller.retryingAudio).toBe(false);
    expect(h.notices).toEqual([]);
  });

  // A go-live that succeeds ends them as any success does, with the notice that the audio is back.
  it.each([
    ["Stop", (c: LifecycleController) => c.stopRecording(), ["lost s1"]],
    ["Exit", (c: LifecycleController) => c.exitSession(), ["lost s1"]],
    ["End", (c: LifecycleController) => c.endSession(), ["lost s1"]],
    ["a remote termination", (c: LifecycleController) => c.handleRemoteTermination(), ["lost s1"]],
    ["a new go-live that succeeds", (c: LifecycleController) => c.goLive("s1"), ["lost s1", "restored s1"]],
  ])("%s ends the retries, also during an attempt, which then changes nothing", async (_name, operation, notices) => {
    const h = await lostWhileLive();
    await h.fireRetry(); // one attempt failed, the next is due
    await operation(h.controller);
    expect(h.timers.delays).toEqual([]);
    expect(h.controller.retryingAudio).toBe(false);
    const phase = h.controller.status.phase;

    const h2 = await lostWhileLive();
    const pending = deferred<boolean>();
    h2.restarts.push(pending.promise);
    h2.timers.fireAll();
    await vi.waitFor(() => expect(h2.pipeline.restartAudio).toHaveBeenCalledTimes(1));
    await operation(h2.controller);
    const settled = h2.controller.status.phase;
    pending.resolve(true);
    await new Promise((done) => setTimeout(done, 0));
    expect(h2.controller.status.phase).toBe(settled);
    expect(h2.timers.delays).toEqual([]);
    expect(h2.controller.retryingAudio).toBe(false);
    expect(h2.notices).toEqual(notices);
    expect(h.notices).toEqual(notices);
    expect(phase).not.toBe("audio-failed");
  });

  it("a Retry audio by hand that succeeds ends them with the notice; an automatic attempt keeps the controls usable", async () => {
    const h = await lostWhileLive();
    const pending = deferred<boolean>();
    h.restarts.push(pending.promise);
    h.timers.fireAll();
    await vi.waitFor(() => expect(h.pipeline.restartAudio).toHaveBeenCalledTimes(1));
    expect(h.controller.status).toMatchObject({ busy: false, detail: "Audio connection lost" });
    pending.resolve(false);
    await vi.waitFor(() => expect(h.timers.delays).toEqual([20_000]));

    h.restarts.push(true);
    expect(await h.controller.retryAudio()).toBe("live");
    expect(h.timers.delays).toEqual([]);
    expect(h.controller.retryingAudio).toBe(false);
    expect(h.notices).toEqual(["lost s1", "restored s1"]);
  });

  const unreachable = { errors: [{ message: "Network error", errorType: "NetworkError" }] };
  it.each<[string, Script, string]>([
    ["the audio endpoint still down", { connect: false }, "Audio connection failed"],
    ["no worker in time", { worker: "timed-out" }, "Worker timed out"],
    ["the stream lost before the attempt ended", { lostAfterConnect: true }, "Audio connection failed"],
    ["a start without an answer in time", { start: { error: NETWORK_FAILURE_TEXT, failure: null } }, `Start failed: ${NETWORK_FAILURE_TEXT}`],
    ["a start that could not reach the service", { start: { error: "Failed to start session", failure: unreachable } }, `Start failed: ${NETWORK_FAILURE_TEXT}`],
  ])("a go-live during the retries that meets %s fails, and the retries go on until the audio is back", async (_name, script, detail) => {
    const h = await lostWhileLive();
    await h.fireRetry();
    expect(h.timers.delays).toEqual([20_000]);

    expect(await h.goLiveMeeting(script)).toBe("audio-failed");
    expect(h.controller.status).toMatchObject({ phase: "audio-failed", detail, busy: false });
    expect(h.controller.retryingAudio).toBe(true);
    expect(h.timers.delays).toEqual([20_000]);
    expect(h.notices).toEqual(["lost s1"]);

    h.restarts.push(true);
    await h.fireRetry();
    expect(h.controller.status).toMatchObject({ phase: "live", detail: null });
    expect(h.notices).toEqual(["lost s1", "restored s1"]);
  });

  it("a go-live whose start the service refuses leaves the session hosted with its audio failed, and the retries go on", async () => {
    const h = await lostWhileLive();
    const refused = { errors: [{ message: "Session not found", errorType: "NotFound" }] };
    expect(await h.goLiveMeeting({ start: { error: "Failed to start session", failure: refused } })).toBe("audio-failed");
    expect(h.controller.status).toMatchObject({ phase: "audio-failed", detail: "Start failed: session API returned null", busy: false });
    expect([h.controller.hasHostOwnership, h.controller.retryingAudio, h.timers.delays]).toEqual([true, true, [AUDIO_RETRY_FIRST_MS]]);
    expect(h.pipeline.setHostOwnershipActive).not.toHaveBeenCalledWith(false);

    h.restarts.push(true);
    await h.fireRetry();
    expect(h.controller.status.phase).toBe("live");
    expect(h.notices).toEqual(["lost s1", "restored s1"]);
  });

  it("a first go-live whose stream is lost before it ends is not live, and starts no retries", async () => {
    const h = harness();
    expect(await h.goLiveMeeting({ lostAfterConnect: true })).toBe("audio-failed");
    expect(h.controller.status.detail).toBe("Audio connection failed");
    expect(h.pipeline.disconnect).toHaveBeenCalled();
    expect([h.controller.retryingAudio, h.timers.delays, h.notices]).toEqual([false, [], []]);
  });

  it("a Retry audio by hand during an automatic attempt shows it as busy and answers its outcome; a failure leaves them going", async () => {
    const h = await lostWhileLive();
    const pending = deferred<boolean>();
    h.restarts.push(pending.promise);
    h.timers.fireAll();
    await vi.waitFor(() => expect(h.pipeline.restartAudio).toHaveBeenCalledTimes(1));
    expect(h.controller.status.busy).toBe(false);

    const byHand = h.controller.retryAudio();
    expect(h.controller.status).toMatchObject({ busy: true, detail: null });
    expect(h.pipeline.restartAudio).toHaveBeenCalledTimes(1);
    pending.resolve(false);
    expect(await byHand).toBe("audio-failed");
    expect(h.controller.status).toMatchObject({ phase: "audio-failed", detail: "Audio retry failed", busy: false });
    await vi.waitFor(() => expect(h.timers.delays).toEqual([20_000]));

    // A failed Retry audio of its own leaves them going too.
    expect(await h.controller.retryAudio()).toBe("audio-failed");
    expect([h.controller.retryingAudio, h.timers.delays]).toEqual([true, [20_000]]);
  });
});

describe("how hosting ended", () => {
  it.each([
    ["Exit", (c: LifecycleController) => c.exitSession(), "Exit"],
    ["End", (c: LifecycleController) => c.endSession(), "End"],
    ["a remote termination", (c: LifecycleController) => c.handleRemoteTermination(), null],
  ])("%s ends in \"ended\", released by %s, until the next go-live", async (_name, operation, releasedBy) => {
    const h = harness();
    expect(await h.controller.goLive("s1")).toBe("live");
    await operation(h.controller);
    expect([h.controller.status.phase, h.controller.releasedBy]).toEqual(["ended", releasedBy]);
    expect(await h.controller.goLive("s1")).toBe("live");
    expect(h.controller.releasedBy).toBeNull();
  });
});
