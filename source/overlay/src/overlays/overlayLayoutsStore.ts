// Named sets of overlays per venue and account, kept in local storage, applied to later sessions
// through an add-item function of the caller.

import { makeAutoObservable, observableRef, runInAction } from "mobx";

import { randomUuid } from "../services/uuid";
import {
  normalizeGeometry,
  normalizeObsSize,
  readWindowPosition,
  resolveComposition,
  trimWhiteSpace,
  type ObsSize,
  type OverlayAppearance,
  type OverlayComposition,
  type OverlayConfig,
  type OverlayGeometry,
  type OverlayPosition,
  type OverlayType,
  type WindowPosition,
} from "./overlayModel";
import type { AddOverlayOptions } from "./overlayOrchestration";
import { getOverlayOrchestration } from "./overlayOrchestrationAccess";
import { appLogger } from "../services/appLogger";
import { isRecord } from "../services/isRecord";
import { cutText, isText, optional, SAVED_NAME_MAX_UNITS, shaped, storedElementFields, type StoredListLogger } from "../services/storedFields";

export const LAYOUTS_STORAGE_KEY = "overlay.layouts";
export const MALFORMED_LAYOUT = "malformed-layout";

// Every type a stored item may have, the older ones included.
const STORED_TYPES: readonly string[] = [
  "translation",
  "viewer-count",
  "flags",
  "session-info",
  "qr",
  "custom-text",
  "combo",
  "composed",
];

export interface LayoutScope {
  environment: string;
  region: string;
  userId: string;
}

export interface OverlayLayoutItem {
  outputId: string;
  type: OverlayType;
  language: string;
  appearance: OverlayAppearance;
  position: OverlayPosition;
  composition: OverlayComposition;
  geometry: OverlayGeometry;
  obsSize: ObsSize;
  windowPosition: WindowPosition | null;
}

export interface OverlayLayout {
  id: string;
  name: string;
  venueId: string;
  scope?: LayoutScope;
  items: OverlayLayoutItem[];
}

export interface LayoutStorage {
  load(): unknown[];
  persist(list: OverlayLayout[]): void;
}

export interface LayoutsStorePorts {
  api: LayoutStorage;
  newId: () => string;
  // How many times a session was torn down; an apply stops before its next item once it changes.
  teardownCount: (sessionId: string) => number;
  logger: StoredListLogger;
}

export type AddLayoutItem = (item: OverlayLayoutItem) => Promise<unknown>;

export const localLayoutStorage: LayoutStorage = {
  load() {
    try {
      if (typeof localStorage === "undefined") return [];
      const value: unknown = JSON.parse(localStorage.getItem(LAYOUTS_STORAGE_KEY) ?? "null");
      return Array.isArray(value) ? (value as unknown[]) : [];
    } catch {
      return [];
    }
  },
  persist(list) {
    if (typeof localStorage === "undefined") return;
    localStorage.setItem(LAYOUTS_STORAGE_KEY, JSON.stringify(list));
  },
};

export function scopeMatches(layout: OverlayLayout, scope?: LayoutScope | null): boolean {
  if (!scope) return true;
  const own = layout.scope;
  return !!own && own.environment === scope.environment && own.region === scope.region && own.userId === scope.userId;
}

export function itemFromOverlay(overlay: OverlayConfig): OverlayLayoutItem {
  return {
    outputId: overlay.overlayId,
    type: overlay.type,
    language: overlay.language,
    appearance: overlay.appearance,
    position: overlay.position,
    composition: overlay.composition,
    geometry: overlay.geometry,
    obsSize: overlay.obsSize,
    windowPosition: overlay.windowPosition ?? null,
  };
}

// The settings a saved item gives the overlay it adds.
export function overlayOptionsFromItem(item: OverlayLayoutItem): AddOverlayOptions {
  return {
    overlayId: item.outputId,
    appearance: item.appearance,
    position: item.position,
    composition: item.composition,
    geometry: item.geometry,
    obsSize: item.obsSize,
    windowPosition: item.windowPosition,
  };
}

interface CheckedList {
  layouts: OverlayLayout[];
  skipped: boolean;
  upgraded: boolean;
}

const isStoredScope = optional(shaped({ environment: isText, region: isText, userId: isText }));

