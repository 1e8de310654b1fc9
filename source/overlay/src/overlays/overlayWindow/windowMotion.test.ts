import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createSettledMoveReporter, dragUntilSettled, type MotionListener } from "./windowMotion";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function motionSource() {
  const listeners = new Set<MotionListener>();
  return {
    subscribe: async (listener: MotionListener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    send: (kind: "moved" | "resized") => listeners.forEach((listener) => listener(kind)),
    count: () => listeners.size,
  };
}

async function track(promise: Promise<void>) {
  const state = { done: false };
  void promise.then(() => (state.done = true));
  await vi.advanceTimersByTimeAsync(0);
  return state;
}

describe("dragUntilSettled", () => {
  it("ends a move drag 300 ms after its last move", async () => {
    const source = motionSource();
    const drag = await track(dragUntilSettled(source.subscribe, "move", async () => {}));
    await vi.advanceTimersByTimeAsync(500);
    source.send("moved");
    await vi.advanceTimersByTimeAsync(250);
    source.send("moved");
    source.send("resized");
    await vi.advanceTimersByTimeAsync(299);
    expect(drag.done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(drag.done).toBe(true);
    expect(source.count()).toBe(0);
  });

  it("ends a resize drag 300 ms after its last resize or move", async () => {
    const source = motionSource();
    const drag = await track(dragUntilSettled(source.subscribe, "resize", async () => {}));
    source.send("resized");
    await vi.advanceTimersByTimeAsync(200);
    source.send("moved");
    await vi.advanceTimersByTimeAsync(299);
    expect(drag.done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(drag.done).toBe(true);
  });

  it("ends 1 s after the start when no notification comes", async () => {
    const source = motionSource();
    const drag = await track(dragUntilSettled(source.subscribe, "move", async () => {}));
    source.send("resized");
    await vi.advanceTimersByTimeAsync(999);
    expect(drag.done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(drag.done).toBe(true);
  });

  it("rejects when the drag cannot start, and unsubscribes", async () => {
    const source = motionSource();
    await expect(dragUntilSettled(source.subscribe, "move", async () => Promise.reject(new Error("no")))).rejects.toThrow("no");
    expect(source.count()).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("still ends when the notifications are unavailable", async () => {
    const drag = await track(dragUntilSettled(() => Promise.reject(new Error("outside the host")), "move", async () => {}));
    await vi.advanceTimersByTimeAsync(1000);
    expect(drag.done).toBe(true);
  });
});

describe("createSettledMoveReporter", () => {
  it("reports once, 300 ms after the last move, and not after cancel", () => {
    const report = vi.fn();
    const reporter = createSettledMoveReporter(report);
    reporter.moved();
    vi.advanceTimersByTime(200);
    reporter.moved();
    vi.advanceTimersByTime(299);
    expect(report).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(report).toHaveBeenCalledTimes(1);
    reporter.moved();
    reporter.cancel();
    vi.advanceTimersByTime(1000);
    expect(report).toHaveBeenCalledTimes(1);
  });
});
