// Fits the overlay's window to what it draws: after each change of the drawn box has settled,
// outside drags, and only when the size differs from the last one asked for.

import { useEffect, useRef, type RefObject } from "react";

import type { OverlayPosition } from "../overlayModel";
import { fitWindowSize } from "./overlayPageState";

export const AUTO_RESIZE_DEBOUNCE_MS = 200;

export interface AutoResizeOptions {
  preset: OverlayPosition["preset"];
  showsCaptionBoxes: boolean;
  // Given the preset too, so the window can keep its anchored sides in place on screen.
  resizeWindow: (size: { width: number; height: number }, preset: OverlayPosition["preset"]) => Promise<void>;
  drag: RefObject<boolean>;
}

export function useAutoResize(placement: RefObject<HTMLDivElement | null>, options: AutoResizeOptions): void {
  const lastSize = useRef<{ width: number; height: number } | null>(null);
  const latest = useRef(options);
  latest.current = options;
  const { preset } = options;
  useEffect(() => {
    const element = placement.current;
    if (!element) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const fit = () => {
      const { showsCaptionBoxes, resizeWindow, drag } = latest.current;
      if (drag.current) return;
      const { left, top, right, bottom } = element.getBoundingClientRect();
      const size = fitWindowSize({ left, top, right, bottom }, window, preset, showsCaptionBoxes);
      const last = lastSize.current;
      if (last && last.width === size.width && last.height === size.height) return;
      lastSize.current = size;
      // A refused resize is asked for again at the next change.
      resizeWindow(size, preset).catch(() => {
        if (lastSize.current === size) lastSize.current = null;
      });
    };
    const notice = () => {
      if (timer !== undefined) clearTimeout(timer);
      timer = setTimeout(fit, AUTO_RESIZE_DEBOUNCE_MS);
    };
    notice();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(notice) : null;
    observer?.observe(element);
    return () => {
      observer?.disconnect();
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [placement, preset]);
}
