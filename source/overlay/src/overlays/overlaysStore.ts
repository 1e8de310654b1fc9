// The overlays shown in windows on the host's screen: one always-on-top window per overlay, kept in
// step with its record, reopened when it disappears from outside. Used in the main window only.

import { makeObservable, observableRef, runInAction } from "mobx";

import { appLogger, type AppLogger } from "../services/appLogger";
import { errorMessage } from "../services/errors";
import { pageTimers, type Timers } from "../services/timers";
import {
  buildOverlayConfig,
  openingPlace,
  overlayWindowLabel,
  readWindowPosition,
  windowPlacementFor,
  type OverlayConfig,
  type OverlayConfigInput,
  type WindowPosition,
} from "./overlayModel";
import {
  bridgeEmitPort,
  bridgeWindowMoveListener,
  createWindowPort,
  type EmitPort,
  type OverlayWindowOptions,
  type WindowMoveListener,
  type WindowPort,
} from "./overlayWindowPort";

export const OVERLAYS_STORAGE_KEY = "overlay.overlays";
// The records of the overlay windows open now, written at each change: a main page loaded again
// after its web process ended reads back those of the session it takes back.
export const OVERLAY_WINDOW_RECORDS_KEY = "overlay.windowRecords";
export const STALE_WINDOW_PREFIXES = ["ov-", "qr-"] as const;
export const DEFAULT_HIGHLIGHT_MS = 2500;

export const configEvent = (overlayId: string) => `overlay-config:${overlayId}`;
export const highlightEvent = (overlayId: string) => `overlay-highlight:${overlayId}`;
export const translationEvent = (overlayId: string) => `overlay-translation:${overlayId}`;

export interface OverlayListStorage {
  load(): unknown[];
  save(list: unknown[]): void;
}

export type OverlayCreateInput = OverlayConfigInput;
export type OverlayPatch = Omit<OverlayConfigInput, "sessionId" | "overlayId">;
export type ConfigChangeListener = (config: OverlayConfig) => Promise<void> | void;

export interface OverlaysStorePorts {
  storage: OverlayListStorage;
  windowRecords: OverlayListStorage;
  windowApi: WindowPort;
  emitApi: EmitPort;
  windowMoveListener: WindowMoveListener;
  logger: AppLogger;
  timers: Timers;
  // The right-to-left language codes a record is built with; read at each build.
  rtlLanguages: () => readonly string[];
  // The screen's work area in logical pixels, where a window without a stored position opens;
  // null leaves the place to the window manager.
  screenArea: () => ScreenArea | null;
}

export interface ScreenArea {
  left: number;
  top: number;
  width: number;
  height: number;
}

// The work area of the screen the main window is on, as the web engine reports it.
export function currentScreenArea(): ScreenArea | null {
  if (typeof screen === "undefined" || !(screen.availWidth > 0) || !(screen.availHeight > 0)) return null;
  const edges = screen as Screen & { availLeft?: number; availTop?: number };
  return { left: edges.availLeft ?? 0, top: edges.availTop ?? 0, width: screen.availWidth, height: screen.availHeight };
}

export function localListStorage(key: string): OverlayListStorage {
  return {
    load() {
      try {
        const value: unknown = JSON.parse(localStorage.getItem(key) ?? "null");
        return Array.isArray(value) ? (value as unknown[]) : [];
      } catch {
        return [];
      }
    },
    save(list) {
      localStorage.setItem(key, JSON.stringify(list));
    },
  };
}

export const localOverlayListStorage: OverlayListStorage = localListStorage(OVERLAYS_STORAGE_KEY);

// The clean-up of a failed creation failed too; both messages are kept.
export class OverlayCreationCleanupError extends Error {
  override name = "OverlayCreationCleanupError";
  constructor(creation: unknown, cleanup: unknown) {
    super(
      `Overlay creation failed (${errorMessage(creation)}); window cleanup failed (${errorMessage(cleanup)})`,
      { cause: cleanup },
    );
  }
}

// The window address: these ten parameters in this order, form-encoded.
export function overlayWindowAddress(record: OverlayConfig): string {
  const params = new URLSearchParams([
    ["window", "overlay"],
    ["overlayId", record.overlayId],
    ["sessionId", record.sessionId],
    ["language", record.language],
    ["type", record.type],
    ["demo", record.demo ? "1" : "0"],
    ["appearance", JSON.stringify(record.appearance)],
    ["position", JSON.stringify(record.position)],
    ["composition", JSON.stringify(record.composition)],
    ["geometry", JSON.stringify(record.geometry)],
  ]);
  return `/?${params.toString()}`;
}

