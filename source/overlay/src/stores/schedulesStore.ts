// The weekly schedules of every scope on this computer, with their run history, kept in local
// storage under "overlay.schedules". Wi-Fi passwords never rest there.

import { makeAutoObservable, observableRef } from "mobx";

import { ScheduleRunQueue } from "../schedules/runQueue";
import type { AppLogger } from "../services/appLogger";
import { isRecord } from "../services/isRecord";
import {
  cutFields,
  isFiniteNumber,
  isFlag,
  isInstant,
  isText,
  listOf,
  oneOf,
  optional,
  readStoredList,
  SAVED_NAME_MAX_UNITS,
  shaped,
  type FieldCheck,
} from "../services/storedFields";
import {
  firedLocalDate,
  isScheduleDue,
  withRun,
  type ScheduleRecord,
  type ScheduleRun,
  type ZoneSource,
} from "../schedules/scheduleRules";
import { readStoredDraft } from "./sessionDraft";

export const SCHEDULES_STORAGE_KEY = "overlay.schedules";

export interface TextStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface SchedulesStorePorts {
  storage: TextStorage | null;
  logger: Pick<AppLogger, "warn">;
  currentZone: ZoneSource;
}

const scopeKey = (environment?: string, region?: string, userId?: string) => `${environment}:${region}:${userId}`;

// The record with its draft's Wi-Fi password emptied, and whether there was one.
function blanked(record: ScheduleRecord): { record: ScheduleRecord; hadPassword: boolean } {
  const draft = record.draft;
  if (!isRecord(draft) || typeof draft.wifiPassword !== "string" || draft.wifiPassword === "") {
    return { record, hadPassword: false };
  }
  return { record: { ...record, draft: { ...draft, wifiPassword: "" } }, hadPassword: true };
}

const isStoredRun = shaped({
  firedAt: isInstant,
  outcome: oneOf("started", "skipped", "error"),
  reason: optional(isText),
  sessionId: optional(isText),
  unanswered: optional(isFlag),
  sessionName: optional(isText),
});

// The fields the screens and the rules read, with the types they read them as.
const STORED_SCHEDULE_FIELDS: Record<string, FieldCheck> = {
  id: isText,
  ...Object.fromEntries(
    ["environment", "region", "userId", "name", "nameTemplate", "venueId", "weekday", "timeZone", "overlayLayoutId", "lastFiredLocalDate"].map(
      (name) => [name, optional(isText)],
    ),
  ),
  ...Object.fromEntries(["hour", "minute", "endHour", "endMinute"].map((name) => [name, optional(isFiniteNumber)])),
  enabled: optional(isFlag),
  autoStart: optional(isFlag),
  draft: optional((draft) => readStoredDraft(draft) !== null),
  runHistory: optional(listOf(isStoredRun)),
};

// A stored schedule the screens can show, its names cut to the form's limit; null when a field
// has another type.
function readSchedule(element: unknown): ScheduleRecord | null {
  if (!isRecord(element)) return null;
  for (const [name, check] of Object.entries(STORED_SCHEDULE_FIELDS)) if (!check(element[name])) return null;
  const record = cutFields(element, { name: SAVED_NAME_MAX_UNITS, nameTemplate: SAVED_NAME_MAX_UNITS }) as unknown as ScheduleRecord;
  return record.draft === undefined ? record : { ...record, draft: readStoredDraft(record.draft) };
}

export class SchedulesStore {
  records: ScheduleRecord[] = [];
  // Every run of these schedules, by alarm or by hand, goes through this one queue.
  readonly runs = new ScheduleRunQueue();
  private readonly ports: SchedulesStorePorts;

  constructor(ports: SchedulesStorePorts) {
    this.ports = ports;
    // The list is replaced on every change, never changed in place: only its reference is observed.
    makeAutoObservable<SchedulesStore, "ports">(this, { ports: false, runs: false, records: observableRef });
    if (ports.storage) this.hydrate();
  }

  // Elements that cannot be read are left out, each with a warning.
  hydrate(): void {
    const { storage, logger } = this.ports;
    let stored: unknown;
    try {
      stored = JSON.parse(storage?.getItem(SCHEDULES_STORAGE_KEY) ?? "[]");
    } catch {
      this.records = [];
      return;
    }
    let rewrite = false;
    this.records = readStoredList(stored, SCHEDULES_STORAGE_KEY, readSchedule, (fields) =>
      logger.warn("schedulesStore: skipping a stored schedule that cannot be read", fields),
    ).map((element) => {
      const { record, hadPassword } = blanked(element);
      rewrite ||= hadPassword;
      return record;
    });
    if (rewrite) this.persist();
  }

  persist(): void {
    this.ports.storage?.setItem(SCHEDULES_STORAGE_KEY, JSON.stringify(this.records));
  }

  // A record stored again moves to the end of the list.
  upsert(record: ScheduleRecord): void {
    const { record: kept } = blanked(record);
    this.records = [...this.records.filter((existing) => existing.id !== kept.id), kept];
    this.persist();
  }

  remove(id: string): void {
    this.records = this.records.filter((record) => record.id !== id);
    this.persist();
  }

  get(id: string): ScheduleRecord | undefined {
    return this.records.find((record) => record.id === id);
  }

  markFired(id: string, now: number): void {
    const record = this.get(id);
    const date = record ? firedLocalDate(record, now, this.ports.currentZone) : null;
    if (record && date !== null) this.upsert({ ...record, lastFiredLocalDate: date });
  }

  recordRun(id: string, run: ScheduleRun): void {
    const record = this.get(id);
    if (!record) return;
    const history = Array.isArray(record.runHistory) ? record.runHistory : [];
    this.upsert({ ...record, runHistory: withRun(history, run) });
  }

  list(environment: string, region: string, userId: string): ScheduleRecord[] {
    const scope = scopeKey(environment, region, userId);
    return this.records.filter((record) => scopeKey(record.environment, record.region, record.userId) === scope);
  }

  // A record the rules cannot read is logged and counts as not due.
  dueNow(environment: string, region: string, userId: string, now: number): ScheduleRecord[] {
    return this.list(environment, region, userId).filter((record) => {
      try {
        return isScheduleDue(record, now, this.ports.currentZone);
      } catch (error) {
        this.ports.logger.warn("schedulesStore: checking a schedule failed", { scheduleId: record.id, error: String(error) });
        return false;
      }
    });
  }
}
