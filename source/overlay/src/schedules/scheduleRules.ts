// Weekly schedules: when one is due, when its next alarm rings, the deadline it gives its session,
// and the name and draft of the session it creates.

import { isRecord } from "../services/isRecord";
import { defaultSessionDraft, type SessionDraft } from "../stores/sessionDraft";
import { expandSessionNameTemplate, longestSessionNameExpansion } from "../stores/sessionNameTemplate";
import { newDeadline, type DeadlineScope, type SessionDeadline } from "./deadlineRules";
import {
  isKnownTimeZone,
  localDateKey,
  nextClockTime,
  nextOccurrence,
  previousOccurrence,
  WEEKDAYS,
  type Weekday,
  type WeeklyRule,
} from "./wallClock";

export const DUE_WINDOW_MS = 900_000;
export const RUN_HISTORY_LIMIT = 20;
export const SCHEDULED_SESSION_NAME = "Scheduled session";

export type ScheduleOutcome = "started" | "skipped" | "error";

export interface ScheduleRun {
  firedAt: number;
  outcome: ScheduleOutcome;
  reason?: string;
  sessionId?: string;
  // The creation this run sent got no answer (the call limit, the network): the service may have
  // made the session, under this name.
  unanswered?: boolean;
  sessionName?: string;
}

export interface ScheduleRecord extends DeadlineScope {
  id: string;
  name?: string;
  nameTemplate?: string;
  venueId?: string;
  weekday?: string;
  hour?: number;
  minute?: number;
  endHour?: number;
  endMinute?: number;
  timeZone?: string;
  draft?: unknown;
  enabled?: boolean;
  autoStart?: boolean;
  overlayLayoutId?: string;
  lastFiredLocalDate?: string;
  runHistory?: ScheduleRun[];
}

// What the rules read of a venue.
export interface ScheduleVenue {
  venueId: string;
  venueName?: string | null;
  displayName?: string | null;
  email?: string | null;
  wifiNetworkName?: string | null;
  wifiPassword?: string | null;
}

// The computer's current zone, read when a record names none.
export type ZoneSource = () => string;

const isWhole = (value: unknown, low: number, high: number): value is number =>
  typeof value === "number" && Number.isInteger(value) && value >= low && value <= high;

// None when the schedule is off, lacks its weekday, hour or minute, or holds one the rules cannot
// read (an unknown weekday or zone, an hour or minute out of range).
export function scheduleRule(record: ScheduleRecord, currentZone: ZoneSource): WeeklyRule | null {
  if (record.enabled === false) return null;
  if (typeof record.weekday !== "string" || !(WEEKDAYS as readonly string[]).includes(record.weekday)) return null;
  if (!isWhole(record.hour, 0, 23) || !isWhole(record.minute, 0, 59)) return null;
  const timeZone = typeof record.timeZone === "string" && record.timeZone !== "" ? record.timeZone : currentZone();
  if (!isKnownTimeZone(timeZone)) return null;
  return { weekday: record.weekday as Weekday, hour: record.hour, minute: record.minute, timeZone };
}

// Due in the 15 minutes after an occurrence, once per local date of the occurrence.
export function isScheduleDue(record: ScheduleRecord, now: number, currentZone: ZoneSource): boolean {
  const rule = scheduleRule(record, currentZone);
  if (!rule) return false;
  const previous = previousOccurrence(rule, now);
  if (previous === null || now - previous >= DUE_WINDOW_MS) return false;
  return record.lastFiredLocalDate !== localDateKey(previous, rule.timeZone);
}

export function nextScheduleAlarmAt(record: ScheduleRecord, now: number, currentZone: ZoneSource): number | null {
  const rule = scheduleRule(record, currentZone);
  if (!rule) return null;
  if (isScheduleDue(record, now, currentZone)) return now;
  return nextOccurrence(rule, now);
}

// The local date of the occurrence a run at `now` belongs to, for marking it fired.
export function firedLocalDate(record: ScheduleRecord, now: number, currentZone: ZoneSource): string | null {
  const rule = scheduleRule(record, currentZone);
  const previous = rule ? previousOccurrence(rule, now) : null;
  return rule && previous !== null ? localDateKey(previous, rule.timeZone) : null;
}

// The occurrence a run at `now` stands for: the one in whose due window it falls, else the next one
// when that comes within a due window's length (a run by hand shortly before it); none otherwise.
export function runOccurrence(record: ScheduleRecord, now: number, currentZone: ZoneSource): number | null {
  const rule = scheduleRule(record, currentZone);
  if (!rule) return null;
  const previous = previousOccurrence(rule, now);
  if (previous !== null && now - previous < DUE_WINDOW_MS) return previous;
  const next = nextOccurrence(rule, now);
  return next !== null && next - now <= DUE_WINDOW_MS ? next : null;
}

