// The worklet under a small AudioWorkletGlobalScope: registerProcessor, sampleRate and a port.

import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { beforeAll, describe, expect, it } from "vitest";

import { parseWorkletMessage } from "./workletEvents";

interface Posted {
  message: Record<string, unknown>;
  transfer: unknown[] | undefined;
}

class ShimPort {
  readonly posted: Posted[] = [];
  onmessage: ((event: { data: unknown }) => void) | null = null;
  postMessage(message: Record<string, unknown>, transfer?: unknown[]): void {
    this.posted.push({ message, transfer });
  }
  send(type: string): void {
    this.onmessage?.({ data: { type } });
  }
  types(): string[] {
    return this.posted.map((entry) => entry.message.type as string);
  }
}

interface Processor {
  port: ShimPort;
  process(inputs: Float32Array[][]): boolean;
}

const registered = new Map<string, new () => Processor>();

beforeAll(async () => {
  const scope = globalThis as Record<string, unknown>;
  scope.sampleRate = 48000;
  scope.AudioWorkletProcessor = class {
    readonly port = new ShimPort();
  };
  scope.registerProcessor = (name: string, processor: new () => Processor) => registered.set(name, processor);
  await import("./pcm-worklet-processor");
});

function makeProcessor(): Processor {
  const Processor = registered.get("audio-processor-worklet");
  if (!Processor) throw new Error("not registered");
  return new Processor();
}

// Feeds `count` samples of `value` in render quanta of 128.
function feed(processor: Processor, count: number, value: number | ((i: number) => number) = 0.5): void {
  for (let done = 0; done < count; done += 128) {
    const quantum = new Float32Array(Math.min(128, count - done));
    for (let i = 0; i < quantum.length; i++) quantum[i] = typeof value === "number" ? value : value(done + i);
    expect(processor.process([[quantum]])).toBe(true);
  }
}

const blocks = (port: ShimPort) => port.posted.filter((entry) => entry.message.type === "audio-data");

describe("pcm worklet", () => {
  it.each([
    [-1, -32768],
    [1, 32767],
    [Number.NaN, 0],
    [Number.POSITIVE_INFINITY, 0],
    [1.5, 32767],
    [-1.5, -32768],
    [0, 0],
    [0.5, 16384], // 16383.5: a half rounds upward
    [-0.5 / 32768, 0], // a negative half rounds toward positive infinity too
    [-1.5 / 32768, -1],
  ])("sample %d becomes %d", (x, expected) => {
    const processor = makeProcessor();
    processor.port.send("start-recording");
    feed(processor, 4096, x);
    const [block] = blocks(processor.port);
    expect(new Int16Array(block.message.buffer as ArrayBuffer)[4095]).toBe(expected);
  });

  it("sends one block per 4096 samples with its own level and hands the bytes over", () => {
    const processor = makeProcessor();
    processor.port.send("start-recording");
    expect(processor.port.posted[0].message).toEqual({ type: "recording-started", sampleRate: 48000 });
    feed(processor, 4096 * 2 + 1000, (i) => (i < 4096 ? 0.25 : -0.5));
    const sent = blocks(processor.port);
    expect(sent).toHaveLength(2);
    for (const [index, entry] of sent.entries()) {
      expect(entry.message.samples).toBe(4096);
      expect((entry.message.buffer as ArrayBuffer).byteLength).toBe(8192);
      expect(entry.transfer).toEqual([entry.message.buffer]);
      expect(entry.message.level).toBeCloseTo(index === 0 ? 0.25 : 0.5, 6);
      expect(parseWorkletMessage(entry.message)?.kind).toBe("chunk");
    }
    expect(new Int16Array(sent[0].message.buffer as ArrayBuffer)[0]).toBe(Math.round(0.25 * 32767));
  });

  it("sends the partial block on stop-recording, then stops collecting", () => {
    const processor = makeProcessor();
    processor.port.send("start-recording");
    feed(processor, 1000, 0.1);
    processor.port.send("stop-recording");
    feed(processor, 8192, 0.1);
    expect(processor.port.types()).toEqual(["recording-started", "audio-data", "recording-stopped", "level", "level"]);
    expect(blocks(processor.port)[0].message.samples).toBe(1000);
  });

  it("posts level readings only while not recording, and start resets the sums", () => {
    const processor = makeProcessor();
    feed(processor, 4096 + 2000, 0.2);
    expect(processor.port.types()).toEqual(["level"]);
    expect(processor.port.posted[0].message.level).toBeCloseTo(0.2, 6);
    processor.port.send("start-recording");
    feed(processor, 4096, 0.6);
    const [block] = blocks(processor.port);
    expect(block.message.level).toBeCloseTo(0.6, 6);
  });

  it("ignores empty input and unknown messages", () => {
    const processor = makeProcessor();
    expect(processor.process([])).toBe(true);
    expect(processor.process([[]])).toBe(true);
    expect(processor.process([[new Float32Array(0)]])).toBe(true);
    processor.port.onmessage?.({ data: null });
    processor.port.send("pause");
    expect(processor.port.posted).toEqual([]);
  });
});

