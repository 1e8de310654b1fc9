// Timer helpers that other modules take as replaceable dependencies, so tests can drive time.

export type TimerHandle = ReturnType<typeof setTimeout>;

export interface Timers {
  startRepeating(callback: () => void, periodMs: number): TimerHandle;
  stopRepeating(handle: TimerHandle): void;
  startOnce(callback: () => void, delayMs: number): TimerHandle;
  cancelOnce(handle: TimerHandle): void;
}

export const pageTimers: Timers = {
  startRepeating: (callback, periodMs) => setInterval(callback, periodMs),
  stopRepeating: (handle) => clearInterval(handle),
  startOnce: (callback, delayMs) => setTimeout(callback, delayMs),
  cancelOnce: (handle) => clearTimeout(handle),
};
