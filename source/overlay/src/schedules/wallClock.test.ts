import { describe, expect, it } from "vitest";

import {
  localDateKey,
  nextClockTime,
  nextOccurrence,
  previousOccurrence,
  resolveZonedTime,
  weeklyCandidates,
  zonedParts,
  type LocalTime,
  type ZonedResolution,
} from "./wallClock";

// The minute-by-minute scan the fast resolution must agree with.
function literalResolve(local: LocalTime, timeZone: string): ZonedResolution {
  const naive = Date.UTC(local.year, local.month - 1, local.day, local.hour, local.minute);
  const number = (p: LocalTime) => p.year * 1e8 + p.month * 1e6 + p.day * 1e4 + p.hour * 100 + p.minute;
  const target = number(local);
  const instants: number[] = [];
  for (let t = naive - 129_600_000; t <= naive + 129_600_000; t += 60_000) instants.push(t);
  const matches: number[] = [];
  let afterGap: number | null = null;
  for (const t of instants) {
    const p = zonedParts(t, timeZone);
    if (number(p) === target) matches.push(t);
    else if (
      afterGap === null &&
      p.year === local.year &&
      p.month === local.month &&
      p.day === local.day &&
      p.hour * 60 + p.minute > local.hour * 60 + local.minute
    )
      afterGap = t;
  }
  if (matches.length === 1) return { instant: matches[0], resolution: "exact" };
  if (matches.length > 1) return { instant: matches[0], resolution: "overlap", alternativeInstant: matches[1] };
  if (afterGap !== null) return { instant: afterGap, resolution: "gap" };
  const later = instants.find((t) => number(zonedParts(t, timeZone)) > target);
  return { instant: later ?? naive, resolution: "gap" };
}

const local = (text: string): LocalTime => {
  const [date, time] = text.split(" ");
  const [year, month, day] = date.split("-").map(Number);
  const [hour, minute] = time.split(":").map(Number);
  return { year, month, day, hour, minute };
};
const iso = (instant: number) => new Date(instant).toISOString().replace(":00.000Z", "Z");

describe("resolveZonedTime", () => {
  it.each([
    ["America/New_York", "2026-03-08 02:30", "gap", "2026-03-08T07:00Z", undefined],
    ["America/New_York", "2026-11-01 01:30", "overlap", "2026-11-01T05:30Z", "2026-11-01T06:30Z"],
    ["America/New_York", "2026-07-04 12:00", "exact", "2026-07-04T16:00Z", undefined],
    ["Australia/Lord_Howe", "2026-10-04 02:15", "gap", "2026-10-03T15:30Z", undefined],
    ["Australia/Lord_Howe", "2026-04-05 01:45", "overlap", "2026-04-04T14:45Z", "2026-04-04T15:15Z"],
    ["Pacific/Apia", "2011-12-30 15:00", "gap", "2011-12-30T10:00Z", undefined],
    ["UTC", "2026-01-01 00:00", "exact", "2026-01-01T00:00Z", undefined],
  ])("%s %s is %s at %s", (zone, text, resolution, instant, alternative) => {
    const answer = resolveZonedTime(local(text), zone);
    expect(answer.resolution).toBe(resolution);
    expect(iso(answer.instant)).toBe(instant);
    expect(answer.resolution === "overlap" ? iso(answer.alternativeInstant) : undefined).toBe(alternative);
  });

  // Offset changes of a zone in a year, found by hourly steps.
  function transitions(zone: string, year: number): number[] {
    const found: number[] = [];
    const offset = (t: number) => {
      const p = zonedParts(t, zone);
      return Date.UTC(p.year, p.month - 1, p.day, p.hour, p.minute) - Math.floor(t / 60_000) * 60_000;
    };
    let previous = offset(Date.UTC(year, 0, 1));
    for (let t = Date.UTC(year, 0, 1) + 3_600_000; t < Date.UTC(year + 1, 0, 1); t += 3_600_000) {
      const current = offset(t);
      if (current !== previous) found.push(t);
      previous = current;
    }
    return found;
  }

  it.each([
    ["America/New_York", 2026],
    ["Australia/Lord_Howe", 2026],
    ["Europe/Dublin", 2026],
    ["America/Santiago", 2026],
    // An offset of minutes and seconds that ends.
    ["Africa/Monrovia", 1972],
    ["Pacific/Apia", 2011],
  ] as const)(
    "agrees with the literal scan near the transitions of %s in %i",
    (zone, year) => {
      let seed = 20_261_216;
      const random = () => {
        seed = (seed * 1_103_515_245 + 12_345) % 2_147_483_648;
        return seed / 2_147_483_648;
      };
      const moments = transitions(zone, year);
      expect(moments.length).toBeGreaterThan(0);
      for (const moment of moments) {
        for (let sample = 0; sample < 12; sample += 1) {
          const t = moment + Math.round((random() * 2 - 1) * 2160) * 60_000;
          const parts = zonedParts(t, zone);
          // Read the local parts near the transition, sometimes nudged into its gap.
          const probe = { ...parts, minute: (parts.minute + Math.floor(random() * 60)) % 60 };
          expect(resolveZonedTime(probe, zone)).toEqual(literalResolve(probe, zone));
        }
      }
    },
  );
});

