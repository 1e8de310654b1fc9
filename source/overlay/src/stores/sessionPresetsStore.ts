// Named snapshots of the session form per venue, kept as one JSON array in local storage. A
// preset never holds Wi-Fi credentials or expected times.

import { makeAutoObservable } from "mobx";

import { randomUuid } from "../services/uuid";
import type { SessionDraft } from "./sessionDraft";

export const PRESETS_STORAGE_KEY = "overlay.presets";

export interface SessionPreset {
  id: string;
  name: string;
  venueId: string;
  draft: SessionDraft;
}

export type DraftStorage = Pick<Storage, "getItem" | "setItem">;

export function pageStorage(): DraftStorage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export function blankedPresetDraft(draft: SessionDraft): SessionDraft {
  return { ...draft, expectedStartAt: "", expectedEndAt: "", wifiNetworkName: "", wifiPassword: "" };
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

function isPreset(value: unknown): value is SessionPreset {
  return (
    isRecord(value) &&
    typeof value.id === "string" &&
    typeof value.name === "string" &&
    typeof value.venueId === "string" &&
    isRecord(value.draft)
  );
}

export class SessionPresetsStore {
  presets: SessionPreset[] = [];

  constructor(
    private readonly storage: DraftStorage | null = pageStorage(),
    private readonly newId: () => string = randomUuid,
  ) {
    makeAutoObservable<SessionPresetsStore, "storage" | "newId">(this, { storage: false, newId: false });
    this.hydrate();
  }

  // Unreadable text, a value that is not an array, and elements that are not presets count as absent.
  hydrate(): void {
    let parsed: unknown;
    try {
      parsed = JSON.parse(this.storage?.getItem(PRESETS_STORAGE_KEY) ?? "null");
    } catch {
      parsed = null;
    }
    this.presets = Array.isArray(parsed) ? parsed.filter(isPreset) : [];
  }

  list(venueId: string): SessionPreset[] {
    return this.presets.filter((preset) => preset.venueId === venueId);
  }

  save({ name, venueId, draft }: { name: string; venueId: string; draft: SessionDraft }): SessionPreset {
    const preset: SessionPreset = { id: this.newId(), name: name.trim(), venueId, draft: blankedPresetDraft(draft) };
    this.presets = [...this.presets, preset];
    this.persist();
    return preset;
  }

  update(id: string, changes: { name?: string; draft?: SessionDraft }): void {
    this.presets = this.presets.map((preset) =>
      preset.id !== id
        ? preset
        : {
            ...preset,
            ...(changes.name !== undefined ? { name: changes.name } : {}),
            ...(changes.draft !== undefined ? { draft: blankedPresetDraft(changes.draft) } : {}),
          },
    );
    this.persist();
  }

  remove(id: string): void {
    this.presets = this.presets.filter((preset) => preset.id !== id);
    this.persist();
  }

  persist(): void {
    try {
      this.storage?.setItem(PRESETS_STORAGE_KEY, JSON.stringify(this.presets));
    } catch {
      // Without storage the presets live in memory only.
    }
  }
}

const LAST_DRAFT_KEY_PREFIX = "merovia.lastSessionDraft.";

// None when the key is absent, its text is not JSON, or the value is not an object.
export function readLastSessionDraft(venueId: string, storage: DraftStorage | null = pageStorage()): SessionDraft | null {
  try {
    const parsed: unknown = JSON.parse(storage?.getItem(LAST_DRAFT_KEY_PREFIX + venueId) ?? "null");
    return isRecord(parsed) ? (parsed as SessionDraft) : null;
  } catch {
    return null;
  }
}

export function saveLastSessionDraft(venueId: string, draft: SessionDraft, storage: DraftStorage | null = pageStorage()): void {
  try {
    storage?.setItem(LAST_DRAFT_KEY_PREFIX + venueId, JSON.stringify({ ...draft, wifiNetworkName: "", wifiPassword: "" }));
  } catch {
    // A full or missing storage keeps no last draft.
  }
}
