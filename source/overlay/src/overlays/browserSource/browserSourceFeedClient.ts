// The browser-source page's client of the caption feed: one WebSocket to the overlay server's
// "/ws", reconnected every second for as long as the page is open, sorting frames by overlay.

import type { OverlayEventApi, Unsubscribe } from "../overlayWindow/overlayEventApi";

export interface FeedSocket {
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onclose: ((event: unknown) => void) | null;
  onerror: ((event: unknown) => void) | null;
  close(): void;
}

export interface BrowserSourceFeedOptions {
  url: string;
  createSocket?: (url: string) => FeedSocket;
  reconnectDelayMs?: number;
  // After a reconnection, how long an overlay may go without a config frame before it is cleared.
  reconfigureWithinMs?: number;
}

export type FeedFrame = Record<string, unknown>;

export interface OverlayDiscovery {
  overlayId: string;
  sessionId: string;
  configPayload: FeedFrame;
}

export interface BrowserSourceFeedClient {
  eventApiFor(overlayId: string): OverlayEventApi;
  onOverlayDiscovered(listener: (discovery: OverlayDiscovery) => void): Unsubscribe;
  onOverlayCleared(listener: (overlayId: string) => void): Unsubscribe;
  onBackground(listener: (background: string) => void): Unsubscribe;
  close(): void;
}

export const RECONNECT_DELAY_MS = 1000;
export const RECONFIGURE_WITHIN_MS = 1000;
export const TRANSLATIONS_KEPT_PER_OVERLAY = 30;

// The page background forms a frame may set; anything else is ignored.
const BACKGROUND_VALUE = /^(?:transparent|#[0-9a-fA-F]{6})$/;

interface OverlayEntry {
  config: FeedFrame | null;
  translations: FeedFrame[];
  configListeners: Set<(payload: unknown) => void>;
  translationListeners: Set<(payload: unknown) => void>;
}

// The configuration record a page reads: the frame's members, the type under "type".
function configRecord(frame: FeedFrame): FeedFrame {
  return { ...frame, type: frame.overlayType };
}

function callEach<T>(listeners: Iterable<(value: T) => void>, value: T): void {
  for (const listener of [...listeners]) {
    try {
      listener(value);
    } catch (reason) {
      console.error("browserSourceFeedClient: listener failed", reason);
    }
  }
}

const browserSocket = (url: string): FeedSocket => new WebSocket(url) as unknown as FeedSocket;

export function browserSourceFeedClient(options: BrowserSourceFeedOptions): BrowserSourceFeedClient {
  const createSocket = options.createSocket ?? browserSocket;
  const reconnectDelayMs = options.reconnectDelayMs ?? RECONNECT_DELAY_MS;
  const reconfigureWithinMs = options.reconfigureWithinMs ?? RECONFIGURE_WITHIN_MS;
  const overlays = new Map<string, OverlayEntry>();
  const discovered = new Set<(discovery: OverlayDiscovery) => void>();
  const cleared = new Set<(overlayId: string) => void>();
  const backgrounds = new Set<(background: string) => void>();
  let closed = false;
  let socket: FeedSocket | null = null;
  let reconnectTimer: ReturnType<typeof setTimeout> | undefined;
  let reconfigureTimer: ReturnType<typeof setTimeout> | undefined;
  let connectedBefore = false;
  // Overlays known from an earlier connection that the current one has not configured yet.
  let unconfirmed = new Set<string>();

  const entryOf = (overlayId: string): OverlayEntry => {
    let entry = overlays.get(overlayId);
    if (!entry) {
      entry = { config: null, translations: [], configListeners: new Set(), translationListeners: new Set() };
      overlays.set(overlayId, entry);
    }
    return entry;
  };

  const clear = (overlayId: string) => {
    overlays.delete(overlayId);
    unconfirmed.delete(overlayId);
    callEach(cleared, overlayId);
  };

  const clearUnconfirmed = () => {
    const stale = [...unconfirmed];
    unconfirmed = new Set();
    stale.forEach(clear);
  };

  const handleFrame = (frame: FeedFrame) => {
    const type = typeof frame.type === "string" ? frame.type : "";
    if (type === "background") {
      const { background } = frame;
      if (typeof background === "string" && BACKGROUND_VALUE.test(background)) callEach(backgrounds, background);
      return;
    }
    const { overlayId } = frame;
    if (typeof overlayId !== "string") return;
    if (type === "clear") {
      clear(overlayId);
    } else if (type === "config") {
      unconfirmed.delete(overlayId);
      const entry = entryOf(overlayId);
      const first = entry.config === null;
      entry.config = frame;
      callEach(entry.configListeners, configRecord(frame));
      if (first && typeof frame.sessionId === "string") {
        callEach(discovered, { overlayId, sessionId: frame.sessionId, configPayload: frame });
      }
    } else if (type === "translation") {
      // Configured again after a reconnection? Its config frame comes before its captions.
      if (unconfirmed.has(overlayId)) clear(overlayId);
      const entry = entryOf(overlayId);
      entry.translations.push(frame);
      if (entry.translations.length > TRANSLATIONS_KEPT_PER_OVERLAY) entry.translations.shift();
      callEach(entry.translationListeners, frame);
    }
  };

  const connect = () => {
    if (closed) return;
    const current = createSocket(options.url);
    socket = current;
    current.onopen = () => {
      if (socket !== current) return;
      if (connectedBefore) {
        unconfirmed = new Set([...overlays.entries()].filter(([, entry]) => entry.config !== null).map(([id]) => id));
        if (reconfigureTimer !== undefined) clearTimeout(reconfigureTimer);
        reconfigureTimer = setTimeout(clearUnconfirmed, reconfigureWithinMs);
      }
      connectedBefore = true;
    };
    current.onmessage = (event) => {
      if (socket !== current || typeof event.data !== "string") return;
      let frame: unknown;
      try {
        frame = JSON.parse(event.data);
      } catch {
        return;
      }
      if (typeof frame === "object" && frame !== null && !Array.isArray(frame)) handleFrame(frame as FeedFrame);
    };
    current.onclose = () => {
      if (socket !== current || closed) return;
      socket = null;
      if (reconfigureTimer !== undefined) clearTimeout(reconfigureTimer);
      reconfigureTimer = undefined;
      reconnectTimer = setTimeout(connect, reconnectDelayMs);
    };
    current.onerror = () => {};
  };

  const listenerSet = <T>(set: Set<T>, listener: T): Unsubscribe => {
    set.add(listener);
    return () => void set.delete(listener);
  };

  connect();
  return {
    eventApiFor(overlayId) {
      return {
        listen(event, handler) {
          if (event === `overlay-config:${overlayId}`) {
            const entry = entryOf(overlayId);
            entry.configListeners.add(handler);
            if (entry.config) handler(configRecord(entry.config));
            return () => void entry.configListeners.delete(handler);
          }
          if (event === `overlay-translation:${overlayId}`) {
            const entry = entryOf(overlayId);
            entry.translationListeners.add(handler);
            for (const frame of [...entry.translations]) handler(frame);
            return () => void entry.translationListeners.delete(handler);
          }
          return () => {};
        },
      };
    },
    onOverlayDiscovered: (listener) => listenerSet(discovered, listener),
    onOverlayCleared: (listener) => listenerSet(cleared, listener),
    onBackground: (listener) => listenerSet(backgrounds, listener),
    close() {
      closed = true;
      if (reconnectTimer !== undefined) clearTimeout(reconnectTimer);
      if (reconfigureTimer !== undefined) clearTimeout(reconfigureTimer);
      const current = socket;
      socket = null;
      current?.close();
    },
  };
}