// A window opens where its recorded place puts it once fitted; one that was never placed, or
// whose place is on no screen, opens in its preset's corner of `area`.
export function buildOpenOptions(record: OverlayConfig, area: ScreenArea | null = null): { label: string; options: OverlayWindowOptions } {
  const label = overlayWindowLabel(record.sessionId, record.overlayId);
  const options: OverlayWindowOptions = {
    url: overlayWindowAddress(record),
    width: record.geometry.width,
    height: record.geometry.height,
    title: label,
    transparent: true,
    alwaysOnTop: true,
    decorations: false,
    skipTaskbar: true,
    shadow: false,
  };
  const place = readWindowPosition(record.windowPosition);
  if (place) {
    const opening = openingPlace(place, record.geometry, record.position.preset);
    options.x = opening.x;
    options.y = opening.y;
  } else if (area) {
    const placed = windowPlacementFor(record.position.preset, record.geometry, area);
    options.x = placed.x;
    options.y = placed.y;
  }
  return { label, options };
}

// A stored record of a kept session, rebuilt as a record is; anything else is dropped.
function readStoredRecord(value: unknown, keep: readonly string[], rtlLanguages: readonly string[]): OverlayConfig | null {
  if (typeof value !== "object" || value === null) return null;
  const stored = value as Partial<OverlayConfig>;
  if (typeof stored.sessionId !== "string" || !keep.includes(stored.sessionId)) return null;
  if (typeof stored.overlayId !== "string" || stored.overlayId === "") return null;
  try {
    return buildOverlayConfig({ ...stored, sessionId: stored.sessionId, windowPosition: readWindowPosition(stored.windowPosition) }, null, rtlLanguages);
  } catch {
    return null;
  }
}

function readMove(payload: unknown): { overlayId: string; place: WindowPosition } | null {
  if (typeof payload !== "object" || payload === null) return null;
  const { overlayId } = payload as Record<string, unknown>;
  const place = readWindowPosition(payload);
  return typeof overlayId === "string" && place ? { overlayId, place } : null;
}

const has = <K extends string>(patch: Partial<Record<K, unknown>>, key: K) => patch[key] !== undefined;

export class OverlaysStore {
  overlays: OverlayConfig[] = [];
  private readonly configChangeListeners = new Set<ConfigChangeListener>();
  private readonly updateQueues = new Map<string, Promise<void>>();
  private readonly ports: OverlaysStorePorts;
  // The sessions whose windows and records a hydrate keeps (those this computer still hosts).
  private kept: Promise<readonly string[]> = Promise.resolve([]);

  constructor(ports: Partial<OverlaysStorePorts> = {}) {
    this.ports = {
      storage: localOverlayListStorage,
      windowRecords: localListStorage(OVERLAY_WINDOW_RECORDS_KEY),
      windowApi: createWindowPort(),
      emitApi: bridgeEmitPort,
      windowMoveListener: bridgeWindowMoveListener,
      logger: appLogger,
      timers: pageTimers,
      rtlLanguages: () => [],
      screenArea: currentScreenArea,
      ...ports,
    };
    // The list and its records are replaced whole, never changed in place.
    makeObservable(this, { overlays: observableRef });
  }

  private get log(): AppLogger {
    return this.ports.logger;
  }

  listForSession(sessionId: string): OverlayConfig[] {
    return this.overlays.filter((overlay) => overlay.sessionId === sessionId);
  }

  getById(overlayId: string): OverlayConfig | undefined {
    return this.overlays.find((overlay) => overlay.overlayId === overlayId);
  }

  subscribeToConfigChanges(listener: ConfigChangeListener): () => void {
    this.configChangeListeners.add(listener);
    return () => {
      this.configChangeListeners.delete(listener);
    };
  }

  // The windows of these sessions outlive every hydrate from now on; a hydrate waits for them.
  keepSessions(sessionIds: Promise<readonly string[]>): void {
    this.kept = sessionIds.catch(() => []);
  }