// The 16-bit samples of a WAV file's data chunk.
function wavSamples(file: string): Int16Array {
  const bytes = readFileSync(file);
  let offset = 12;
  while (offset + 8 <= bytes.length) {
    const id = bytes.toString("ascii", offset, offset + 4);
    const size = bytes.readUInt32LE(offset + 4);
    if (id === "data") return new Int16Array(bytes.buffer.slice(bytes.byteOffset + offset + 8, bytes.byteOffset + offset + 8 + size));
    offset += 8 + size + (size % 2);
  }
  throw new Error("no data chunk");
}

describe("pcm worklet on a recorded signal", () => {
  it("turns a WAV into blocks of its own samples, the last partial block unsent while recording", () => {
    const dir = mkdtempSync(join(tmpdir(), "dorvane-worklet-"));
    try {
      const file = join(dir, "tone.wav");
      execFileSync("sox", ["-n", "-r", "48000", "-c", "1", "-b", "16", file, "synth", "0.5", "sine", "300", "vol", "0.6"]);
      const wav = wavSamples(file);
      expect(wav.length).toBe(24000);
      const processor = makeProcessor();
      processor.port.send("start-recording");
      feed(processor, wav.length, (i) => wav[i] / 32768);
      const sent = blocks(processor.port);
      expect(sent).toHaveLength(Math.floor(24000 / 4096));
      sent.forEach((entry, index) => {
        const pcm = new Int16Array(entry.message.buffer as ArrayBuffer);
        const original = wav.subarray(index * 4096, (index + 1) * 4096);
        // Negative samples come back exactly; positive ones scale by 32767/32768.
        const worst = pcm.reduce((max, value, i) => Math.max(max, Math.abs(value - original[i])), 0);
        expect(worst).toBeLessThanOrEqual(1);
        const meanAbs = original.reduce((sum, value) => sum + Math.abs(value), 0) / 4096 / 32768;
        expect(entry.message.level).toBeCloseTo(meanAbs, 4);
      });
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe("parseWorkletMessage", () => {
  const bytes = new ArrayBuffer(8);
  it.each([
    [{ type: "audio-data", buffer: bytes, samples: 4, level: 0.1 }, { kind: "chunk", buffer: bytes, samples: 4, level: 0.1 }],
    [{ type: "audio-data", buffer: bytes, samples: 4, level: Number.NaN }, null],
    [{ type: "audio-data", buffer: new Int16Array(4), samples: 4, level: 0.1 }, null],
    [{ type: "audio-data", buffer: bytes, samples: "4", level: 0.1 }, null],
    [{ type: "level", level: 0.3 }, { kind: "level", level: 0.3 }],
    [{ type: "level", level: Infinity }, null],
    [{ type: "recording-started", sampleRate: 44100 }, { kind: "started", sampleRate: 44100 }],
    [{ type: "recording-started" }, null],
    [{ type: "recording-stopped" }, { kind: "stopped" }],
    [{ type: "other" }, null],
    [null, null],
    ["audio-data", null],
    [[1, 2], null],
  ])("%o gives %o", (message, expected) => {
    expect(parseWorkletMessage(message)).toEqual(expected);
  });
});
