// Checks the worklet's messages; anything malformed gives nothing.

export type WorkletEvent =
  | { kind: "chunk"; buffer: ArrayBuffer; samples: number; level: number }
  | { kind: "level"; level: number }
  | { kind: "started"; sampleRate: number }
  | { kind: "stopped" };

// Binary from any realm: the worklet's bytes arrive from another global scope.
export const isBinary = (value: unknown): value is ArrayBuffer =>
  Object.prototype.toString.call(value) === "[object ArrayBuffer]";

const isFiniteNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

export function parseWorkletMessage(message: unknown): WorkletEvent | null {
  if (typeof message !== "object" || message === null || Array.isArray(message)) return null;
  const record = message as Record<string, unknown>;
  switch (record.type) {
    case "audio-data":
      return isBinary(record.buffer) && isFiniteNumber(record.samples) && isFiniteNumber(record.level)
        ? { kind: "chunk", buffer: record.buffer, samples: record.samples, level: record.level }
        : null;
    case "level":
      return isFiniteNumber(record.level) ? { kind: "level", level: record.level } : null;
    case "recording-started":
      return isFiniteNumber(record.sampleRate) ? { kind: "started", sampleRate: record.sampleRate } : null;
    case "recording-stopped":
      return { kind: "stopped" };
    default:
      return null;
  }
}