describe("zonedParts", () => {
  it("reads midnight as hour 0 and names the weekday", () => {
    expect(zonedParts(Date.UTC(2026, 7, 23, 4, 0), "America/New_York")).toEqual({
      year: 2026,
      month: 8,
      day: 23,
      hour: 0,
      minute: 0,
      weekday: "SUN",
    });
  });

  it("refuses an unknown zone", () => {
    expect(() => zonedParts(0, "Mars/Olympus_Mons")).toThrow();
  });
});

describe("days and weeks", () => {
  const zone = "America/New_York";

  it("gives the local date of an instant", () => {
    expect(localDateKey(Date.UTC(2026, 2, 9, 3, 59), zone)).toBe("2026-03-08");
    expect(localDateKey(Date.UTC(2026, 2, 9, 4, 0), zone)).toBe("2026-03-09");
  });

  it("takes a clock time equal to the instant as the next day's", () => {
    const tenOClock = Date.UTC(2026, 5, 1, 14, 0);
    expect(nextClockTime(tenOClock, 10, 0, zone)).toBe(Date.UTC(2026, 5, 2, 14, 0));
    expect(nextClockTime(tenOClock - 60_000, 10, 0, zone)).toBe(tenOClock);
    // Over the spring-forward gap the first minute after it.
    expect(nextClockTime(Date.UTC(2026, 2, 8, 5, 0), 2, 30, zone)).toBe(Date.UTC(2026, 2, 8, 7, 0));
  });

  it("walks the weekly candidates of a rule", () => {
    const rule = { weekday: "MON" as const, hour: 9, minute: 0, timeZone: zone };
    const wednesday = Date.UTC(2026, 5, 3, 12, 0);
    expect(weeklyCandidates(rule, wednesday).map(iso)).toEqual(["2026-06-01T13:00Z", "2026-06-08T13:00Z"]);
    expect(weeklyCandidates(rule, Date.UTC(2026, 5, 1, 12, 0)).map(iso)).toEqual([
      "2026-05-25T13:00Z",
      "2026-06-01T13:00Z",
      "2026-06-08T13:00Z",
    ]);
    expect(iso(previousOccurrence(rule, wednesday)!)).toBe("2026-06-01T13:00Z");
    expect(iso(nextOccurrence(rule, wednesday)!)).toBe("2026-06-08T13:00Z");
    const atTheOccurrence = Date.UTC(2026, 5, 1, 13, 0);
    expect(previousOccurrence(rule, atTheOccurrence)).toBe(atTheOccurrence);
    expect(iso(nextOccurrence(rule, atTheOccurrence)!)).toBe("2026-06-08T13:00Z");
  });
});
