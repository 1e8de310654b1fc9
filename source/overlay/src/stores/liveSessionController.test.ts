// @vitest-environment node
// Go-live with the real pipeline and Socket.IO client against the stand-in's "/audio" endpoint, a
// fake microphone, and stores and service calls as fakes.

import { observable, reaction, runInAction } from "mobx";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { startStandIn, type StandIn } from "../../tests/service/index.mjs";
import { socketIoFactory } from "../audio/audioSocket";
import { QuitProtectionAggregate } from "../audio/quitProtection";
import { deferred } from "../test-helpers/deferred";
import { fakeCapturePlatform } from "../test-helpers/fakeCapture";
import { recordingLogger } from "../test-helpers/recordingLogger";
import { latestStream, receivedBlocks, receivedMetadata } from "../test-helpers/standInAudio";
import { DEMO_HOST, eventually } from "../test-helpers/standInSession";
import {
  ANOTHER_SESSION_HOSTED,
  ENDED_BY_STATE_DETAIL,
  ENDED_REMOTELY_DETAIL,
  INFO_UNAVAILABLE_DETAIL,
  type LifecyclePhase,
} from "./lifecycleController";
import {
  controllersToLeave,
  getLiveSessionController,
  hostingControllers,
  sessionSettingsAudioHooks,
  type LiveSessionController,
  type LiveSessionControllers,
  type LiveSessionPorts,
} from "./liveSessionController";

let standIn: StandIn;
let controllers: LiveSessionControllers;
let idToken: string;

beforeAll(async () => {
  standIn = await startStandIn();
});
afterAll(() => standIn.close());

beforeEach(async () => {
  standIn.control.reset();
  ({ idToken } = await standIn.control.issueIdToken({ email: DEMO_HOST.email }));
  controllers = new Map();
});

afterEach(async () => {
  vi.useRealTimers();
  for (const controller of controllers.values()) await controller.stopRecording();
});

function harness(overrides: { platform?: ReturnType<typeof fakeCapturePlatform> } = {}) {
  const capture = overrides.platform ?? fakeCapturePlatform();
  const sessionStore = observable(
    {
      currentConnectionId: null as string | null,
      isSessionTerminated: false,
      isHeartbeatRejected: false,
      isDisplaced: false,
      startHeartbeat: vi.fn((_sessionId: string, connectionId: string) => {
        sessionStore.currentConnectionId = connectionId;
      }),
      stopHeartbeat: vi.fn(),
      api: {
        updateHostAudioStreamStatus: vi.fn(async () => null),
        getMyHostConnection: vi.fn(async (): Promise<{ hostConnectionId: string } | null> => null),
      },
    },
    { startHeartbeat: false, stopHeartbeat: false, api: false },
  );
  const liveSessionStore = observable({ sessionId: null as string | null, requiresTeardown: false, isSessionTerminated: false });
  const hostStore = {
    startSession: vi.fn(async (sessionId: string): Promise<unknown> => ({ sessionId })),
    exitSession: vi.fn(async () => true),
    endSession: vi.fn(async () => ({ sessionStatus: "TERMINATED", participantCount: 4, languagesUsed: ["de", "fr"] })),
  };
  const hostApi = {
    fetchSessionInfo: vi.fn(async (): Promise<{ inputLanguage?: string; sessionStatus?: string } | null> => ({
      inputLanguage: "de",
      sessionStatus: "ACTIVE",
    })),
    getEcsServiceStatus: vi.fn(async () => ({ runningCount: 1, desiredCount: 1, pendingCount: 0 })),
    requestEcsScaleUp: vi.fn(async () => null),
  };
  const invoke = vi.fn(async (_command: string, _args?: Record<string, unknown>): Promise<unknown> => null);
  const logger = recordingLogger();
  let connectionCount = 0;
  const ports: LiveSessionPorts = {
    hostStore,
    sessionStore,
    liveSessionStore,
    hostApi,
    connectionApi: { updateHostAudioStreamStatus: vi.fn(async () => null) },
    getIdToken: async () => idToken,
    getConnectionId: () => `conn-${++connectionCount}`,
    currentAudioUrl: () => standIn.urls.audio,
    socketFactory: socketIoFactory,
    capturePlatform: capture.platform,
    readMicrophone: () => "mic-1",
    aggregate: new QuitProtectionAggregate(),
    invoke,
    logger,
  };
  const controller = (sessionId: string) => getLiveSessionController(sessionId, controllers, ports);
  const protectionCalls = () => invoke.mock.calls.filter(([command]) => command === "set_quit_protection").map(([, args]) => args);
  // The native flag's changes; a call that only clears the start mark repeats the flag.
  const protection = () =>
    protectionCalls()
      .map((args) => args?.protected)
      .filter((value, index, all) => index === 0 || value !== all[index - 1]);
  const startMarks = () => protectionCalls().map((args) => args?.startInFlight === true);
  return { ports, capture, sessionStore, liveSessionStore, hostStore, hostApi, invoke, logger, controller, protection, protectionCalls, startMarks };
}