  // Every other session's windows close; a kept session's records are read back, its windows
  // that are still open are taken on where they stand and those that are gone open again at
  // their recorded place.
  async hydrate(): Promise<void> {
    const keep = await this.kept;
    this.log.info("overlaysStore: hydrate", keep.length > 0 ? { keeping: keep.join(",") } : undefined);
    if (this.ports.storage.load().length > 0) this.ports.storage.save([]);
    const records = keep.length > 0 ? this.storedRecords(keep) : [];
    const labels = records.map((record) => overlayWindowLabel(record.sessionId, record.overlayId));
    let present: string[] = [];
    try {
      present = (await this.ports.windowApi.closeStale(STALE_WINDOW_PREFIXES, labels.length > 0 ? labels : undefined)) ?? [];
    } catch (reason) {
      this.log.warn("overlaysStore: hydrate closeStale failed", { error: errorMessage(reason) });
    }
    const kept: OverlayConfig[] = [];
    for (const record of records) {
      const label = overlayWindowLabel(record.sessionId, record.overlayId);
      try {
        if (present.includes(label)) {
          this.log.info("overlaysStore: keeping the window of a session still hosted", { overlayId: record.overlayId, label });
        } else {
          this.log.info("overlaysStore: reopening the window of a session still hosted", { overlayId: record.overlayId, label });
          await this.ports.windowApi.open(label, buildOpenOptions(record, this.ports.screenArea()).options);
        }
        await this.ports.windowApi.setClickThrough(label, record.locked);
        await this.emitConfig(record);
        kept.push(record);
      } catch (reason) {
        this.log.warn("overlaysStore: a window of a session still hosted could not be kept", { overlayId: record.overlayId, error: errorMessage(reason) });
      }
    }
    this.setOverlays(kept);
  }

  // Closes the windows of one session; a failed close keeps its record.
  async closeSession(sessionId: string): Promise<void> {
    for (const record of this.listForSession(sessionId)) await this.remove(record.overlayId);
  }

  private storedRecords(keep: readonly string[]): OverlayConfig[] {
    const rtl = this.ports.rtlLanguages();
    const records: OverlayConfig[] = [];
    for (const value of this.ports.windowRecords.load()) {
      const record = readStoredRecord(value, keep, rtl);
      if (record && !records.some((other) => other.overlayId === record.overlayId)) records.push(record);
    }
    return records;
  }

  private setOverlays(list: OverlayConfig[]): void {
    runInAction(() => {
      this.overlays = list;
    });
    try {
      this.ports.windowRecords.save(list);
    } catch (reason) {
      this.log.warn("overlaysStore: the window records could not be stored", { error: errorMessage(reason) });
    }
  }

  startListeningForWindowMoves(): () => void {
    return this.ports.windowMoveListener((payload) => {
      const move = readMove(payload);
      if (move) void this.reportWindowMoved(move.overlayId, move.place);
    });
  }

  startSupervisingWindows(): () => void {
    return this.ports.windowApi.onUnexpectedClose((label) => void this.handleUnexpectedClose(label));
  }

  async create(input: OverlayCreateInput): Promise<OverlayConfig> {
    this.log.info("overlaysStore: create", { sessionId: input.sessionId, overlayId: input.overlayId ?? undefined });
    if (input.overlayId && this.getById(input.overlayId)) {
      // The existing window keeps its place: windowPosition is not passed on.
      const { language, type, appearance, position, composition, geometry, obsSize, locked, demo, stats } = input;
      const updated = await this.update(input.overlayId, {
        language,
        type,
        appearance,
        position,
        composition,
        geometry,
        obsSize,
        locked,
        demo,
        stats,
      });
      if (updated) return updated;
    }
    const record = buildOverlayConfig(input, null, this.ports.rtlLanguages());
    const { label, options } = buildOpenOptions(record, this.ports.screenArea());
    let opened = false;
    try {
      await this.ports.windowApi.open(label, options);
      opened = true;
      await this.ports.windowApi.setClickThrough(label, record.locked);
      await this.emitConfig(record);
    } catch (reason) {
      this.log.warn("overlaysStore: create failed", {
        sessionId: record.sessionId,
        overlayId: record.overlayId,
        error: errorMessage(reason),
      });
      if (opened) {
        try {
          await this.ports.windowApi.close(label);
        } catch (cleanup) {
          throw new OverlayCreationCleanupError(reason, cleanup);
        }
      }
      throw reason;
    }
    this.setOverlays([...this.overlays, record]);
    return record;
  }

  async update(overlayId: string, patch: OverlayPatch): Promise<OverlayConfig | undefined> {
    this.log.info("overlaysStore: update", {
      overlayId,
      locked: patch.locked ?? undefined,
      demo: patch.demo ?? undefined,
      hasLanguageChange: has(patch, "language"),
      hasCompositionChange: has(patch, "composition"),
    });
    const existing = this.getById(overlayId);
    if (!existing) {
      this.log.warn("overlaysStore: update for an overlay that no longer exists", { overlayId });
      return undefined;
    }
    const next = buildOverlayConfig(
      {
        sessionId: existing.sessionId,
        overlayId: existing.overlayId,
        language: patch.language ?? existing.language,
        type: patch.type ?? existing.type,
        appearance: patch.appearance,
        position: patch.position,
        composition: patch.composition,
        geometry: patch.geometry,
        obsSize: patch.obsSize,
        locked: patch.locked,
        demo: patch.demo,
        stats: patch.stats,
        windowPosition: patch.windowPosition,
      },
      existing,
      this.ports.rtlLanguages(),
    );
    this.setOverlays(this.overlays.map((overlay) => (overlay === existing ? next : overlay)));
    // Side effects of one overlay's updates run in call order; a failed link does not stop the next.
    const previousLink = this.updateQueues.get(overlayId) ?? Promise.resolve();
    const link = previousLink.catch(() => {}).then(() => this.applyUpdateSideEffects(existing, next, patch));
    this.updateQueues.set(overlayId, link);
    try {
      await link;
    } finally {
      if (this.updateQueues.get(overlayId) === link) this.updateQueues.delete(overlayId);
    }
    return next;
  }

