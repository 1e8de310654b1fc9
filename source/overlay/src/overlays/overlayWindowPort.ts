// The desktop framework's windows as the overlay windows store uses them. The port remembers the
// windows it opened and tells a close it asked for from one that came from outside.

import {
  closeWindow,
  createWebviewWindow,
  emitTo,
  listWindows,
  listen,
  onWindowDestroyed,
  setIgnoreCursorEvents,
  setWindowSize,
  type Unlisten,
  type WebviewWindowOptions,
} from "../services/bridge";
import { appLogger, type AppLogger } from "../services/appLogger";
import type { OverlayGeometry } from "./overlayModel";

export const WINDOW_CREATION_FAILED = "Native overlay window creation failed";

export interface OverlayWindowOptions extends WebviewWindowOptions {
  url: string;
  width: number;
  height: number;
  title: string;
}

export interface WindowPort {
  open(label: string, options: OverlayWindowOptions): Promise<void>;
  close(label: string): Promise<void>;
  setClickThrough(label: string, enabled: boolean): Promise<void>;
  setSize(label: string, size: OverlayGeometry): Promise<void>;
  // Closes the application's windows whose label begins with a prefix, except those in `keep`,
  // which are taken on as this port's own; answers the kept labels found open.
  closeStale(prefixes: readonly string[], keep?: readonly string[]): Promise<string[]>;
  onUnexpectedClose(callback: (label: string) => void): () => void;
}

export interface EmitPort {
  emitTo(label: string, event: string, payload: unknown): Promise<void>;
}

export type WindowMoveListener = (callback: (payload: unknown) => void) => () => void;

// The framework operations the default ports use.
export interface WindowFramework {
  createWindow(label: string, options: WebviewWindowOptions): Promise<void>;
  onWindowDestroyed(handler: (label: string) => void): Promise<Unlisten>;
  closeWindow(label: string): Promise<void>;
  setIgnoreCursorEvents(value: boolean, label: string): Promise<void>;
  setWindowSize(width: number, height: number, label: string): Promise<void>;
  listWindows(): Promise<string[]>;
}

export const bridgeWindowFramework: WindowFramework = {
  createWindow: createWebviewWindow,
  onWindowDestroyed,
  closeWindow,
  setIgnoreCursorEvents,
  setWindowSize,
  listWindows,
};

// A creation error without usable text gets the fixed one.
function creationError(reason: unknown): Error {
  if (reason instanceof Error) {
    return reason.message.trim() === "" ? new Error(WINDOW_CREATION_FAILED) : reason;
  }
  if (typeof reason === "string" && reason.trim() !== "") return new Error(reason);
  return new Error(WINDOW_CREATION_FAILED);
}

export function createWindowPort(framework: WindowFramework = bridgeWindowFramework, logger: AppLogger = appLogger): WindowPort {
  const open = new Set<string>();
  const expectedCloses = new Set<string>();
  let unexpectedClose: ((label: string) => void) | null = null;
  let watching: Promise<unknown> | null = null;

  const destroyed = (label: string) => {
    const wasOpen = open.delete(label);
    if (expectedCloses.delete(label)) return;
    if (wasOpen) unexpectedClose?.(label);
  };

  // One watch over every window's destruction, started with the first window; a failed start is
  // tried again with the next window.
  const watchDestruction = async () => {
    watching ??= framework.onWindowDestroyed(destroyed).catch((reason: unknown) => {
      watching = null;
      throw reason;
    });
    await watching;
  };

  const closeOne = async (label: string) => {
    expectedCloses.add(label);
    try {
      await framework.closeWindow(label);
    } catch (reason) {
      expectedCloses.delete(label);
      throw reason;
    }
    open.delete(label);
  };

  return {
    async open(label, options) {
      await watchDestruction();
      try {
        await framework.createWindow(label, options);
      } catch (reason) {
        throw creationError(reason);
      }
      open.add(label);
    },
    async close(label) {
      if (open.has(label)) await closeOne(label);
    },
    async setClickThrough(label, enabled) {
      if (open.has(label)) await framework.setIgnoreCursorEvents(enabled, label);
    },
    async setSize(label, size) {
      if (open.has(label)) await framework.setWindowSize(size.width, size.height, label);
    },
    async closeStale(prefixes, keep = []) {
      const labels = await framework.listWindows();
      const kept: string[] = [];
      for (const label of labels) {
        if (!prefixes.some((prefix) => label.startsWith(prefix))) continue;
        if (keep.includes(label)) {
          kept.push(label);
          continue;
        }
        logger.info("overlaysStore: closing stale window", { label });
        await closeOne(label);
      }
      if (kept.length > 0) {
        await watchDestruction();
        for (const label of kept) open.add(label);
      }
      return kept;
    },
    onUnexpectedClose(callback) {
      unexpectedClose = callback;
      return () => {
        if (unexpectedClose === callback) unexpectedClose = null;
      };
    },
  };
}

// Every failure is swallowed: events to windows never fail towards the caller.
export const bridgeEmitPort: EmitPort = {
  async emitTo(label, event, payload) {
    try {
      await emitTo(label, event, payload);
    } catch {
      // A window that is closed or gone gets nothing.
    }
  },
};

export const OVERLAY_MOVED_EVENT = "overlay-moved";

// Listens for "overlay-moved" from any window. Stopping before the listener is in place removes
// it once it is; a failure to listen is ignored.
export const bridgeWindowMoveListener: WindowMoveListener = (callback) => {
  let stopped = false;
  let unlisten: Unlisten | null = null;
  listen(OVERLAY_MOVED_EVENT, callback).then(
    (stop) => {
      if (stopped) stop();
      else unlisten = stop;
    },
    () => {},
  );
  return () => {
    stopped = true;
    unlisten?.();
    unlisten = null;
  };
};
