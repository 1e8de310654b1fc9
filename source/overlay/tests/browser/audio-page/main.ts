// A page of the application's capture graph, worklet and pipeline, for the browser tests: it
// streams the fake microphone to the "/audio" endpoint of the given service.

import { AudioPipeline } from "../../../src/audio/audioPipeline";
import { socketIoFactory } from "../../../src/audio/audioSocket";
import { browserCapturePlatform, createCaptureGraph, type CaptureGraph } from "../../../src/audio/captureGraph";
import { QuitProtectionAggregate } from "../../../src/audio/quitProtection";
import { parseWorkletMessage } from "../../../src/audio/workletEvents";

let graph: CaptureGraph | null = null;
let pipeline: AudioPipeline | null = null;
const seen = { chunks: 0, started: 0 };

async function start(token: string, audioUrl: string, sessionId: string): Promise<{ connected: boolean; sampleRate: number }> {
  graph = await createCaptureGraph(browserCapturePlatform, { deviceId: null });
  pipeline = new AudioPipeline({
    socketFactory: socketIoFactory,
    getIdToken: async () => token,
    aggregate: new QuitProtectionAggregate(),
  });
  const connected = await pipeline.connect({
    audioUrl,
    sessionId,
    language: "en",
    connectionId: "c-browser",
    sampleRate: graph.sampleRate,
  });
  const active = pipeline;
  await graph.start((message) => {
    const event = parseWorkletMessage(message);
    if (event?.kind === "chunk") seen.chunks++;
    if (event?.kind === "started") seen.started++;
    active.ingestWorkletMessage(message);
  });
  return { connected, sampleRate: graph.sampleRate };
}

function stop(): typeof seen {
  graph?.stop();
  pipeline?.disconnect();
  return { ...seen };
}

Object.assign(window, { __audioTest: { start, stop, seen: () => ({ ...seen }) } });