  // A failed close keeps the record.
  async remove(overlayId: string): Promise<void> {
    const record = this.getById(overlayId);
    if (!record) return;
    this.log.info("overlaysStore: remove", { sessionId: record.sessionId, overlayId });
    await this.ports.windowApi.close(overlayWindowLabel(record.sessionId, overlayId));
    this.setOverlays(this.overlays.filter((overlay) => overlay.overlayId !== overlayId));
  }

  // Not coalesced: each call sends its own pair of events.
  async highlight(overlayId: string, durationMs = DEFAULT_HIGHLIGHT_MS): Promise<void> {
    const record = this.getById(overlayId);
    if (!record) return;
    this.log.info("overlaysStore: highlight", { sessionId: record.sessionId, overlayId, durationMs });
    const label = overlayWindowLabel(record.sessionId, overlayId);
    try {
      await this.ports.emitApi.emitTo(label, highlightEvent(overlayId), { highlight: true });
    } catch (reason) {
      this.log.warn("overlaysStore: highlight emit failed", { overlayId, error: errorMessage(reason) });
    }
    this.ports.timers.startOnce(() => {
      this.ports.emitApi.emitTo(label, highlightEvent(overlayId), { highlight: false }).catch(() => {});
    }, durationMs);
  }

  private async reportWindowMoved(overlayId: string, position: WindowPosition): Promise<void> {
    if (!this.getById(overlayId)) return;
    this.log.info("overlaysStore: window moved", { overlayId, x: position.x, y: position.y });
    try {
      await this.update(overlayId, { windowPosition: position });
    } catch {
      // A failing listener was already reported by its update; the position is recorded.
    }
  }

  private async handleUnexpectedClose(label: string): Promise<void> {
    const record = this.overlays.find((overlay) => overlayWindowLabel(overlay.sessionId, overlay.overlayId) === label);
    if (!record) return;
    this.log.warn("overlaysStore: window destroyed unexpectedly, respawning at its last position", {
      overlayId: record.overlayId,
      label,
      x: record.windowPosition?.x ?? null,
      y: record.windowPosition?.y ?? null,
    });
    try {
      const { options } = buildOpenOptions(record, this.ports.screenArea());
      await this.ports.windowApi.open(label, options);
      await this.ports.windowApi.setClickThrough(label, record.locked);
      await this.emitConfig(record);
    } catch (reason) {
      this.log.warn("overlaysStore: respawn after unexpected close failed", {
        overlayId: record.overlayId,
        error: errorMessage(reason),
      });
    }
  }

  private async applyUpdateSideEffects(previous: OverlayConfig, next: OverlayConfig, patch: OverlayPatch): Promise<void> {
    const label = overlayWindowLabel(next.sessionId, next.overlayId);
    if (has(patch, "locked")) {
      this.log.info("overlaysStore: setClickThrough", { overlayId: next.overlayId, locked: next.locked });
      await this.ports.windowApi.setClickThrough(label, next.locked);
    }
    if (
      has(patch, "geometry") &&
      (next.geometry.width !== previous.geometry.width || next.geometry.height !== previous.geometry.height)
    ) {
      await this.ports.windowApi.setSize(label, next.geometry);
    }
    await this.emitConfig(next);
    this.log.info("overlaysStore: update applied", { overlayId: next.overlayId, locked: next.locked, demo: next.demo });
    await this.notifyConfigChanges(next);
  }

  private async emitConfig(record: OverlayConfig): Promise<void> {
    const label = overlayWindowLabel(record.sessionId, record.overlayId);
    try {
      await this.ports.emitApi.emitTo(label, configEvent(record.overlayId), record);
    } catch {
      // Events to windows never fail towards the caller.
    }
  }

  // A failing listener ends the round; the ones after it are not called.
  private async notifyConfigChanges(record: OverlayConfig): Promise<void> {
    for (const listener of [...this.configChangeListeners]) await listener(record);
  }
}