function recordPhases(get: () => LifecyclePhase): LifecyclePhase[] {
  const phases: LifecyclePhase[] = [];
  reaction(get, (phase) => phases.push(phase));
  return phases;
}

const block = () => ({ type: "audio-data", buffer: new Int16Array(4096).fill(7).buffer, samples: 4096, level: 0.2 });

describe("going live", () => {
  it("runs the steps in order, streams the microphone and turns quit protection on", async () => {
    const h = harness();
    const live = h.controller("s1");
    const phases = recordPhases(() => live.status.phase);
    expect(await live.goLive("s1")).toBe("live");
    expect(phases).toEqual(["starting", "worker-starting", "connecting-audio", "live"]);
    expect(live.status).toEqual({ phase: "live", sessionId: "s1", detail: null, busy: false, reconnecting: false });
    expect(h.hostStore.startSession).toHaveBeenCalledWith("s1", "conn-1");
    expect(h.sessionStore.startHeartbeat).toHaveBeenCalledWith("s1", "conn-1", "HOST");
    expect(h.sessionStore.api.updateHostAudioStreamStatus).toHaveBeenCalledWith("s1", "conn-1", true);
    expect(receivedMetadata(standIn)).toEqual([{ sessionId: "s1", language: "de", connectionId: "conn-1", sampleRate: 44100 }]);
    expect(h.capture.streams[0].constraints).toEqual({ audio: { deviceId: { exact: "mic-1" } } });
    expect(h.protection()).toEqual([true]);
    expect(live.hasHostOwnership).toBe(true);
    expect(hostingControllers(controllers)).toEqual([live]);

    h.capture.nodes[0].port.fromWorklet(block());
    await eventually(() => receivedBlocks(standIn).length === 1);
    expect(receivedBlocks(standIn)[0].bytes.length).toBe(8192);
    expect(h.logger.has("info", "goLive: sequence result (sessionId=s1 result=live)")).toBe(true);
  });

  it("one session per computer: a second session is refused without a service call", async () => {
    const h = harness();
    await h.controller("a").goLive("a");
    expect(await h.controller("b").goLive("b")).toBe("idle");
    expect(h.controller("b").status).toMatchObject({ phase: "idle", sessionId: "b", detail: ANOTHER_SESSION_HOSTED, busy: false });
    expect(await h.controller("b").resumeActiveSession("b", "c9")).toBe("idle");
    expect(h.hostStore.startSession).toHaveBeenCalledOnce();
    expect(h.hostApi.fetchSessionInfo).toHaveBeenCalledTimes(2); // a's preparation and a's sequence
  });

  it.each([
    ["no answer", async () => null, "Start failed: session API returned null"],
    ["a failure", () => Promise.reject(new Error("Session is not scheduled")), "Start failed: Session is not scheduled"],
  ])("a start call with %s ends idle without heartbeat, and protection goes with the attempt", async (_case, answer, detail) => {
    const h = harness();
    h.hostStore.startSession.mockImplementation(answer);
    expect(await h.controller("s1").goLive("s1")).toBe("idle");
    expect(h.controller("s1").status.detail).toBe(detail);
    expect(h.sessionStore.startHeartbeat).not.toHaveBeenCalled();
    expect(h.protection()).toEqual([true, false]);
    expect(h.controller("s1").hasHostOwnership).toBe(false);
    expect(controllersToLeave(controllers)).toEqual([]);
  });

  it("missing session info goes live with the cached-state detail", async () => {
    const h = harness();
    h.hostApi.fetchSessionInfo.mockResolvedValue(null);
    expect(await h.controller("s1").goLive("s1")).toBe("live");
    expect(h.controller("s1").status.detail).toBe(INFO_UNAVAILABLE_DETAIL);
    expect(receivedMetadata(standIn)[0].language).toBe("en");
  });

  it.each([
    ["the microphone cannot be opened", "Requested device not found"],
    ["the token source fails", "token store locked"],
  ])("%s: audio-failed with its message, ownership and protection stay", async (what, message) => {
    const platform = fakeCapturePlatform({ refuse: () => what.includes("microphone") });
    const h = harness({ platform });
    if (what.includes("token")) h.ports.getIdToken = () => Promise.reject(new Error(message));
    expect(await h.controller("s1").goLive("s1")).toBe("audio-failed");
    expect(h.controller("s1").status.detail).toBe(message);
    expect(h.controller("s1").hasHostOwnership).toBe(true);
    expect(h.protection()).toEqual([true]);
  });

  it("a stream that never becomes ready is audio-failed with Audio connection failed", async () => {
    const h = harness();
    standIn.control.refuseAudioHandshakes({ count: 10 }); // every handshake
    expect(await h.controller("s1").goLive("s1")).toBe("audio-failed");
    expect(h.controller("s1").status.detail).toBe("Audio connection failed");
  });

  it("a worker that never runs: worker-starting for 180000 ms, then Worker timed out, heartbeat and protection stay", async () => {
    vi.useFakeTimers();
    const h = harness();
    h.hostApi.getEcsServiceStatus.mockResolvedValue({ runningCount: 0, desiredCount: 1, pendingCount: 1 });
    const result = h.controller("s1").goLive("s1");
    await vi.advanceTimersByTimeAsync(179999);
    expect(h.controller("s1").status.phase).toBe("worker-starting");
    await vi.advanceTimersByTimeAsync(1);
    expect(await result).toBe("audio-failed");
    expect(h.controller("s1").status.detail).toBe("Worker timed out");
    expect(h.sessionStore.stopHeartbeat).not.toHaveBeenCalled();
    expect(h.protection()).toEqual([true]);
  });

  it("an end during worker-starting wins; the abandoned attempt leaves the status alone", async () => {
    const h = harness();
    const worker = deferred<{ runningCount: number; desiredCount: number; pendingCount: number }>();
    h.hostApi.getEcsServiceStatus.mockReturnValueOnce(worker.promise);
    const live = h.controller("s1");
    const attempt = live.goLive("s1");
    await eventually(() => live.status.phase === "worker-starting");
    await live.endSession();
    expect(live.status).toMatchObject({ phase: "ended", detail: null, busy: false });
    worker.resolve({ runningCount: 1, desiredCount: 1, pendingCount: 0 });
    expect(await attempt).toBe("ended");
    expect(h.logger.has("info", "goLive: sequence result (sessionId=s1 result=cancelled)")).toBe(true);
    expect(receivedMetadata(standIn)).toEqual([]);
    expect(h.protection()).toEqual([true, false]);
  });

  it.each([
    ["a stop", true],
    ["a newer go-live", false],
  ])("a start answered after %s: hosting is left at the service only when nothing here holds it", async (cancel, exits) => {
    const h = harness();
    const start = deferred<unknown>();
    h.hostStore.startSession.mockReturnValueOnce(start.promise);
    const live = h.controller("s1");
    const attempt = live.goLive("s1");
    await eventually(() => h.hostStore.startSession.mock.calls.length === 1);
    if (cancel === "a stop") await live.stopRecording();
    else expect(await live.goLive("s1")).toBe("live");
    start.resolve({ sessionId: "s1" });
    await attempt;
    expect(h.logger.has("info", "goLive: sequence result (sessionId=s1 result=cancelled)")).toBe(true);
    const exitLine = "goLive: start answered after the attempt was cancelled; exiting hosting (sessionId=s1 connectionId=conn-1)";
    expect(h.logger.has("info", exitLine)).toBe(exits);
    if (exits) {
      expect(h.hostStore.exitSession).toHaveBeenCalledExactlyOnceWith("s1", "conn-1");
      expect(live.hasHostOwnership).toBe(false);
      expect(h.sessionStore.startHeartbeat).not.toHaveBeenCalled();
      expect(h.protection()).toEqual([true, false]);
      expect(live.status).toMatchObject({ phase: "idle", busy: false });
    } else {
      expect(h.hostStore.exitSession).not.toHaveBeenCalled();
      expect(live.hasHostOwnership).toBe(true);
      expect(live.status.phase).toBe("live");
    }
  });

  it("a start refused after a stop claimed nothing: no exit is sent and protection goes off", async () => {
    const h = harness();
    const start = deferred<unknown>();
    h.hostStore.startSession.mockReturnValueOnce(start.promise);
    const live = h.controller("s1");
    const attempt = live.goLive("s1");
    await eventually(() => h.hostStore.startSession.mock.calls.length === 1);
    await live.stopRecording();
    start.resolve(null);
    await attempt;
    expect(h.hostStore.exitSession).not.toHaveBeenCalled();
    expect([live.status.phase, live.hasHostOwnership, live.startingLive]).toEqual(["idle", false, false]);
    expect(h.protection()).toEqual([true, false]);
  });

  // From the press the session is being taken live: protection is on before the start call goes
  // out, and a leave during the call waits for its answer, then releases what it claimed.
  it.each([
    ["Exit", "answers", (c: LiveSessionController) => c.exitSession(), { exits: 1, ends: 0, phase: "ended" }],
    ["End", "answers", (c: LiveSessionController) => c.endSession(), { exits: 0, ends: 1, phase: "ended" }],
    ["Exit", "is refused", (c: LiveSessionController) => c.exitSession(), { exits: 0, ends: 0, phase: "idle" }],
    ["End", "fails", (c: LiveSessionController) => c.endSession(), { exits: 0, ends: 0, phase: "idle" }],
  ])("%s while the start call is held, which then %s: released after it, protection off", async (_op, answer, leave, expected) => {
    const h = harness();
    const start = deferred<unknown>();
    h.hostStore.startSession.mockReturnValueOnce(start.promise);
    const live = h.controller("s1");
    const attempt = live.goLive("s1");
    await eventually(() => h.hostStore.startSession.mock.calls.length === 1);
    expect(h.protection()).toEqual([true]);
    expect(h.startMarks()).toEqual([true]);
    expect([live.status.phase, live.hasHostOwnership, live.startingLive]).toEqual(["starting", false, true]);
    expect(controllersToLeave(controllers)).toEqual([live]);

    let left = false;
    const leaving = leave(live).then(() => (left = true));
    await new Promise((done) => setTimeout(done, 0));
    expect(left).toBe(false);
    expect(h.hostStore.exitSession).not.toHaveBeenCalled();
    expect(h.hostStore.endSession).not.toHaveBeenCalled();

    if (answer === "answers") start.resolve({ sessionId: "s1" });
    else if (answer === "is refused") start.resolve(null);
    else start.reject(new Error("Session is not scheduled"));
    await leaving;
    await attempt;
    expect(h.hostStore.exitSession.mock.calls).toEqual(expected.exits ? [["s1", "conn-1"]] : []);
    expect(h.hostStore.endSession.mock.calls).toEqual(expected.ends ? [["s1", "conn-1"]] : []);
    expect(live.status).toMatchObject({ phase: expected.phase, busy: false });
    expect([live.hasHostOwnership, live.startingLive]).toEqual([false, false]);
    expect(h.protection()).toEqual([true, false]);
    // The mark goes off once the start has settled: alone when it claimed the host, with
    // protection when it claimed nothing.
    expect(h.startMarks()).toEqual(answer === "answers" ? [true, false, false] : [true, false]);
    expect(h.sessionStore.startHeartbeat).not.toHaveBeenCalled();
    expect(receivedMetadata(standIn)).toEqual([]);
    expect(controllersToLeave(controllers)).toEqual([]);
  });

  // With HOST ownership held already (stopped, then Go live again), a leave during the new start
  // still waits for its answer and releases the held session after it; protection stays on
  // until that release has settled, and the late answer changes nothing afterwards.
  it.each([
    ["Exit", "answers", (c: LiveSessionController) => c.exitSession(), { exits: 1, ends: 0 }],
    ["Exit", "is refused", (c: LiveSessionController) => c.exitSession(), { exits: 1, ends: 0 }],
    ["End", "answers", (c: LiveSessionController) => c.endSession(), { exits: 0, ends: 1 }],
    ["End", "fails", (c: LiveSessionController) => c.endSession(), { exits: 0, ends: 1 }],
  ])("%s while hosting and a new start is held, which then %s: released once it has answered", async (_op, answer, leave, expected) => {
    const h = harness();
    const live = h.controller("s1");
    expect(await live.goLive("s1")).toBe("live");
    await live.stopRecording();
    const start = deferred<unknown>();
    h.hostStore.startSession.mockReturnValueOnce(start.promise);
    const attempt = live.goLive("s1");
    await eventually(() => h.hostStore.startSession.mock.calls.length === 2);
    expect([live.hasHostOwnership, live.startingLive]).toEqual([true, true]);

    let left = false;
    const leaving = leave(live).then(() => (left = true));
    await new Promise((done) => setTimeout(done, 0));
    expect(left).toBe(false);
    expect(h.hostStore.exitSession).not.toHaveBeenCalled();
    expect(h.hostStore.endSession).not.toHaveBeenCalled();
    expect(live.status.phase).toBe("ending");
    expect(h.protection()).toEqual([true]);

    if (answer === "answers") start.resolve({ sessionId: "s1" });
    else if (answer === "is refused") start.resolve(null);
    else start.reject(new Error("Session is not scheduled"));
    await leaving;
    await attempt;
    expect(h.hostStore.exitSession.mock.calls).toEqual(expected.exits ? [["s1", "conn-1"]] : []);
    expect(h.hostStore.endSession.mock.calls).toEqual(expected.ends ? [["s1", "conn-1"]] : []);
    expect(live.status).toMatchObject({ phase: "ended", busy: false });
    expect([live.hasHostOwnership, live.startingLive]).toEqual([false, false]);
    expect(h.protection()).toEqual([true, false]);
    expect(h.protectionCalls().at(-1)).toEqual({ protected: false });
    expect(controllersToLeave(controllers)).toEqual([]);
  });

  it("the sessions held are named to the native side with their connection while protected", async () => {
    const h = harness();
    const live = h.controller("s1");
    await live.goLive("s1");
    expect(h.protectionCalls().at(-1)).toEqual({ protected: true, hosted: [{ sessionId: "s1", connectionId: "conn-1" }] });
    await live.exitSession();
    expect(h.protectionCalls().at(-1)).toEqual({ protected: false });
  });

  it("a take-down while the microphone opens closes it and the step fails", async () => {
    const gate = deferred<void>();
    let gated = false;
    let requested = false;
    const platform = fakeCapturePlatform({
      gate: () => {
        requested = gated;
        return gated ? gate.promise : Promise.resolve();
      },
    });
    const h = harness({ platform });
    const live = h.controller("s1");
    gated = true;
    const attempt = live.goLive("s1");
    await eventually(() => requested);
    await live.exitSession();
    gate.resolve();
    await attempt;
    await eventually(() => platform.streams.length === 1);
    expect(platform.streams.every((stream) => stream.stopped)).toBe(true);
    expect(live.status.phase).toBe("ended");
    expect(platform.contexts.every((context) => context.closed)).toBe(true);
  });
});

