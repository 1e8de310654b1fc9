// The page's clock format: starts at the locale default and is replaced at most once per page
// load by the system's answer (main window only; other pages keep the default).

import { action, makeObservable, observable } from "mobx";

import { appLogger, type AppLogger } from "./appLogger";
import { invoke, isNativeHost } from "./bridge";
import { errorMessage } from "./errors";

export interface ClockFormat {
  locale: string;
  hour12: boolean;
}

export function localeDefaultClockFormat(): ClockFormat {
  const resolved = new Intl.DateTimeFormat(undefined, { hour: "numeric" }).resolvedOptions();
  return { locale: resolved.locale, hour12: resolved.hourCycle === "h11" || resolved.hourCycle === "h12" };
}

// Without an initial format the locale default is worked out at the first read: the first date
// format of a page loads the locale's calendar data, which the page's first frame does not need.
export class ClockFormatHolder {
  private chosen: ClockFormat | null;
  private localeDefault: ClockFormat | null = null;

  constructor(initial: ClockFormat | null = null) {
    this.chosen = initial;
    makeObservable<ClockFormatHolder, "chosen">(this, { chosen: observable, set: action });
  }

  get format(): ClockFormat {
    return this.chosen ?? (this.localeDefault ??= localeDefaultClockFormat());
  }

  set(format: ClockFormat): void {
    this.chosen = format;
  }
}

export const clockFormat = new ClockFormatHolder();

function isClockFormat(value: unknown): value is ClockFormat {
  if (typeof value !== "object" || value === null) return false;
  const candidate = value as Record<string, unknown>;
  return typeof candidate.locale === "string" && typeof candidate.hour12 === "boolean";
}

export type ClockFormatReader = () => Promise<ClockFormat | null>;

// Null outside the host and when the system gives no format.
export const readSystemClockFormat: ClockFormatReader = async () => {
  if (!isNativeHost()) return null;
  const answer = await invoke("system_clock_format");
  return isClockFormat(answer) ? answer : null;
};

// Never throws; a failed read leaves the current format.
export async function loadClockFormat(
  reader: ClockFormatReader = readSystemClockFormat,
  holder: ClockFormatHolder = clockFormat,
  logger: AppLogger = appLogger,
): Promise<void> {
  try {
    const format = await reader();
    if (format) holder.set(format);
  } catch (reason) {
    logger.warn("clockFormat: reading the system clock format failed", { error: errorMessage(reason) });
  }
}

// The system may report an empty or unusable locale; formatting then uses the page's default
// instead of throwing.
function usableLocale(locale: string): string | undefined {
  if (locale === "") return undefined;
  try {
    return Intl.getCanonicalLocales(locale)[0];
  } catch {
    return undefined;
  }
}

export type Instant = number | Date;

// Hour as a number and minutes as two digits; the page's own zone when none is given.
export function formatTimeOfDay(instant: Instant, timeZone?: string, holder: ClockFormatHolder = clockFormat): string {
  const { locale, hour12 } = holder.format;
  return new Intl.DateTimeFormat(usableLocale(locale), { hour: "numeric", minute: "2-digit", hour12, timeZone }).format(
    instant,
  );
}

export function formatDateTime(instant: Instant, timeZone?: string, holder: ClockFormatHolder = clockFormat): string {
  const { locale, hour12 } = holder.format;
  return new Intl.DateTimeFormat(usableLocale(locale), {
    dateStyle: "medium",
    timeStyle: "short",
    hour12,
    timeZone,
  }).format(instant);
}

const A_SUNDAY_NOON_UTC = Date.UTC(2026, 7, 23, 12);
const DAY_MS = 86_400_000;

// dayIndex 0 is Sunday, 6 Saturday.
export function weekdayName(dayIndex: number, locale: string): string {
  return new Intl.DateTimeFormat(usableLocale(locale), { weekday: "long", timeZone: "UTC" }).format(
    A_SUNDAY_NOON_UTC + dayIndex * DAY_MS,
  );
}
