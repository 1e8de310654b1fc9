// Pressing in a drag region moves the window; a second press soon after toggles maximisation.
// The window manager's move grab swallows the browser's own double click, so presses are paired
// here by time.

import type { MouseEvent as ReactMouseEvent } from "react";

import type { WindowApi } from "./windowApi";

export const DOUBLE_PRESS_MS = 500;

// Presses on controls, and inside areas marked data-no-drag, neither drag nor toggle.
const NOT_DRAGGABLE = "button, select, label, input, textarea, a, [data-no-drag]";

export function isDragTarget(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(NOT_DRAGGABLE) === null;
}

export function dragRegionPressHandler(api: () => WindowApi | null, now: () => number = Date.now) {
  let lastPress = Number.NEGATIVE_INFINITY;
  return (event: ReactMouseEvent) => {
    if (event.button !== 0 || !isDragTarget(event.target)) return;
    const window = api();
    if (!window) return;
    const at = now();
    if (at - lastPress <= DOUBLE_PRESS_MS) {
      lastPress = Number.NEGATIVE_INFINITY;
      void window.toggleMaximize().catch(() => {});
      return;
    }
    lastPress = at;
    event.preventDefault();
    void window.startDragging().catch(() => {});
  };
}