// The runs recorded in the record's history, of whichever kind, that stand for the occurrence a
// run at `now` stands for.
function occurrenceRuns(record: ScheduleRecord, now: number, currentZone: ZoneSource): ScheduleRun[] {
  const occurrence = runOccurrence(record, now, currentZone);
  if (occurrence === null || !Array.isArray(record.runHistory)) return [];
  return record.runHistory.filter(
    (run) => Math.abs(run.firedAt - occurrence) <= DUE_WINDOW_MS && runOccurrence(record, run.firedAt, currentZone) === occurrence,
  );
}

// Whether a run recorded in the record's history created a session for the occurrence a run at
// `now` stands for, whichever kind of run it was.
export function createdForOccurrence(record: ScheduleRecord, now: number, currentZone: ZoneSource): boolean {
  return occurrenceRuns(record, now, currentZone).some((run) => run.outcome === "started");
}

// The runs of that occurrence whose creation got no answer, when none of its runs created a
// session: the service may hold one of theirs.
export function unansweredForOccurrence(record: ScheduleRecord, now: number, currentZone: ZoneSource): ScheduleRun[] {
  const runs = occurrenceRuns(record, now, currentZone);
  if (runs.some((run) => run.outcome === "started")) return [];
  return runs.filter((run) => run.unanswered === true && typeof run.sessionName === "string");
}

// The history with `run` added: the last RUN_HISTORY_LIMIT runs, and besides them the newest run
// that created a session and the newest unanswered one after it, so that no number of later runs
// pushes out what an occurrence's next run must know.
export function withRun(history: readonly ScheduleRun[], run: ScheduleRun): ScheduleRun[] {
  const all = [...history, run];
  const lastStarted = all.findLastIndex((entry) => entry.outcome === "started");
  const lastUnanswered = all.findLastIndex((entry, index) => index > lastStarted && entry.unanswered === true);
  const from = all.length - RUN_HISTORY_LIMIT;
  return all.filter((_, index) => index >= from || index === lastStarted || index === lastUnanswered);
}

// An end time earlier in the day than the start ends the session the following day.
export function scheduleDeadline(
  record: ScheduleRecord,
  session: { sessionId: string; sessionName: string },
  now: number,
  currentZone: ZoneSource,
): SessionDeadline | null {
  const rule = scheduleRule(record, currentZone);
  if (!rule || !isWhole(record.endHour, 0, 23) || !isWhole(record.endMinute, 0, 59)) return null;
  const start = previousOccurrence(rule, now);
  if (start === null) return null;
  const end = nextClockTime(start, record.endHour, record.endMinute, rule.timeZone);
  if (end <= now) return null;
  return { ...newDeadline(session, record, end), scheduleId: record.id, startsAt: start };
}

function venueLabel(venue: ScheduleVenue | null | undefined): string | undefined {
  if (!venue) return undefined;
  return venue.venueName || venue.displayName || venue.venueId;
}

// A template of blanks counts as none, as it did when the schedule was saved.
function nameTemplateOf(record: ScheduleRecord): string {
  const template = record.nameTemplate?.trim() ?? "";
  return template !== "" ? template : (record.name ?? "");
}

export function scheduleSessionName(record: ScheduleRecord, venue: ScheduleVenue | null | undefined, instant: number): string {
  return expandSessionNameTemplate(nameTemplateOf(record), instant, { venueName: venueLabel(venue) });
}

// The longest name a run of the record can give its session, whatever day and time it runs.
export function longestScheduleSessionName(record: ScheduleRecord, venue: ScheduleVenue | null | undefined, instant: number): string {
  return longestSessionNameExpansion(nameTemplateOf(record), instant, { venueName: venueLabel(venue) });
}

// The stored draft over the venue's defaults, which fill the fields it lacks (a draft that is not
// an object counts as empty), with the venue's Wi-Fi.
export function scheduleSessionDraft(record: ScheduleRecord, venue: ScheduleVenue): SessionDraft {
  const draft: SessionDraft = { ...defaultSessionDraft(venue), ...(isRecord(record.draft) ? record.draft : {}) };
  return {
    ...draft,
    wifiNetworkName: venue.wifiNetworkName ? venue.wifiNetworkName : draft.wifiNetworkName,
    wifiPassword: venue.wifiPassword ?? "",
  };
}
