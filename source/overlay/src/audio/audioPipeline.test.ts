// @vitest-environment node
// The pipeline with the real Socket.IO client against the stand-in's "/audio" endpoint.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { startStandIn, type StandIn } from "../../tests/service/index.mjs";
import { ManualTimers } from "../test-helpers/manualTimers";
import { handshakeTokenIds, latestStream, receivedBlocks, receivedMetadata } from "../test-helpers/standInAudio";
import { DEMO_HOST, eventually } from "../test-helpers/standInSession";
import { AudioPipeline, AudioStreamError, type AudioConnectParams, type AudioTransportState } from "./audioPipeline";
import { audioNamespaceUrl, audioSocketOptions, socketIoFactory, type AudioSocketFactory } from "./audioSocket";
import { QuitProtectionAggregate } from "./quitProtection";

let standIn: StandIn;
let pipelines: AudioPipeline[] = [];
// The id token every pipeline presents first, issued afresh for each test.
let firstToken: { idToken: string; tokenId: string };

beforeAll(async () => {
  standIn = await startStandIn();
});
afterAll(() => standIn.close());

beforeEach(async () => {
  standIn.control.reset();
  firstToken = await issueToken();
});

afterEach(() => {
  for (const pipeline of pipelines) pipeline.disconnect();
  pipelines = [];
});

const issueToken = () => standIn.control.issueIdToken({ email: DEMO_HOST.email });
const pause = (ms: number) => new Promise((done) => setTimeout(done, ms));

// The real factory with short reconnection delays, so a test does not wait seconds per attempt.
const quickFactory: AudioSocketFactory = (url, options) =>
  socketIoFactory(url, { ...options, reconnectionDelay: 20, reconnectionDelayMax: 40 });

function makePipeline(overrides: Partial<ConstructorParameters<typeof AudioPipeline>[0]> = {}) {
  const errors: AudioStreamError[] = [];
  const failures: AudioStreamError[] = [];
  const states: AudioTransportState[] = [];
  const tokens = [firstToken.idToken];
  const getIdToken = vi.fn(async () => tokens.shift() ?? firstToken.idToken);
  const pipeline = new AudioPipeline({
    socketFactory: quickFactory,
    getIdToken,
    onError: (error) => errors.push(error),
    aggregate: new QuitProtectionAggregate(),
    invoke: async () => null,
    ...overrides,
  });
  pipeline.onTransportFailure((error) => failures.push(error));
  pipeline.onTransportStateChange((state) => states.push(state));
  pipelines.push(pipeline);
  return { pipeline, errors, failures, states, tokens, getIdToken };
}

const params = (): AudioConnectParams => ({
  audioUrl: `${standIn.urls.audio}/`,
  sessionId: "s1",
  language: "de",
  connectionId: "c1",
  sampleRate: 48000,
});

const codes = (errors: AudioStreamError[]) => errors.map((error) => [error.code, error.message]);