describe("resuming", () => {
  it("holds ownership from the first moment, uses the given connection and makes no start call", async () => {
    const h = harness();
    const live = h.controller("s1");
    const owned: boolean[] = [];
    reaction(() => live.status.phase, (phase) => phase === "starting" && owned.push(live.hasHostOwnership));
    expect(await live.resumeActiveSession("s1", "c-claimed")).toBe("live");
    expect(owned).toEqual([true]);
    expect(h.hostStore.startSession).not.toHaveBeenCalled();
    expect(h.sessionStore.startHeartbeat).toHaveBeenCalledWith("s1", "c-claimed", "HOST");
    expect(receivedMetadata(standIn)[0].connectionId).toBe("c-claimed");
    expect(h.logger.has("info", "resumeActiveSession: starting (sessionId=s1 connectionId=c-claimed)")).toBe(true);
  });

  it("every failure of a resume is audio-failed", async () => {
    const h = harness();
    h.hostApi.getEcsServiceStatus.mockRejectedValue(new Error("status unavailable"));
    expect(await h.controller("s1").resumeActiveSession("s1")).toBe("audio-failed");
    expect(h.controller("s1").status.detail).toBe("status unavailable");
    expect(h.controller("s1").hasHostOwnership).toBe(true);
  });
});

describe("reconnecting while live", () => {
  it("shows reconnecting during a drop and clears it when the stream is ready again", async () => {
    const h = harness();
    h.ports.socketFactory = (url, options) => socketIoFactory(url, { ...options, reconnectionDelay: 20, reconnectionDelayMax: 40 });
    const live = h.controller("s1");
    await live.goLive("s1");
    const seen: boolean[] = [];
    reaction(() => live.status.reconnecting, (value) => seen.push(value));
    standIn.control.dropAudioTransport();
    await eventually(() => seen.length === 2);
    expect(seen).toEqual([true, false]);
    expect(live.status.phase).toBe("live");
    expect(h.logger.has("info", "audio transport state while live (sessionId=s1 state=reconnecting)")).toBe(true);
  });
});

