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

export function expandSessionNameTemplate(
  text: string,
  instant: number | Date,
  context: NameTemplateContext = {},
  holder: ClockFormatHolder = clockFormat,
): string {
  const at = new Date(instant);
  return text.replace(TAG, (whole, braced: string | undefined, dollar: string | undefined) => {
    switch ((braced ?? dollar ?? "").toLowerCase()) {
      case "date":
        return localDate(at);
      case "time":
        return formatTimeOfDay(at, undefined, holder);
      case "day":
        return weekdayName(at.getDay(), holder.format.locale);
      case "venue":
        return context.venueName ? context.venueName : whole;
      default:
        return whole;
    }
  });
}
