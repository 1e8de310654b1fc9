// @vitest-environment node
// The lifecycle's automatic audio retries, with a scripted pipeline and timers fired by hand.

import { describe, expect, it, vi } from "vitest";

import { AudioStreamError, type RestartAudioRequest } from "../audio/audioPipeline";
import { deferred } from "../test-helpers/deferred";
import { ManualTimers } from "../test-helpers/manualTimers";
import { recordingLogger } from "../test-helpers/recordingLogger";
import {
  AUDIO_RETRY_FIRST_MS,
  AUDIO_RETRY_MAX_MS,
  LifecycleController,
  runGoLiveSequence,
  runResumeActiveSequence,
} from "./lifecycleController";

const LOST = new AudioStreamError("RECONNECT_FAILED", "Audio connection lost", true);

function harness() {
  const timers = new ManualTimers();
  const failureHandlers = new Set<(error: AudioStreamError) => void>();
  // Each restart answers the next scripted outcome (false once they are used up).
  const restarts: (boolean | Promise<boolean>)[] = [];
  const pipeline = {
    lastConnect: null,
    connect: vi.fn(async () => true),
    disconnect: vi.fn(),
    restartAudio: vi.fn(async (_request: RestartAudioRequest) => restarts.shift() ?? false),
    setHostOwnershipActive: vi.fn(async () => {}),
    onTransportFailure: (handler: (error: AudioStreamError) => void) => {
      failureHandlers.add(handler);
      return () => failureHandlers.delete(handler);
    },
    onTransportStateChange: () => () => {},
  };
  const notices: string[] = [];
  const controller = new LifecycleController({
    runGoLiveSequence,
    runResumeActiveSequence,
    audioPipeline: pipeline,
    hostStore: {
      startSession: async (sessionId) => ({ sessionId }),
      exitSession: async () => true,
      endSession: async () => ({ sessionStatus: "TERMINATED" }),
    },
    sessionStore: {
      startHeartbeat: () => {},
      stopHeartbeat: () => {},
      api: { updateHostAudioStreamStatus: async () => null, getMyHostConnection: async () => null },
    },
    ecsOrchestrator: { ensureWorkerReady: async () => "ready" },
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
  return { controller, pipeline, timers, restarts, notices, fail, fireRetry };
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

  it.each([
    ["Stop", (c: LifecycleController) => c.stopRecording()],
    ["Exit", (c: LifecycleController) => c.exitSession()],
    ["End", (c: LifecycleController) => c.endSession()],
    ["a remote termination", (c: LifecycleController) => c.handleRemoteTermination()],
    ["a new go-live", (c: LifecycleController) => c.goLive("s1")],
  ])("%s ends the retries, also during an attempt, which then changes nothing", async (_name, operation) => {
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
    expect(h2.notices).toEqual(["lost s1"]);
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
