import { describe, expect, it } from "vitest";

import { ClockFormatHolder } from "../services/clockFormat";
import { expandSessionNameTemplate, longestSessionNameExpansion } from "./sessionNameTemplate";

// Sunday 2026-08-23, 09:05 local time.
const SUNDAY = new Date(2026, 7, 23, 9, 5);
const english = new ClockFormatHolder({ locale: "en-US", hour12: false });

describe("expandSessionNameTemplate", () => {
  it.each([
    ["Service {day} {date}", { venueName: "Hall" }, "Service Sunday 2026-08-23"],
    ["$DATE", {}, "2026-08-23"],
    ["{Date}/$date", {}, "2026-08-23/2026-08-23"],
    ["At {time}", {}, "At 09:05"],
    ["{venue} night", { venueName: "Grace Hall" }, "Grace Hall night"],
    ["{venue} night", {}, "{venue} night"],
    ["{week} and $week", {}, "{week} and $week"],
    ["$dateline", {}, "$dateline"],
    ["{venue}", { venueName: "{date}" }, "{date}"],
    ["price $5 {}", {}, "price $5 {}"],
  ])("%s with %j gives %s", (text, context, expected) => {
    expect(expandSessionNameTemplate(text, SUNDAY, context, english)).toBe(expected);
  });
});

describe("longestSessionNameExpansion", () => {
  it.each([
    ["{day}", false, "Wednesday"],
    ["{day} at {time}", true, "Wednesday at 12:00 AM"],
    ["{venue} {date}", true, "Hall 2026-08-23"],
  ])("%s (12-hour clock %s) at its longest is %s", (text, hour12, expected) => {
    const holder = new ClockFormatHolder({ locale: "en-US", hour12 });
    expect(longestSessionNameExpansion(text, SUNDAY, { venueName: "Hall" }, holder)).toBe(expected);
  });
});
