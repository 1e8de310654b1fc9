// Session-name tags: {date}, {time}, {day} and {venue}, also written $date and so on, matched
// without regard to case. Unknown tags, and {venue} without a venue name, stay as written.

import { clockFormat, formatTimeOfDay, weekdayName, type ClockFormatHolder } from "../services/clockFormat";

export interface NameTemplateContext {
  venueName?: string | null;
}

const TAG = /\{([A-Za-z]+)\}|\$([A-Za-z]+)/g;

const twoDigits = (value: number) => String(value).padStart(2, "0");

function localDate(instant: Date): string {
  return `${String(instant.getFullYear()).padStart(4, "0")}-${twoDigits(instant.getMonth() + 1)}-${twoDigits(instant.getDate())}`;
}

interface TagValues {
  date: string;
  time: string;
  day: string;
}

function expandTags(text: string, values: TagValues, context: NameTemplateContext): string {
  return text.replace(TAG, (whole, braced: string | undefined, dollar: string | undefined) => {
    switch ((braced ?? dollar ?? "").toLowerCase()) {
      case "date":
        return values.date;
      case "time":
        return values.time;
      case "day":
        return values.day;
      case "venue":
        return context.venueName ? context.venueName : whole;
      default:
        return whole;
    }
  });
}

export function expandSessionNameTemplate(
  text: string,
  instant: number | Date,
  context: NameTemplateContext = {},
  holder: ClockFormatHolder = clockFormat,
): string {
  const at = new Date(instant);
  return expandTags(
    text,
    { date: localDate(at), time: formatTimeOfDay(at, undefined, holder), day: weekdayName(at.getDay(), holder.format.locale) },
    context,
  );
}

const longest = (texts: string[]) => texts.reduce((best, text) => (text.length > best.length ? text : best), "");

// The longest name the template gives on any day at any time: {day} and {time} at their longest
// texts in the clock format ({date} always has the same length).
export function longestSessionNameExpansion(
  text: string,
  instant: number | Date,
  context: NameTemplateContext = {},
  holder: ClockFormatHolder = clockFormat,
): string {
  const at = new Date(instant);
  const days = Array.from({ length: 7 }, (_, day) => weekdayName(day, holder.format.locale));
  // The minute is always two digits: the hour and its day period set the length.
  const times = Array.from({ length: 24 }, (_, hour) =>
    formatTimeOfDay(new Date(at.getFullYear(), at.getMonth(), at.getDate(), hour, 0), undefined, holder),
  );
  return expandTags(text, { date: localDate(at), time: longest(times), day: longest(days) }, context);
}
