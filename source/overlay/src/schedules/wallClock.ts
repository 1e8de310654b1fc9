// Wall-clock arithmetic in a named time zone: local parts of an instant, a local time resolved to
// an instant across daylight-saving gaps and overlaps, and weekly occurrences.

export type Weekday = "SUN" | "MON" | "TUE" | "WED" | "THU" | "FRI" | "SAT";

export const WEEKDAYS: readonly Weekday[] = ["SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"];

export interface ZonedParts {
  year: number;
  month: number;
  day: number;
  hour: number;
  minute: number;
  weekday: Weekday;
}

export interface LocalTime {
  year: number;
  month: number;
  day: number;
  hour: number;
  minute: number;
}

export type ZonedResolution =
  | { instant: number; resolution: "exact" | "gap" }
  | { instant: number; resolution: "overlap"; alternativeInstant: number };

export interface WeeklyRule {
  weekday: Weekday;
  hour: number;
  minute: number;
  timeZone: string;
}

export const MINUTE_MS = 60_000;
export const DAY_MS = 86_400_000;
// The scan covers 36 hours either side of the local time read as UTC.
const SCAN_HALF_MINUTES = 2160;
// Offsets are sampled this many minutes apart before the changes between them are narrowed down:
// no zone changes its offset twice within half a day.
const SAMPLE_STEP_MINUTES = 720;
const CANDIDATE_DAYS = 7;

const converters = new Map<string, Intl.DateTimeFormat>();

function converter(timeZone: string): Intl.DateTimeFormat {
  let format = converters.get(timeZone);
  if (!format) {
    // hourCycle "h23", never hour12 false: some engines answer hour "24" at midnight with that.
    format = new Intl.DateTimeFormat("en-US", {
      timeZone,
      hourCycle: "h23",
      year: "numeric",
      month: "numeric",
      day: "numeric",
      hour: "numeric",
      minute: "numeric",
      weekday: "short",
    });
    converters.set(timeZone, format);
  }
  return format;
}

// True when the platform's zone data knows the zone.
export function isKnownTimeZone(timeZone: string): boolean {
  try {
    converter(timeZone);
    return true;
  } catch {
    return false;
  }
}

// The computer's current zone.
export function systemTimeZone(): string {
  return Intl.DateTimeFormat().resolvedOptions().timeZone;
}

function asWeekday(text: string): Weekday {
  const code = text.slice(0, 3).toUpperCase();
  return (WEEKDAYS as readonly string[]).includes(code) ? (code as Weekday) : "SUN";
}

export function zonedParts(instant: number, timeZone: string): ZonedParts {
  const parts: ZonedParts = { year: 0, month: 0, day: 0, hour: 0, minute: 0, weekday: "SUN" };
  for (const part of converter(timeZone).formatToParts(new Date(instant))) {
    switch (part.type) {
      case "year":
      case "month":
      case "day":
      case "hour":
      case "minute":
        parts[part.type] = Number(part.value);
        break;
      case "weekday":
        parts.weekday = asWeekday(part.value);
        break;
    }
  }
  return parts;
}

// Minutes since the epoch of a local time read as if it were UTC: orders local times as the
// number year·10^8 + month·10^6 + day·10^4 + hour·100 + minute does.
function localMinuteNumber(local: LocalTime): number {
  return Date.UTC(local.year, local.month - 1, local.day, local.hour, local.minute) / MINUTE_MS;
}

// One stretch of scanned minutes over which the zone's offset does not change:
// local minute number = index + shift.
interface Stretch {
  first: number;
  last: number;
  shift: number;
}

// The scan's minutes as stretches of one offset each. Offsets are sampled twice a day and each
// change between two samples is narrowed down to the minute, so a resolution reads a few dozen
// conversions instead of thousands.
function scanStretches(startMinute: number, count: number, timeZone: string): Stretch[] {
  const shiftAt = (index: number) => localMinuteNumber(zonedParts((startMinute + index) * MINUTE_MS, timeZone)) - index;
  const stretches: Stretch[] = [];
  let first = 0;
  let shift = shiftAt(0);
  const close = (last: number) => stretches.push({ first, last, shift });
  for (let sample = 0; sample < count - 1; ) {
    const next = Math.min(sample + SAMPLE_STEP_MINUTES, count - 1);
    const nextShift = shiftAt(next);
    if (nextShift === shift) {
      sample = next;
      continue;
    }
    // The offset changes somewhere in (sample, next]: find the first index of the new offset.
    let low = sample;
    let high = next;
    let highShift = nextShift;
    while (high - low > 1) {
      const middle = (low + high) >> 1;
      const middleShift = shiftAt(middle);
      if (middleShift === shift) low = middle;
      else {
        high = middle;
        highShift = middleShift;
      }
    }
    close(low);
    first = high;
    shift = highShift;
    sample = high;
  }
  close(count - 1);
  return stretches;
}

