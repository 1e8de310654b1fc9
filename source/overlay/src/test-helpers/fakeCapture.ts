// A capture platform of fakes: streams, sources, worklet nodes and contexts that record what the
// capture graph does with them.

import { vi } from "vitest";

import type { CaptureContext, CaptureNode, CapturePlatform, CapturePort, CaptureSource } from "../audio/captureGraph";

export class FakeTrack {
  stopped = false;
  stop() {
    this.stopped = true;
  }
}

export class FakeStream {
  readonly track = new FakeTrack();
  constructor(readonly constraints: MediaStreamConstraints) {}
  getTracks() {
    return [this.track];
  }
  get stopped() {
    return this.track.stopped;
  }
}

export class FakeSource implements CaptureSource {
  connectedTo: CaptureNode | null = null;
  disconnected = false;
  constructor(readonly stream: FakeStream) {}
  connect(node: CaptureNode) {
    this.connectedTo = node;
  }
  disconnect() {
    this.disconnected = true;
  }
}

export class FakePort implements CapturePort {
  readonly posted: unknown[] = [];
  onmessage: ((event: MessageEvent) => void) | null = null;
  postMessage(message: unknown) {
    this.posted.push(message);
  }
  fromWorklet(data: unknown) {
    this.onmessage?.({ data } as MessageEvent);
  }
}

export class FakeNode implements CaptureNode {
  readonly port = new FakePort();
  disconnected = false;
  disconnect() {
    this.disconnected = true;
  }
}

export class FakeContext implements CaptureContext {
  readonly sampleRate = 44100;
  state = "running";
  closed = false;
  readonly sources: FakeSource[] = [];
  readonly audioWorklet = { addModule: vi.fn(async (_url: string) => {}) };
  createMediaStreamSource(stream: MediaStream) {
    const source = new FakeSource(stream as unknown as FakeStream);
    this.sources.push(source);
    return source;
  }
  resume = vi.fn(async () => {
    this.state = "running";
  });
  async close() {
    this.closed = true;
  }
}

export function fakeCapturePlatform(options: { refuse?: (constraints: MediaStreamConstraints) => boolean; gate?: () => Promise<void> } = {}) {
  const contexts: FakeContext[] = [];
  const nodes: FakeNode[] = [];
  const streams: FakeStream[] = [];
  const platform: CapturePlatform = {
    getUserMedia: vi.fn(async (constraints: MediaStreamConstraints) => {
      await options.gate?.();
      if (options.refuse?.(constraints)) throw Object.assign(new Error("Requested device not found"), { name: "NotFoundError" });
      const stream = new FakeStream(constraints);
      streams.push(stream);
      return stream as unknown as MediaStream;
    }),
    createAudioContext: () => {
      const context = new FakeContext();
      contexts.push(context);
      return context;
    },
    createWorkletNode: (_context, name) => {
      if (name !== "audio-processor-worklet") throw new Error(`unknown worklet ${name}`);
      const node = new FakeNode();
      nodes.push(node);
      return node;
    },
    workletModuleUrl: "/assets/pcm-worklet-processor.js",
  };
  return { platform, contexts, nodes, streams };
}

