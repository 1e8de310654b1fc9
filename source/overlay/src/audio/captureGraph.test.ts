import { describe, expect, it, vi } from "vitest";

import { appLogger } from "../services/appLogger";
import { FakeContext, fakeCapturePlatform as fakePlatform } from "../test-helpers/fakeCapture";
import { createCaptureGraph, STOPPED_BEFORE_START } from "./captureGraph";

const exact = (deviceId: string) => ({ audio: { deviceId: { exact: deviceId } } });

describe("capture graph", () => {
  it("opens the chosen microphone, forwards the worklet's messages and starts recording", async () => {
    const { platform, contexts, nodes, streams } = fakePlatform();
    const info = vi.spyOn(appLogger, "info");
    const graph = await createCaptureGraph(platform, { deviceId: "mic-1" });
    expect(graph.sampleRate).toBe(44100);
    expect(contexts[0].audioWorklet.addModule).toHaveBeenCalledWith("/assets/pcm-worklet-processor.js");
    const messages: unknown[] = [];
    await graph.start((message) => messages.push(message));
    expect(info).toHaveBeenCalledWith("captureGraph: start", { deviceId: "mic-1" });
    expect(streams[0].constraints).toEqual(exact("mic-1"));
    expect(contexts[0].sources[0].connectedTo).toBe(nodes[0]);
    expect(nodes[0].port.posted).toEqual([{ type: "start-recording" }]);
    nodes[0].port.fromWorklet({ type: "recording-started", sampleRate: 44100 });
    expect(messages).toEqual([{ type: "recording-started", sampleRate: 44100 }]);
  });

  it("falls back to any microphone when the chosen one cannot be opened", async () => {
    const { platform, streams } = fakePlatform({ refuse: (c) => typeof c.audio === "object" });
    const graph = await createCaptureGraph(platform, { deviceId: "gone" });
    await graph.start(() => {});
    expect(streams.map((stream) => stream.constraints)).toEqual([{ audio: true }]);
  });

  it("resumes a suspended context before recording", async () => {
    const { platform, contexts } = fakePlatform();
    const graph = await createCaptureGraph(platform, {});
    contexts[0].state = "suspended";
    await graph.start(() => {});
    expect(contexts[0].resume).toHaveBeenCalledOnce();
  });

  it("fails and logs when no microphone opens at all", async () => {
    const { platform } = fakePlatform({ refuse: () => true });
    const warn = vi.spyOn(appLogger, "warn");
    const graph = await createCaptureGraph(platform, {});
    await expect(graph.start(() => {})).rejects.toThrow("Requested device not found");
    expect(warn).toHaveBeenCalledWith("captureGraph: start failed", { deviceId: "default", error: "Requested device not found" });
  });

  it("a stop during start wins: the start fails and releases the stream it opened", async () => {
    const { platform, streams, contexts, nodes } = fakePlatform();
    const graph = await createCaptureGraph(platform, {});
    const started = graph.start(() => {});
    graph.stop();
    await expect(started).rejects.toThrow(STOPPED_BEFORE_START);
    expect(streams[0].stopped).toBe(true);
    expect(nodes).toHaveLength(0);
    expect(contexts[0].closed).toBe(true);
  });

  it("after a stop in the middle of a block nothing more reaches the page, and a second stop does nothing", async () => {
    const { platform, nodes, streams, contexts } = fakePlatform();
    const graph = await createCaptureGraph(platform, {});
    const messages: unknown[] = [];
    await graph.start((message) => messages.push(message));
    const port = nodes[0].port;
    const handler = port.onmessage;
    graph.stop();
    graph.stop();
    // The worklet answers the stop with its partial block and "recording-stopped".
    handler?.({ data: { type: "audio-data", buffer: new ArrayBuffer(2000), samples: 1000, level: 0.1 } } as MessageEvent);
    port.fromWorklet({ type: "recording-stopped" });
    expect(messages).toEqual([]);
    expect(port.posted).toEqual([{ type: "start-recording" }, { type: "stop-recording" }]);
    expect(nodes[0].disconnected).toBe(true);
    expect(contexts[0].sources[0].disconnected).toBe(true);
    expect(streams[0].stopped).toBe(true);
    expect(contexts[0].closed).toBe(true);
  });

  it("switching before start only remembers the device for start", async () => {
    const { platform, streams } = fakePlatform();
    const graph = await createCaptureGraph(platform, { deviceId: "a" });
    expect(await graph.switchDevice("b")).toBe(true);
    await graph.start(() => {});
    expect(streams[0].constraints).toEqual(exact("b"));
  });

  it("switching while running connects the new source before releasing the old one", async () => {
    const { platform, streams, contexts, nodes } = fakePlatform();
    const graph = await createCaptureGraph(platform, { deviceId: "a" });
    await graph.start(() => {});
    expect(await graph.switchDevice("b")).toBe(true);
    const [oldSource, newSource] = contexts[0].sources;
    expect(newSource.connectedTo).toBe(nodes[0]);
    expect(oldSource.disconnected).toBe(true);
    expect(streams[0].stopped).toBe(true);
    expect(streams[1].stopped).toBe(false);
    expect(await graph.switchDevice("")).toBe(true);
    expect(streams[2].constraints).toEqual({ audio: true });
  });

  it("only the latest switch takes effect, a failed switch keeps the stream, and a stopped graph refuses", async () => {
    const { platform, streams } = fakePlatform({ refuse: (c) => JSON.stringify(c).includes("broken") });
    const graph = await createCaptureGraph(platform, {});
    await graph.start(() => {});
    const first = graph.switchDevice("b");
    const second = graph.switchDevice("c");
    expect(await first).toBe(false);
    expect(await second).toBe(true);
    expect(streams[1].stopped).toBe(true);
    await expect(graph.switchDevice("broken")).rejects.toThrow("Requested device not found");
    expect(streams[2].stopped).toBe(false);
    graph.stop();
    expect(await graph.switchDevice("d")).toBe(false);
  });

  it("loads the worklet module once per context and forgets a failed load", async () => {
    const shared = new FakeContext();
    shared.audioWorklet.addModule.mockRejectedValueOnce(new Error("module failed"));
    const { platform } = fakePlatform();
    platform.createAudioContext = () => shared;
    await expect(createCaptureGraph(platform, {})).rejects.toThrow("module failed");
    await createCaptureGraph(platform, {});
    await createCaptureGraph(platform, {});
    expect(shared.audioWorklet.addModule).toHaveBeenCalledTimes(2);
  });
});
