// The one way pages reach the native host (wire format: docs/bridge.md). Outside the host every
// call rejects with HOST_UNAVAILABLE; callers decide what that means for them.

import { errorMessage } from "./errors";
import { pageTimers, withinTime, type Timers } from "./timers";

export interface DorvaneIpc {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  dispatch(name: string, payloadJson: string): void;
  subscribe(handler: (name: string, payload: unknown) => void): () => void;
  readonly label: string;
}

declare global {
  interface Window {
    __DORVANE_IPC__?: DorvaneIpc;
  }
}

export const HOST_UNAVAILABLE = "the native host bridge is not available outside the desktop shell";

export const WINDOW_CREATED_EVENT = "dorvane://window-created";
export const WINDOW_ERROR_EVENT = "dorvane://window-error";
export const WINDOW_DESTROYED_EVENT = "dorvane://window-destroyed";
// Sent by the host to a window's own page when the window manager moved or resized it:
// {label, x, y} and {label, width, height}, logical pixels.
export const WINDOW_MOVED_EVENT = "dorvane://window-moved";
export const WINDOW_RESIZED_EVENT = "dorvane://window-resized";

// Rejections carry the host's error text unchanged as their message.
export class BridgeError extends Error {
  override name = "BridgeError";
}

export type Unlisten = () => void;

function hostIpc(): DorvaneIpc | null {
  if (typeof window === "undefined") return null;
  return window.__DORVANE_IPC__ ?? null;
}

export function isNativeHost(): boolean {
  return hostIpc() !== null;
}

export function currentWindowLabel(): string | null {
  return hostIpc()?.label ?? null;
}

// The shape of `invoke` that modules take as a replaceable port.
export type InvokeCommand = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const ipc = hostIpc();
  if (!ipc) throw new BridgeError(HOST_UNAVAILABLE);
  try {
    return (await ipc.invoke(cmd, args)) as T;
  } catch (reason) {
    throw new BridgeError(errorMessage(reason));
  }
}

// ---- Events ------------------------------------------------------------------------------------

// A handler may be asynchronous; its failure is reported on the console and never reaches the
// other handlers or the host.
export type EventHandler<T = unknown> = (payload: T) => unknown;

export interface EventApi {
  listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten>;
}

function reportHandlerFailure(event: string, reason: unknown): void {
  console.error(`bridge: handler of ${event} failed`, reason);
}

export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  const ipc = hostIpc();
  if (!ipc) throw new BridgeError(HOST_UNAVAILABLE);
  return ipc.subscribe((name, payload) => {
    if (name !== event) return;
    try {
      const result = handler(payload as T);
      if (result instanceof Promise) result.catch((reason) => reportHandlerFailure(event, reason));
    } catch (reason) {
      reportHandlerFailure(event, reason);
    }
  });
}

// The framework's event interface, or null outside the host.
export function eventApi(): EventApi | null {
  return isNativeHost() ? { listen } : null;
}

// Delivered to every window.
export async function emit(event: string, payload: unknown = null): Promise<void> {
  await invoke("event|emit", { event, payload });
}

export async function emitTo(label: string, event: string, payload: unknown = null): Promise<void> {
  await invoke("event|emit_to", { target: label, event, payload });
}

// ---- Windows -----------------------------------------------------------------------------------

export interface WebviewWindowOptions {
  url?: string;
  title?: string;
  x?: number;
  y?: number;
  width?: number;
  height?: number;
  minWidth?: number;
  minHeight?: number;
  center?: boolean;
  resizable?: boolean;
  decorations?: boolean;
  transparent?: boolean;
  alwaysOnTop?: boolean;
  skipTaskbar?: boolean;
  visible?: boolean;
  focus?: boolean;
  shadow?: boolean;
  maximized?: boolean;
}

export interface PhysicalPosition {
  x: number;
  y: number;
}

export type ResizeDirection =
  | "East"
  | "North"
  | "NorthEast"
  | "NorthWest"
  | "South"
  | "SouthEast"
  | "SouthWest"
  | "West";

interface LabelPayload {
  label?: unknown;
  error?: unknown;
}

// The longest wait for a window's creation to be reported.
export const WINDOW_CREATION_LIMIT_MS = 20_000;