// The local time L resolved in the zone, as the minute-by-minute scan of 36 hours either side of
// L-read-as-UTC defines it: the one matching instant; the first of two ("overlap"); else the first
// later minute of L's date ("gap"); else the first instant whose local time exceeds L.
export function resolveZonedTime(local: LocalTime, timeZone: string): ZonedResolution {
  const target = localMinuteNumber(local);
  const startMinute = target - SCAN_HALF_MINUTES;
  const count = 2 * SCAN_HALF_MINUTES + 1;
  const dayEnd = Date.UTC(local.year, local.month - 1, local.day + 1) / MINUTE_MS - 1;
  const naive = target * MINUTE_MS;
  const instantOf = (index: number) => (startMinute + index) * MINUTE_MS;
  const matches: number[] = [];
  let afterGap: number | null = null;
  let later: number | null = null;
  for (const { first, last, shift } of scanStretches(startMinute, count, timeZone)) {
    const match = target - shift;
    if (match >= first && match <= last) matches.push(match);
    // The stretch's first index whose local minute number exceeds the target.
    const exceeding = Math.max(first, target - shift + 1);
    if (exceeding <= last) {
      later ??= exceeding;
      if (afterGap === null && exceeding + shift <= dayEnd) afterGap = exceeding;
    }
  }
  if (matches.length === 1) return { instant: instantOf(matches[0]), resolution: "exact" };
  if (matches.length > 1) {
    return { instant: instantOf(matches[0]), resolution: "overlap", alternativeInstant: instantOf(matches[1]) };
  }
  if (afterGap !== null) return { instant: instantOf(afterGap), resolution: "gap" };
  return { instant: later === null ? naive : instantOf(later), resolution: "gap" };
}

function pad(value: number): string {
  return String(value).padStart(2, "0");
}

// "HH:MM" as hour and minute numbers, or null.
export function clockParts(text: string): { hour: number; minute: number } | null {
  const [hour, minute] = text.split(":").map((part) => (part.trim() === "" ? Number.NaN : Number(part)));
  return Number.isFinite(hour) && Number.isFinite(minute) ? { hour, minute } : null;
}

export function localDateKey(instant: number, timeZone: string): string {
  const { year, month, day } = zonedParts(instant, timeZone);
  return `${year}-${pad(month)}-${pad(day)}`;
}

// The same local time n days later, by calendar arithmetic, resolved in the zone.
function resolveDaysLater(local: LocalTime, days: number, timeZone: string): number {
  const shifted = new Date(Date.UTC(local.year, local.month - 1, local.day + days, local.hour, local.minute));
  return resolveZonedTime(
    {
      year: shifted.getUTCFullYear(),
      month: shifted.getUTCMonth() + 1,
      day: shifted.getUTCDate(),
      hour: shifted.getUTCHours(),
      minute: shifted.getUTCMinutes(),
    },
    timeZone,
  ).instant;
}

// The first instant after t at which the zone's clock shows hour:minute (a time equal to t is the
// next day's).
export function nextClockTime(instant: number, hour: number, minute: number, timeZone: string): number {
  const local = { ...zonedParts(instant, timeZone), hour, minute };
  const sameDay = resolveZonedTime(local, timeZone).instant;
  return sameDay > instant ? sameDay : resolveDaysLater(local, 1, timeZone);
}

// The rule's instants on the local dates from a week before to a week after now's local date.
export function weeklyCandidates(rule: WeeklyRule, now: number): number[] {
  const today = zonedParts(now, rule.timeZone);
  const candidates: number[] = [];
  for (let offset = -CANDIDATE_DAYS; offset <= CANDIDATE_DAYS; offset += 1) {
    const date = new Date(Date.UTC(today.year, today.month - 1, today.day + offset));
    if (WEEKDAYS[date.getUTCDay()] !== rule.weekday) continue;
    const local = {
      year: date.getUTCFullYear(),
      month: date.getUTCMonth() + 1,
      day: date.getUTCDate(),
      hour: rule.hour,
      minute: rule.minute,
    };
    candidates.push(resolveZonedTime(local, rule.timeZone).instant);
  }
  return candidates;
}

export function previousOccurrence(rule: WeeklyRule, now: number): number | null {
  const past = weeklyCandidates(rule, now).filter((candidate) => candidate <= now);
  return past.length > 0 ? Math.max(...past) : null;
}

export function nextOccurrence(rule: WeeklyRule, now: number): number | null {
  const coming = weeklyCandidates(rule, now).filter((candidate) => candidate > now);
  return coming.length > 0 ? Math.min(...coming) : null;
}
