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

// The work's answer, or a rejection with `timedOut` () once `limitMs` has passed without one. The
// work itself goes on; what it answers later is dropped.
export function withinTime<T>(work: Promise<T>, limitMs: number, timedOut: () => Error, timers: Timers = pageTimers): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = timers.startOnce(() => reject(timedOut()), limitMs);
    work.then(
      (value) => {
        timers.cancelOnce(timer);
        resolve(value);
      },
      (reason: unknown) => {
        timers.cancelOnce(timer);
        // Passed on as the work gave it.
        // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors
        reject(reason);
      },
    );
  });
}