describe("audio pipeline", () => {
  it("connects with the token, sends metadata and streams each block as one binary message", async () => {
    const { pipeline } = makePipeline();
    pipeline.sendChunk(new ArrayBuffer(16)); // before ready: dropped
    expect(await pipeline.connect(params())).toBe(true);
    expect(handshakeTokenIds(standIn)).toEqual([firstToken.tokenId]);
    expect(receivedMetadata(standIn)).toEqual([{ sessionId: "s1", language: "de", connectionId: "c1", sampleRate: 48000 }]);
    const block = new Int16Array(4096).fill(-2);
    pipeline.ingestWorkletMessage({ type: "audio-data", buffer: block.buffer, samples: 4096, level: 0.1 });
    pipeline.ingestWorkletMessage({ type: "audio-data", buffer: block.buffer, samples: 4096 }); // no level: ignored
    pipeline.ingestWorkletMessage({ type: "level", level: 0.1 });
    await eventually(() => receivedBlocks(standIn).length === 1);
    await pause(50);
    const blocks = receivedBlocks(standIn);
    expect(blocks).toHaveLength(1);
    expect(blocks[0].bytes.length).toBe(8192);
    expect(blocks[0].bytes.readInt16LE(0)).toBe(-2);
  });

  it.each([
    ["https://audio.example.invalid", "https://audio.example.invalid/audio"],
    ["https://audio.example.invalid/", "https://audio.example.invalid/audio"],
    ["https://audio.example.invalid/base/", "https://audio.example.invalid/base/audio"],
  ])("%s connects to %s", (audioUrl, expected) => {
    expect(audioNamespaceUrl(audioUrl)).toBe(expected);
  });

  it("opens a connection of its own over WebSocket only with the reconnection settings", () => {
    expect(audioSocketOptions).toEqual({
      transports: ["websocket"],
      upgrade: false,
      reconnection: true,
      reconnectionAttempts: 3,
      reconnectionDelay: 2000,
      reconnectionDelayMax: 6000,
      randomizationFactor: 0.5,
      timeout: 20000,
      autoConnect: true,
      path: "/socket.io/",
      forceNew: true,
    });
  });

  it("an audio-ready after the ready limit finds the attempt already answered false", async () => {
    standIn.control.withholdAudioReady({ count: 1 });
    const timers = new ManualTimers();
    const { pipeline, errors } = makePipeline({ timers });
    const result = pipeline.connect(params());
    await eventually(() => receivedMetadata(standIn).length === 1);
    const stream = latestStream(standIn);
    expect(timers.delays).toEqual([10000]);
    timers.fireAll(); // 10000 ms have passed
    expect(await result).toBe(false);
    expect(codes(errors)).toEqual([["TIMEOUT", "Connection timeout"]]);
    standIn.control.releaseAudioReady({ streamId: stream.id }); // at 10001 ms
    await pause(50);
    expect(pipeline.isReady).toBe(false);
    expect(pipeline.socket).toBeNull();
  });

  it("a drop reports reconnecting once, sends metadata again with a fresh token, then reports ready", async () => {
    const secondToken = await issueToken();
    const { pipeline, states, tokens, failures } = makePipeline();
    tokens.push(secondToken.idToken);
    expect(await pipeline.connect(params())).toBe(true);
    standIn.control.dropAudioTransport();
    await eventually(() => states.length === 2);
    expect(states).toEqual(["reconnecting", "ready"]);
    expect(handshakeTokenIds(standIn)).toEqual([firstToken.tokenId, secondToken.tokenId]);
    expect(receivedMetadata(standIn)).toHaveLength(2);
    expect(failures).toEqual([]);
    pipeline.sendChunk(new ArrayBuffer(8192));
    await eventually(() => receivedBlocks(standIn).length === 1);
    expect(receivedBlocks(standIn)[0].connection).toBe(2);
  });

  it("no token at a reconnection is the transport failure AUTH_REQUIRED", async () => {
    const { pipeline, failures, getIdToken } = makePipeline();
    expect(await pipeline.connect(params())).toBe(true);
    getIdToken.mockResolvedValue(null as unknown as string);
    standIn.control.dropAudioTransport();
    await eventually(() => failures.length === 1);
    expect(codes(failures)).toEqual([["AUTH_REQUIRED", "Not authenticated"]]);
    expect(failures[0].transient).toBe(true);
    expect(pipeline.socket).toBeNull();
  });

  it("a handshake refused while reconnecting is the transport failure RECONNECT_FAILED", async () => {
    const { pipeline, failures, states } = makePipeline();
    expect(await pipeline.connect(params())).toBe(true);
    standIn.control.refuseAudioHandshakes({ count: 10 }); // every further handshake
    standIn.control.dropAudioTransport();
    await eventually(() => failures.length === 1);
    expect(states).toEqual(["reconnecting"]);
    expect(codes(failures)).toEqual([["RECONNECT_FAILED", "Audio connection lost"]]);
    expect(failures[0].transient).toBe(false); // refused, not lost: never retried by itself
    expect(pipeline.isReady).toBe(false);
    expect(pipeline.socket).toBeNull();
  });

  it("attempts used up are the transport failure RECONNECT_FAILED", async () => {
    const { pipeline, failures, errors } = makePipeline();
    expect(await pipeline.connect(params())).toBe(true);
    await standIn.close();
    await eventually(() => failures.length === 1);
    expect(codes(failures)).toEqual([["RECONNECT_FAILED", "Audio connection lost"]]);
    expect(failures[0].transient).toBe(true);
    expect(errors.filter((error) => error.code !== "RECONNECT_FAILED").every((e) => e.code === "CONNECT_ERROR")).toBe(true);
    standIn = await startStandIn(); // for the tests after this one
  });

  it("a whole-service outage that outlasts the attempts is the transient failure RECONNECT_FAILED", async () => {
    const { pipeline, failures, states } = makePipeline();
    expect(await pipeline.connect(params())).toBe(true);
    standIn.control.serviceOutage({ seconds: 3 });
    await eventually(() => failures.length === 1);
    expect(states).toEqual(["reconnecting"]);
    expect(codes(failures)).toEqual([["RECONNECT_FAILED", "Audio connection lost"]]);
    expect(failures[0].transient).toBe(true);
  });

  it("the service ending the namespace is the transport failure SERVER_DISCONNECT", async () => {
    const { pipeline, failures } = makePipeline();
    expect(await pipeline.connect(params())).toBe(true);
    standIn.control.endAudioNamespace();
    await eventually(() => failures.length === 1);
    expect(codes(failures)).toEqual([["SERVER_DISCONNECT", "Audio server disconnected"]]);
    expect(failures[0].transient).toBe(false);
  });

  it("of two connects in a row the first answers false and its later events are ignored", async () => {
    standIn.control.withholdAudioReady({ count: 1 }); // the first stream's only
    const { pipeline, states } = makePipeline();
    const first = pipeline.connect(params());
    await eventually(() => receivedMetadata(standIn).length === 1);
    const firstStream = latestStream(standIn);
    const second = pipeline.connect({ ...params(), language: "fr" });
    expect(await first).toBe(false);
    expect(await second).toBe(true);
    standIn.control.releaseAudioReady({ streamId: firstStream.id });
    standIn.control.sendAudioError({ streamId: firstStream.id, event: "error", code: "X", message: "stale" });
    await pause(50);
    expect(pipeline.isReady).toBe(true);
    expect(states).toEqual([]);
    expect(receivedMetadata(standIn).at(-1)?.language).toBe("fr");
  });

  it("a refused first handshake answers false with the service's code", async () => {
    standIn.control.revokeTokens({ email: DEMO_HOST.email });
    const { pipeline, errors } = makePipeline();
    expect(await pipeline.connect(params())).toBe(false);
    expect(codes(errors)).toEqual([["UNAUTHORIZED", "Unauthorized"]]);
    await pause(100);
    expect(handshakeTokenIds(standIn)).toEqual([null]); // refused, and never retried
  });

  it("service errors: soniox-error while ready keeps streaming, error before ready ends the attempt", async () => {
    const { pipeline, errors } = makePipeline();
    expect(await pipeline.connect(params())).toBe(true);
    standIn.control.sendAudioError({ event: "soniox-error", code: "", message: "engine hiccup" });
    standIn.control.sendAudioError({ event: "error", payload: "not an object" });
    await eventually(() => errors.length === 2);
    expect(codes(errors)).toEqual([
      ["SONIOX_ERROR", "engine hiccup"],
      ["UNKNOWN", "UNKNOWN"],
    ]);
    expect(pipeline.isReady).toBe(true);

    standIn.control.withholdAudioReady({ count: 1 });
    const attempt = pipeline.connect(params());
    await eventually(() => receivedMetadata(standIn).length === 2);
    standIn.control.sendAudioError({ streamId: latestStream(standIn).id, event: "error", code: "QUOTA", message: "Over quota" });
    expect(await attempt).toBe(false);
    expect(codes(errors).at(-1)).toEqual(["QUOTA", "Over quota"]);
  });

  it("no token gives AUTH_REQUIRED; a failing token source or socket factory rejects", async () => {
    const none = makePipeline({ getIdToken: async () => null });
    expect(await none.pipeline.connect(params())).toBe(false);
    expect(codes(none.errors)).toEqual([["AUTH_REQUIRED", "Not authenticated"]]);
    const throwing = makePipeline({ getIdToken: () => Promise.reject(new Error("token store locked")) });
    await expect(throwing.pipeline.connect(params())).rejects.toThrow("token store locked");
    const factory = makePipeline({
      socketFactory: () => {
        throw new Error("no sockets here");
      },
    });
    await expect(factory.pipeline.connect(params())).rejects.toThrow("no sockets here");
  });

  it("restartAudio admits one run at a time and reconnects with the new language", async () => {
    const hostAudio = { updateHostAudioStreamStatus: vi.fn(async () => null) };
    const { pipeline } = makePipeline({ hostAudio });
    expect(await pipeline.restartAudio({ sessionId: "s1", connectionId: "c1", stopCapture() {}, startCapture() {} })).toBe(false);
    expect(await pipeline.connect(params())).toBe(true);
    const startCapture = vi.fn();
    const request = { sessionId: "s1", connectionId: "c1", language: "it", stopCapture: vi.fn(), startCapture };
    const first = pipeline.restartAudio(request);
    expect(await pipeline.restartAudio(request)).toBe(false);
    expect(await first).toBe(true);
    expect(receivedMetadata(standIn).at(-1)?.language).toBe("it");
    expect(pipeline.lastConnect?.language).toBe("it");
    expect(hostAudio.updateHostAudioStreamStatus).toHaveBeenCalledWith("s1", "c1", true);
    expect(startCapture).toHaveBeenCalledOnce();
    expect(pipeline.captureActive).toBe(true);
  });

  it("restartAudio whose stream is lost before it ends answers false without starting the microphone", async () => {
    const hostAudio = {
      // The audio endpoint goes down while the service is told the audio is active.
      updateHostAudioStreamStatus: vi.fn(async () => {
        standIn.control.serviceOutage({ seconds: 2 });
        await eventually(() => !pipeline.isReady);
      }),
    };
    const { pipeline } = makePipeline({ hostAudio });
    expect(await pipeline.connect(params())).toBe(true);
    const request = { sessionId: "s1", connectionId: "c1", stopCapture: vi.fn(), startCapture: vi.fn() };
    expect(await pipeline.restartAudio(request)).toBe(false);
    expect([request.startCapture.mock.calls.length, request.stopCapture.mock.calls.length]).toEqual([0, 1]);
    expect(pipeline.captureActive).toBe(false);
  });
});

