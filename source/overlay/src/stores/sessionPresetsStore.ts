// Named snapshots of the session form per venue, kept as one JSON array in local storage. A
// preset never holds Wi-Fi credentials or expected times.

import { makeAutoObservable, observableRef } from "mobx";

import { appLogger } from "../services/appLogger";
import { isRecord } from "../services/isRecord";
import { cutText, readStoredList, SAVED_NAME_MAX_UNITS, type StoredListLogger } from "../services/storedFields";
import { randomUuid } from "../services/uuid";
import { readStoredDraft, type SessionDraft } from "./sessionDraft";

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

// A stored preset the form can use, its name cut to the form's limit; null when it cannot be read.
function readPreset(value: unknown): SessionPreset | null {
  if (!isRecord(value) || typeof value.id !== "string" || typeof value.name !== "string" || typeof value.venueId !== "string") return null;
  const draft = readStoredDraft(value.draft);
  if (!draft) return null;
  return { ...(value as unknown as SessionPreset), name: cutText(value.name, SAVED_NAME_MAX_UNITS), draft: draft as SessionDraft };
}

export class SessionPresetsStore {
  presets: SessionPreset[] = [];

  constructor(
    private readonly storage: DraftStorage | null = pageStorage(),
    private readonly newId: () => string = randomUuid,
    private readonly logger: StoredListLogger = appLogger,
  ) {
    // The list is replaced on every change, never changed in place: only its reference is observed.
    makeAutoObservable<SessionPresetsStore, "storage" | "newId" | "logger">(this, { storage: false, newId: false, logger: false, presets: observableRef });
    this.hydrate();
  }

  // Unreadable text and a value that is not an array count as absent; a preset that cannot be read
  // is left out with a warning.
  hydrate(): void {
    let parsed: unknown;
    try {
      parsed = JSON.parse(this.storage?.getItem(PRESETS_STORAGE_KEY) ?? "null");
    } catch {
      parsed = null;
    }
    this.presets = readStoredList(parsed, PRESETS_STORAGE_KEY, readPreset, (fields) =>
      this.logger.warn("sessionPresetsStore: skipping a stored preset that cannot be read", fields),
    );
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

// None when the key is absent, its text is not JSON, or the value is not a draft the form can read
// (then with a warning).
export function readLastSessionDraft(
  venueId: string,
  storage: DraftStorage | null = pageStorage(),
  logger: StoredListLogger = appLogger,
): SessionDraft | null {
  const key = LAST_DRAFT_KEY_PREFIX + venueId;
  let parsed: unknown;
  try {
    parsed = JSON.parse(storage?.getItem(key) ?? "null");
  } catch {
    return null;
  }
  if (parsed === null) return null;
  const draft = readStoredDraft(parsed);
  if (!draft) logger.warn("sessionPresetsStore: skipping a stored last draft that cannot be read", { key, id: venueId });
  return draft as SessionDraft | null;
}

export function saveLastSessionDraft(venueId: string, draft: SessionDraft, storage: DraftStorage | null = pageStorage()): void {
  try {
    storage?.setItem(LAST_DRAFT_KEY_PREFIX + venueId, JSON.stringify({ ...draft, wifiNetworkName: "", wifiPassword: "" }));
  } catch {
    // A full or missing storage keeps no last draft.
  }
}