// A layout that cannot be read is skipped with one warning naming the key and its id.
export function checkStoredLayouts(stored: unknown[], newId: () => string, logger?: StoredListLogger): CheckedList {
  const result: CheckedList = { layouts: [], skipped: false, upgraded: false };
  stored.forEach((layout, index) => {
    if (
      !isRecord(layout) ||
      typeof layout.id !== "string" ||
      typeof layout.name !== "string" ||
      typeof layout.venueId !== "string" ||
      !isStoredScope(layout.scope) ||
      !Array.isArray(layout.items)
    ) {
      result.skipped = true;
      logger?.warn("overlayLayoutsStore: skipping a stored layout that cannot be read", storedElementFields(LAYOUTS_STORAGE_KEY, layout, index));
      return;
    }
    const items: OverlayLayoutItem[] = [];
    for (const item of layout.items) {
      if (
        !isRecord(item) ||
        typeof item.type !== "string" ||
        !STORED_TYPES.includes(item.type) ||
        typeof item.language !== "string" ||
        !isRecord(item.appearance) ||
        !isRecord(item.position)
      ) {
        result.skipped = true;
        continue;
      }
      let outputId = item.outputId;
      if (typeof outputId !== "string" || outputId === "") {
        outputId = newId();
        result.upgraded = true;
      }
      if (item.composition === undefined || item.composition === null) result.upgraded = true;
      const composition = resolveComposition(item.type, item.language, item.composition ?? {});
      items.push({
        outputId: outputId as string,
        type: item.type,
        language: item.language,
        appearance: item.appearance as unknown as OverlayAppearance,
        position: item.position as unknown as OverlayPosition,
        composition,
        geometry: normalizeGeometry(item.geometry),
        obsSize: normalizeObsSize(item.obsSize, composition),
        windowPosition: readWindowPosition(item.windowPosition),
      });
    }
    result.layouts.push({ ...(layout as unknown as OverlayLayout), name: cutText(layout.name, SAVED_NAME_MAX_UNITS), items });
  });
  return result;
}

export class OverlayLayoutsStore {
  layouts: OverlayLayout[] = [];
  hydrateError: string | null = null;
  hydrated = false;
  private readonly ports: LayoutsStorePorts;

  constructor(ports: Partial<LayoutsStorePorts> = {}) {
    this.ports = {
      api: localLayoutStorage,
      newId: randomUuid,
      teardownCount: (sessionId) => getOverlayOrchestration().teardownCount(sessionId),
      logger: appLogger,
      ...ports,
    };
    // The list is replaced on every change, never changed in place: only its reference is observed.
    makeAutoObservable<OverlayLayoutsStore, "ports">(this, { ports: false, layouts: observableRef });
  }

  async hydrate(): Promise<void> {
    if (this.hydrated) return;
    const checked = checkStoredLayouts(this.ports.api.load(), this.ports.newId, this.ports.logger);
    let adopted = false;
    runInAction(() => {
      // A save in between wins over what was read.
      if (this.hydrated) return;
      this.layouts = checked.layouts;
      this.hydrateError = checked.skipped ? MALFORMED_LAYOUT : null;
      this.hydrated = true;
      adopted = true;
    });
    if (adopted && checked.upgraded) this.ports.api.persist(checked.layouts);
  }

  list(venueId: string, scope?: LayoutScope | null): OverlayLayout[] {
    return this.layouts.filter((layout) => layout.venueId === venueId && scopeMatches(layout, scope));
  }

  // The stored list is read first, so no write replaces layouts it never loaded.
  async save(input: { name: string; venueId: string; scope?: LayoutScope | null; overlays: OverlayConfig[] }): Promise<OverlayLayout> {
    await this.hydrate();
    const layout: OverlayLayout = {
      id: this.ports.newId(),
      name: trimWhiteSpace(input.name),
      venueId: input.venueId,
      ...(input.scope ? { scope: input.scope } : {}),
      items: input.overlays.map(itemFromOverlay),
    };
    runInAction(() => {
      this.layouts = [...this.layouts, layout];
      this.hydrated = true;
    });
    this.ports.api.persist(this.layouts);
    return layout;
  }

  // With a scope, a layout of another account, region or environment is left as it is.
  async update(
    id: string,
    input: { name: string; overlays: OverlayConfig[] },
    scope?: LayoutScope | null,
  ): Promise<OverlayLayout | undefined> {
    await this.hydrate();
    const existing = this.layouts.find((layout) => layout.id === id);
    if (!existing || !scopeMatches(existing, scope)) return undefined;
    const changed: OverlayLayout = { ...existing, name: trimWhiteSpace(input.name), items: input.overlays.map(itemFromOverlay) };
    runInAction(() => {
      this.layouts = this.layouts.map((layout) => (layout === existing ? changed : layout));
    });
    this.ports.api.persist(this.layouts);
    return changed;
  }

  async remove(id: string, scope?: LayoutScope | null): Promise<void> {
    await this.hydrate();
    runInAction(() => {
      this.layouts = this.layouts.filter((layout) => layout.id !== id || !scopeMatches(layout, scope));
    });
    this.ports.api.persist(this.layouts);
  }

  // Adds the items one by one; a failing item ends the apply, and so does a teardown of the session.
  async apply(id: string, sessionId: string, addItem: AddLayoutItem, scope?: LayoutScope | null): Promise<void> {
    await this.hydrate();
    const layout = this.layouts.find((candidate) => candidate.id === id);
    if (!layout || !scopeMatches(layout, scope)) return;
    const teardowns = this.ports.teardownCount(sessionId);
    for (const item of layout.items) {
      if (this.ports.teardownCount(sessionId) !== teardowns) return;
      await addItem(item);
    }
  }
}