describe("quit protection", () => {
  it("stays on while either of two sessions holds ownership and goes off with one command", async () => {
    const aggregate = new QuitProtectionAggregate();
    const invoke = vi.fn(async () => null);
    const deps = { socketFactory: quickFactory, getIdToken: async () => "t", aggregate, invoke };
    const a = new AudioPipeline(deps);
    const b = new AudioPipeline(deps);
    await a.setHostOwnershipActive(true);
    await b.setHostOwnershipActive(true);
    await b.setCaptureActive(true);
    await a.setHostOwnershipActive(false);
    await b.setCaptureActive(false);
    expect(invoke.mock.calls).toEqual([["set_quit_protection", { protected: true }]]);
    await b.setHostOwnershipActive(false);
    expect(invoke.mock.calls).toEqual([
      ["set_quit_protection", { protected: true }],
      ["set_quit_protection", { protected: false }],
    ]);
  });

  it("resends the page's values once even when unchanged, then only changes again", async () => {
    const aggregate = new QuitProtectionAggregate();
    const invoke = vi.fn(async () => null);
    await aggregate.resend(invoke);
    await aggregate.reconcile(invoke);
    const pipeline = new AudioPipeline({ socketFactory: quickFactory, getIdToken: async () => "t", aggregate, invoke });
    await pipeline.setHostOwnershipActive(true);
    await aggregate.resend(invoke);
    expect(invoke.mock.calls).toEqual([
      ["set_quit_protection", { protected: false }],
      ["set_quit_protection", { protected: true }],
      ["set_quit_protection", { protected: true }],
    ]);
  });

  // A page loaded again after its web process ended meets a session the ended page hosted: its
  // resend keeps protection on and the session named, a controller taking the session back keeps
  // it on without a gap, and letting go of one that nobody took back switches it off.
  it.each([
    ["taken back, then released", true],
    ["let go of", false],
  ])("a held session from the ended page is %s with protection on until then", async (_case, takenBack) => {
    const aggregate = new QuitProtectionAggregate();
    const invoke = vi.fn(async () => null);
    const held = { sessionId: "s1", connectionId: "c-old" };
    aggregate.seedHeld([held]);
    await aggregate.resend(invoke);
    expect(aggregate.seededSessions).toEqual([held]);
    if (takenBack) {
      const pipeline = new AudioPipeline({ socketFactory: quickFactory, getIdToken: async () => "t", aggregate, invoke });
      pipeline.noteHostedSession(held);
      await pipeline.setHostOwnershipActive(true);
      expect(aggregate.seededSessions).toEqual([]);
      pipeline.noteHostedSession(null);
      await pipeline.setHostOwnershipActive(false);
    } else {
      await aggregate.letGoOfHeld("s1", invoke);
    }
    expect(invoke.mock.calls).toEqual([
      ["set_quit_protection", { protected: true, hosted: [held] }],
      ["set_quit_protection", { protected: false }],
    ]);
  });

  it("says a start is in flight while either session has one unanswered, and only when that changes", async () => {
    const aggregate = new QuitProtectionAggregate();
    const invoke = vi.fn(async () => null);
    const deps = { socketFactory: quickFactory, getIdToken: async () => "t", aggregate, invoke };
    const a = new AudioPipeline(deps);
    const b = new AudioPipeline(deps);
    await a.setHostOwnershipActive(true, true);
    await b.setStartInFlight(true);
    await a.setStartInFlight(false);
    await a.setHostOwnershipActive(true);
    expect(invoke.mock.calls).toEqual([["set_quit_protection", { protected: true, startInFlight: true }]]);
    await b.setStartInFlight(false);
    // A start alone keeps protection on.
    await a.setHostOwnershipActive(false, true);
    await a.setHostOwnershipActive(false, false);
    expect(invoke.mock.calls).toEqual([
      ["set_quit_protection", { protected: true, startInFlight: true }],
      ["set_quit_protection", { protected: true }],
      ["set_quit_protection", { protected: true, startInFlight: true }],
      ["set_quit_protection", { protected: false }],
    ]);
    expect([aggregate.lastSentValue, aggregate.lastSentStartInFlight]).toEqual([false, false]);
  });

  it("a failed command reaches its caller, the queue goes on and the next change tries again", async () => {
    const aggregate = new QuitProtectionAggregate();
    const invoke = vi.fn(async () => null).mockRejectedValueOnce(new Error("bridge down"));
    const pipeline = new AudioPipeline({ socketFactory: quickFactory, getIdToken: async () => "t", aggregate, invoke });
    const failing = pipeline.setHostOwnershipActive(true);
    const retried = pipeline.setHostOwnershipActive(true);
    await expect(failing).rejects.toThrow("bridge down");
    await retried;
    expect(aggregate.lastSentValue).toBe(true);
    expect(invoke).toHaveBeenCalledTimes(2);
  });

  it("outside the native host nothing is called and the value counts as sent", async () => {
    const aggregate = new QuitProtectionAggregate();
    const pipeline = new AudioPipeline({ socketFactory: quickFactory, getIdToken: async () => "t", aggregate });
    await pipeline.setCaptureActive(true);
    expect(aggregate.lastSentValue).toBe(true);
  });
});