describe("taking down", () => {
  it("stopRecording keeps ownership; retryAudio reconnects with the current language", async () => {
    const h = harness();
    const live = h.controller("s1");
    await live.goLive("s1");
    await live.stopRecording();
    expect(live.status).toMatchObject({ phase: "idle", detail: null, busy: false });
    expect(h.sessionStore.api.updateHostAudioStreamStatus).toHaveBeenLastCalledWith("s1", "conn-1", false);
    expect(h.capture.streams[0].stopped).toBe(true);
    expect(live.hasHostOwnership).toBe(true);
    h.hostApi.fetchSessionInfo.mockResolvedValue({ inputLanguage: "ja", sessionStatus: "ACTIVE" });
    const first = live.retryAudio();
    expect(await live.retryAudio()).toBe("idle"); // a second retry at once answers the current phase
    expect(await first).toBe("live");
    expect(receivedMetadata(standIn).at(-1)).toMatchObject({ language: "ja", connectionId: "conn-1" });
    expect(h.ports.connectionApi.updateHostAudioStreamStatus).toHaveBeenCalledWith("s1", "conn-1", true);
    expect(h.capture.streams.at(-1)?.stopped).toBe(false);
  });

  it("exit unconfirmed while the service still names this connection; retryRelease repeats it", async () => {
    const h = harness();
    const live = h.controller("s1");
    await live.goLive("s1");
    h.sessionStore.api.getMyHostConnection.mockResolvedValueOnce({ hostConnectionId: "conn-1" });
    await live.exitSession();
    expect(live.status).toMatchObject({ phase: "release-unconfirmed", detail: "Exit unconfirmed; HOST ownership remains protected" });
    expect(live.hasHostOwnership).toBe(true);
    expect(h.capture.streams[0].stopped).toBe(true);
    h.sessionStore.api.getMyHostConnection.mockRejectedValueOnce(new Error("lookup failed"));
    await live.retryRelease();
    expect(live.status.detail).toBe("Exit unconfirmed; HOST ownership remains protected: lookup failed");
    await live.retryRelease();
    expect(live.status).toMatchObject({ phase: "ended", busy: false });
    expect(live.hasHostOwnership).toBe(false);
    expect(h.sessionStore.stopHeartbeat).toHaveBeenCalled();
    expect(h.protection()).toEqual([true, false]);
  });

  it("an end the state confirms returns the end call's summary", async () => {
    const h = harness();
    const live = h.controller("s1");
    await live.goLive("s1");
    h.hostStore.endSession.mockResolvedValueOnce({ sessionStatus: "ENDING", participantCount: 9, languagesUsed: ["es"] });
    h.hostApi.fetchSessionInfo.mockResolvedValueOnce({ sessionStatus: "TERMINATED" });
    expect(await live.endSession()).toEqual({ participantCount: 9, languagesUsed: ["es"] });
    expect(live.status).toMatchObject({ phase: "ended", detail: ENDED_BY_STATE_DETAIL });
  });

  it("quit protection that cannot be released gives the protection-error detail", async () => {
    const h = harness();
    const live = h.controller("s1");
    await live.goLive("s1");
    h.invoke.mockRejectedValue(new Error("bridge down"));
    expect(await live.endSession()).toBeNull();
    expect(live.status).toMatchObject({
      phase: "ended",
      detail: "End completed, but local quit protection could not be released: bridge down",
    });
    expect(live.hasHostOwnership).toBe(false);
  });

  it("operations without ownership answer the no-ownership outcome", async () => {
    const h = harness();
    const live = h.controller("s1");
    await live.exitSession();
    expect(live.status.detail).toBe("No HOST ownership to exit");
    expect(await live.endSession()).toBeNull();
    expect(live.status.detail).toBe("No HOST ownership to end");
    expect(await live.retryAudio()).toBe("idle");
    expect(live.status.detail).toBe("No session to retry");
    expect(await live.switchInputDevice("mic-2")).toBe("not-live");
    expect(h.hostStore.exitSession).not.toHaveBeenCalled();
  });

  it("a transport failure while live stops the microphone: audio-failed with the error's message", async () => {
    const h = harness();
    const live = h.controller("s1");
    await live.goLive("s1");
    standIn.control.endAudioNamespace();
    await eventually(() => live.status.phase === "audio-failed");
    expect(live.status.detail).toBe("Audio server disconnected");
    expect(h.capture.streams[0].stopped).toBe(true);
    expect(live.hasHostOwnership).toBe(true);
    expect(await live.switchInputDevice("mic-2")).toBe("not-live");
  });

  it("a live device switch moves the capture; a microphone that cannot open keeps the current one", async () => {
    const platform = fakeCapturePlatform({ refuse: (c) => JSON.stringify(c).includes("broken") });
    const h = harness({ platform });
    const live = h.controller("s1");
    await live.goLive("s1");
    expect(await live.switchInputDevice("mic-2")).toBe("switched");
    expect(await live.switchInputDevice("broken")).toBe("failed");
    expect(platform.streams.map((stream) => stream.stopped)).toEqual([true, false]);
  });
});

