import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";

import type { TimerHandle, Timers } from "../services/timers";
import { nowTicker } from "./nowTicker";

// Timers whose repeating callbacks the test fires by hand.
class ManualTimers implements Timers {
  readonly running = new Map<TimerHandle, { callback: () => void; periodMs: number }>();
  private nextHandle = 0;
  startRepeating(callback: () => void, periodMs: number): TimerHandle {
    const handle = ++this.nextHandle as unknown as TimerHandle;
    this.running.set(handle, { callback, periodMs });
    return handle;
  }
  stopRepeating(handle: TimerHandle): void {
    this.running.delete(handle);
  }
  startOnce(): TimerHandle {
    throw new Error("not used");
  }
  cancelOnce(): void {}
  tick(): void {
    for (const { callback } of this.running.values()) callback();
  }
}

afterEach(cleanup);

describe("nowTicker", () => {
  it("refreshes the time every interval while shown and stops when the screen goes", () => {
    const timers = new ManualTimers();
    let clock = 1_000;
    const now = () => clock;
    function Countdown() {
      return <p>{nowTicker(1000, timers, now)}</p>;
    }
    const { unmount } = render(<Countdown />);
    expect(screen.getByText("1000")).toBeTruthy();
    expect([...timers.running.values()].map((timer) => timer.periodMs)).toEqual([1000]);

    clock = 2_000;
    act(() => timers.tick());
    expect(screen.getByText("2000")).toBeTruthy();

    unmount();
    expect(timers.running.size).toBe(0);
  });
});
