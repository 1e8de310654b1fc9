// An unlocked overlay's edit handles: shown after a hover or on a double click, they start move
// and resize drags of the window. Moves the window manager reports outside a drag (late ones
// included) are reported once they have settled.

import { useCallback, useEffect, useRef, useState, type MouseEvent, type RefObject } from "react";

import { WINDOW_MOVED_EVENT, type ResizeDirection } from "../../services/bridge";
import { errorMessage } from "../../services/errors";
import { overlayLogger } from "../overlayLogger";
import { subscribeOverlayEvent, type OverlayEventApi } from "./overlayEventApi";
import { createSettledMoveReporter } from "./windowMotion";

export const HANDLES_HOVER_DELAY_MS = 2000;

export interface EditHandleOptions {
  overlayId: string;
  locked: boolean;
  eventApi: OverlayEventApi;
  startWindowDrag: () => Promise<void>;
  reportWindowMoved: (overlayId: string) => Promise<void>;
  startResizeDragging: (direction: ResizeDirection) => Promise<void>;
}

export interface EditHandles {
  // True while a drag of this page runs.
  drag: RefObject<boolean>;
  dragging: boolean;
  shown: boolean;
  onPointerEnter: () => void;
  onPointerLeave: () => void;
  onDoubleClick: () => void;
  pressMove: (event: MouseEvent) => void;
  pressResize: (event: MouseEvent, direction: ResizeDirection) => void;
}

export function useEditHandles({ overlayId, locked, eventApi, startWindowDrag, reportWindowMoved, startResizeDragging }: EditHandleOptions): EditHandles {
  const drag = useRef(false);
  const [dragging, setDragging] = useState(false);
  const setDrag = (value: boolean) => {
    drag.current = value;
    setDragging(value);
  };

  const reportMoved = useCallback(async () => {
    try {
      await reportWindowMoved(overlayId);
    } catch (reason) {
      overlayLogger.warn("OverlayWindow: reporting dragged position failed", { overlayId, error: errorMessage(reason) });
    }
  }, [overlayId, reportWindowMoved]);

  useEffect(() => {
    if (overlayId === "" || locked) return;
    const reporter = createSettledMoveReporter(() => {
      if (!drag.current) void reportMoved();
    });
    const end = subscribeOverlayEvent(eventApi, WINDOW_MOVED_EVENT, () => {
      if (!drag.current) reporter.moved();
    });
    return () => {
      end();
      reporter.cancel();
    };
  }, [eventApi, overlayId, locked, reportMoved]);

  const [shown, setShown] = useState(false);
  const hoverTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const cancelHover = () => {
    if (hoverTimer.current !== undefined) clearTimeout(hoverTimer.current);
    hoverTimer.current = undefined;
  };
  useEffect(() => {
    if (locked) {
      cancelHover();
      setShown(false);
    }
  }, [locked]);
  useEffect(() => cancelHover, []);

  const onPointerEnter = () => {
    if (locked) return;
    cancelHover();
    hoverTimer.current = setTimeout(() => setShown(true), HANDLES_HOVER_DELAY_MS);
  };
  const onPointerLeave = () => {
    if (locked) return;
    cancelHover();
    if (!drag.current) setShown(false);
  };
  const onDoubleClick = () => {
    if (locked) return;
    cancelHover();
    setShown((value) => !value);
  };

  const moveDrag = async () => {
    setDrag(true);
    overlayLogger.info("OverlayWindow: move drag started", { overlayId });
    try {
      await startWindowDrag();
      await reportMoved();
      overlayLogger.info("OverlayWindow: move drag finished", { overlayId });
    } catch (reason) {
      overlayLogger.warn("OverlayWindow: move drag failed", { overlayId, error: errorMessage(reason) });
    } finally {
      setDrag(false);
    }
  };
  const resizeDrag = async (direction: ResizeDirection) => {
    setDrag(true);
    overlayLogger.info("OverlayWindow: resize drag started", { overlayId, direction });
    try {
      await startResizeDragging(direction);
      overlayLogger.info("OverlayWindow: resize drag finished", { overlayId, direction });
    } catch (reason) {
      overlayLogger.warn("OverlayWindow: resize drag failed", { overlayId, direction, error: errorMessage(reason) });
    } finally {
      setDrag(false);
    }
  };
  // A press while a drag still runs starts nothing.
  const pressed = (event: MouseEvent, begin: () => Promise<void>) => {
    if (locked || event.button !== 0) return;
    event.stopPropagation();
    if (!drag.current) void begin();
  };

  return {
    drag,
    dragging,
    shown: shown && !locked,
    onPointerEnter,
    onPointerLeave,
    onDoubleClick,
    pressMove: (event) => pressed(event, moveDrag),
    pressResize: (event, direction) => pressed(event, () => resizeDrag(direction)),
  };
}
