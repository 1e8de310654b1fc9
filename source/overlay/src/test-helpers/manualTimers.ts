// Timers a test fires by hand (the real ones keep running for everything else).

import type { TimerHandle, Timers } from "../services/timers";

interface Pending {
  callback: () => void;
  delayMs: number;
}

export class ManualTimers implements Timers {
  private readonly pending = new Map<TimerHandle, Pending>();
  private next = 1;

  startOnce(callback: () => void, delayMs: number): TimerHandle {
    const handle = this.next++ as unknown as TimerHandle;
    this.pending.set(handle, { callback, delayMs });
    return handle;
  }

  cancelOnce(handle: TimerHandle): void {
    this.pending.delete(handle);
  }

  startRepeating(callback: () => void, periodMs: number): TimerHandle {
    return this.startOnce(callback, periodMs);
  }

  stopRepeating(handle: TimerHandle): void {
    this.cancelOnce(handle);
  }

  get delays(): number[] {
    return [...this.pending.values()].map((entry) => entry.delayMs);
  }

  // Fires every pending timer once.
  fireAll(): void {
    const due = [...this.pending.entries()];
    this.pending.clear();
    for (const [, entry] of due) entry.callback();
  }
}