// Resolves once the host reports the window created; rejects with the host's refusal, with the
// creation error it reports for this label, or when neither came within the limit.
export async function createWebviewWindow(label: string, options: WebviewWindowOptions, timers: Timers = pageTimers): Promise<void> {
  const ipc = hostIpc();
  if (!ipc) throw new BridgeError(HOST_UNAVAILABLE);
  let unsubscribe: Unlisten = () => {};
  const settled = new Promise<void>((resolve, reject) => {
    unsubscribe = ipc.subscribe((name, payload) => {
      const data = (payload ?? {}) as LabelPayload;
      if (data.label !== label) return;
      if (name === WINDOW_CREATED_EVENT) resolve();
      else if (name === WINDOW_ERROR_EVENT) reject(new BridgeError(errorMessage(data.error)));
    });
  });
  // A creation error that arrives while the call itself is failing is not reported twice.
  settled.catch(() => {});
  const creation = (async () => {
    await invoke("window|create", { options: { ...options, label } });
    await settled;
  })();
  try {
    await withinTime(creation, WINDOW_CREATION_LIMIT_MS, () => new BridgeError(`window ${label} was not reported created within ${WINDOW_CREATION_LIMIT_MS / 1000} s`), timers);
  } finally {
    unsubscribe();
  }
}

// Calls handler with the label of every window that goes away, including this page's own.
export async function onWindowDestroyed(handler: (label: string) => void): Promise<Unlisten> {
  return listen<LabelPayload>(WINDOW_DESTROYED_EVENT, (payload) => {
    if (typeof payload?.label === "string") handler(payload.label);
  });
}

// Calls handler for each move or resize of this page's own window.
export async function onOwnWindowMotion(handler: (kind: "moved" | "resized") => void): Promise<Unlisten> {
  const own = (payload: LabelPayload | null) => payload?.label === undefined || payload.label === currentWindowLabel();
  const moved = await listen<LabelPayload>(WINDOW_MOVED_EVENT, (payload) => own(payload) && handler("moved"));
  const resized = await listen<LabelPayload>(WINDOW_RESIZED_EVENT, (payload) => own(payload) && handler("resized"));
  return () => {
    moved();
    resized();
  };
}

// Window operations act on the window `label`, or on the calling page's own window without one.
function windowCall<T = null>(operation: string, label: string | undefined, args: Record<string, unknown> = {}) {
  return invoke<T>(`window|${operation}`, label === undefined ? args : { ...args, label });
}

export async function closeWindow(label?: string): Promise<void> {
  await windowCall("close", label);
}
export async function showWindow(label?: string): Promise<void> {
  await windowCall("show", label);
}
export async function hideWindow(label?: string): Promise<void> {
  await windowCall("hide", label);
}
export async function focusWindow(label?: string): Promise<void> {
  await windowCall("set_focus", label);
}
export async function maximizeWindow(label?: string): Promise<void> {
  await windowCall("maximize", label);
}
export async function minimizeWindow(label?: string): Promise<void> {
  await windowCall("minimize", label);
}
export async function toggleMaximize(label?: string): Promise<void> {
  await windowCall("toggle_maximize", label);
}
export function isMaximized(label?: string): Promise<boolean> {
  return windowCall<boolean>("is_maximized", label);
}
// Calls handler after every size change of this page's own window.
export async function onResized(handler: () => void): Promise<Unlisten> {
  return listen(WINDOW_RESIZED_EVENT, () => handler());
}
// Logical pixels.
export async function setWindowPosition(x: number, y: number, label?: string): Promise<void> {
  await windowCall("set_position", label, { x, y });
}
// Logical pixels.
export async function setWindowSize(width: number, height: number, label?: string): Promise<void> {
  await windowCall("set_size", label, { width, height });
}
export async function setAlwaysOnTop(value: boolean, label?: string): Promise<void> {
  await windowCall("set_always_on_top", label, { value });
}
export async function setIgnoreCursorEvents(value: boolean, label?: string): Promise<void> {
  await windowCall("set_ignore_cursor_events", label, { value });
}
export async function startDragging(label?: string): Promise<void> {
  await windowCall("start_dragging", label);
}
export async function startResizeDragging(direction: ResizeDirection, label?: string): Promise<void> {
  await windowCall("start_resize_dragging", label, { direction });
}
// Physical pixels.
export function outerPosition(label?: string): Promise<PhysicalPosition> {
  return windowCall<PhysicalPosition>("outer_position", label);
}
export function scaleFactor(label?: string): Promise<number> {
  return windowCall<number>("scale_factor", label);
}
export function appVersion(): Promise<string> {
  return invoke<string>("app|version");
}
export function listWindows(): Promise<string[]> {
  return invoke<string[]>("window|list");
}

// ---- Plug-ins ----------------------------------------------------------------------------------

export const LOG_LEVELS = { trace: 1, debug: 2, info: 3, warn: 4, error: 5 } as const;
export type LogLevel = keyof typeof LOG_LEVELS;

// `location` is the caller's source location; the host writes it into the line's target.
export async function logWrite(level: LogLevel, message: string, location?: string): Promise<void> {
  const args: Record<string, unknown> = { level: LOG_LEVELS[level], message };
  if (location !== undefined) args.location = location;
  await invoke("log|write", args);
}

// The host refuses links outside its scope.
export async function openUrl(url: string): Promise<void> {
  await invoke("opener|open_url", { url });
}