describe("remote termination", () => {
  type Flip = (h: ReturnType<typeof harness>) => void;
  const rows: [string, Flip][] = [
    ["the heartbeat reports the session terminated", (h) => (h.sessionStore.isSessionTerminated = true)],
    ["the heartbeat is rejected", (h) => (h.sessionStore.isHeartbeatRejected = true)],
    ["a DISCONNECT_REQUEST displaces this host while another session is shown", (h) => {
      h.liveSessionStore.sessionId = "other";
      h.sessionStore.isDisplaced = true;
    }],
    ["the live session store needs teardown", (h) => {
      h.liveSessionStore.sessionId = "s1";
      h.liveSessionStore.requiresTeardown = true;
    }],
    ["the live session store reports the session terminated", (h) => {
      h.liveSessionStore.sessionId = "s1";
      h.liveSessionStore.isSessionTerminated = true;
    }],
  ];

  it.each(rows)("%s: capture and socket close, ownership goes", async (_case, flip) => {
    const h = harness();
    const live = h.controller("s1");
    await live.goLive("s1");
    const stream = latestStream(standIn);
    runInAction(() => flip(h));
    await eventually(() => live.status.phase === "ended");
    expect(live.status.detail).toBe(ENDED_REMOTELY_DETAIL);
    expect(h.capture.streams[0].stopped).toBe(true);
    await eventually(() => Boolean(standIn.control.audioStreams().find((entry) => entry.id === stream.id)?.disconnectReason));
    expect(live.hasHostOwnership).toBe(false);
    expect(h.hostStore.exitSession).not.toHaveBeenCalled();
    expect(h.protection()).toEqual([true, false]);
  });

  it("flags of another session or another connection leave the live session alone", async () => {
    const h = harness();
    const live = h.controller("s1");
    await live.goLive("s1");
    runInAction(() => {
      h.liveSessionStore.sessionId = "other";
      h.liveSessionStore.isSessionTerminated = true;
      h.sessionStore.currentConnectionId = "someone-else";
      h.sessionStore.isDisplaced = true;
    });
    await new Promise((done) => setTimeout(done, 50));
    expect(live.status.phase).toBe("live");
  });
});

describe("session-setting hooks", () => {
  it("report recording, stop the audio and restart it", async () => {
    const h = harness();
    const hooks = sessionSettingsAudioHooks(h.controller);
    await h.controller("s1").goLive("s1");
    expect(hooks.wasRecording("s1")).toBe(true);
    await hooks.stopAudio("s1");
    expect(hooks.wasRecording("s1")).toBe(false);
    expect(await hooks.restartAudio("s1")).toBe(true);
    expect(hooks.wasRecording("s1")).toBe(true);
  });
});
