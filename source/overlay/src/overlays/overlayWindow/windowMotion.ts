// When a drag or a move of this window has ended. Begin-drag and move calls return at once and
// the window manager moves the window later, reporting each step as a notification to the
// window's own page.

export type MotionKind = "moved" | "resized";
export type MotionListener = (kind: MotionKind) => void;
// Subscribes to this window's motion notifications; resolves to the function that ends it.
export type MotionSubscribe = (listener: MotionListener) => Promise<() => void>;

export const DRAG_SETTLE_MS = 300;
export const DRAG_WITHOUT_MOTION_MS = 1000;

// Runs `start` and resolves once the drag has ended: 300 ms after the last notification that
// counts (a move drag counts moves; a resize drag resizes and moves), or 1 s after the start
// when none comes. Rejects when `start` does.
export async function dragUntilSettled(
  subscribe: MotionSubscribe,
  drag: "move" | "resize",
  start: () => Promise<void>,
): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let settle: () => void = () => {};
  const settled = new Promise<void>((resolve) => {
    settle = resolve;
  });
  const restart = (delayMs: number) => {
    if (timer !== undefined) clearTimeout(timer);
    timer = setTimeout(settle, delayMs);
  };
  let unsubscribe: () => void = () => {};
  try {
    unsubscribe = await subscribe((kind) => {
      if (drag === "resize" || kind === "moved") restart(DRAG_SETTLE_MS);
    }).catch(() => () => {});
    restart(DRAG_WITHOUT_MOTION_MS);
    await start();
    await settled;
  } finally {
    if (timer !== undefined) clearTimeout(timer);
    unsubscribe();
  }
}

// Calls `report` 300 ms after the last of a burst of moves; `cancel` drops a pending report.
export function createSettledMoveReporter(report: () => void) {
  let timer: ReturnType<typeof setTimeout> | undefined;
  return {
    moved() {
      if (timer !== undefined) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = undefined;
        report();
      }, DRAG_SETTLE_MS);
    },
    cancel() {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
    },
  };
}
