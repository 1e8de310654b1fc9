import { autorun } from "mobx";
import { afterEach, describe, expect, it, vi } from "vitest";

import { FakeHostBridge } from "../test-helpers/fakeHostBridge";
import { RecordingSink } from "../test-helpers/recordingSink";
import { createLogger } from "./appLogger";
import {
  ClockFormatHolder,
  formatDateTime,
  formatTimeOfDay,
  loadClockFormat,
  localeDefaultClockFormat,
  readSystemClockFormat,
  weekdayName,
  type ClockFormat,
} from "./clockFormat";

const AFTERNOON = Date.UTC(2026, 7, 23, 15, 5);

function holder(format: ClockFormat) {
  return new ClockFormatHolder(format);
}

describe("formatTimeOfDay", () => {
  it.each<[ClockFormat, string | undefined, RegExp]>([
    [{ locale: "en-GB", hour12: true }, "UTC", /^3:05\spm$/i],
    [{ locale: "en-GB", hour12: false }, "UTC", /^15:05$/],
    [{ locale: "en-US", hour12: false }, "UTC", /^15:05$/],
    [{ locale: "en-US", hour12: true }, "Asia/Tokyo", /^12:05\sAM$/],
    [{ locale: "de-DE", hour12: false }, "Europe/Berlin", /^17:05$/],
  ])("%o in %s", (format, zone, expected) => {
    expect(formatTimeOfDay(AFTERNOON, zone, holder(format))).toMatch(expected);
  });

  it.each(["", "not a locale!"])("falls back to the page's locale for the system locale %j", (locale) => {
    const text = formatTimeOfDay(AFTERNOON, "UTC", holder({ locale, hour12: false }));
    expect(text).toMatch(/15.05/);
  });
});

describe("formatDateTime", () => {
  it("writes a medium date and a short time in the holder's locale and clock", () => {
    expect(formatDateTime(AFTERNOON, "UTC", holder({ locale: "en-GB", hour12: true }))).toMatch(/^23 Aug 2026, 0?3:05\spm$/i);
    expect(formatDateTime(AFTERNOON, "Europe/Berlin", holder({ locale: "de-DE", hour12: false }))).toBe("23.08.2026, 17:05");
  });
});

describe("weekdayName", () => {
  it.each([
    [0, "en", "Sunday"],
    [6, "en", "Saturday"],
    [1, "en-GB", "Monday"],
    [6, "de", "Samstag"],
    [0, "de-DE", "Sonntag"],
  ])("day %i in %s is %s", (day, locale, expected) => {
    expect(weekdayName(day, locale)).toBe(expected);
  });
});

describe("localeDefaultClockFormat", () => {
  it("takes the page's resolved locale", () => {
    const format = localeDefaultClockFormat();
    expect(format.locale).toBe(new Intl.DateTimeFormat().resolvedOptions().locale);
    expect(typeof format.hour12).toBe("boolean");
  });
});

describe("ClockFormatHolder", () => {
  afterEach(() => vi.restoreAllMocks());

  it("without an initial format works out the locale default at its first read, once", () => {
    const Real = Intl.DateTimeFormat;
    let made = 0;
    vi.spyOn(Intl, "DateTimeFormat").mockImplementation(function (...args: ConstructorParameters<typeof Real>) {
      made += 1;
      return new Real(...args);
    });
    const target = new ClockFormatHolder();
    expect(made).toBe(0);
    const seen: ClockFormat[] = [];
    const stop = autorun(() => seen.push({ ...target.format }));
    void target.format;
    expect(made).toBe(1);
    target.set({ locale: "de-DE", hour12: false });
    stop();
    expect(seen).toEqual([localeDefaultClockFormat(), { locale: "de-DE", hour12: false }]);
  });
});

describe("loadClockFormat", () => {
  const initial: ClockFormat = { locale: "en-US", hour12: true };

  it("replaces the format with the reader's answer, observably", async () => {
    const target = holder(initial);
    const seen: string[] = [];
    const stop = autorun(() => seen.push(target.format.locale));
    await loadClockFormat(async () => ({ locale: "en-GB", hour12: true }), target, createLogger(new RecordingSink()));
    stop();
    expect(target.format).toEqual({ locale: "en-GB", hour12: true });
    expect(seen).toEqual(["en-US", "en-GB"]);
  });

  it("keeps the format without a warning when the reader answers null", async () => {
    const target = holder(initial);
    const sink = new RecordingSink();
    await loadClockFormat(async () => null, target, createLogger(sink));
    expect(target.format).toEqual(initial);
    expect(sink.lines).toEqual([]);
  });

  it("keeps the format and warns when the reader fails", async () => {
    const target = holder(initial);
    const sink = new RecordingSink();
    await expect(
      loadClockFormat(
        async () => {
          throw new Error("system_clock_format not allowed on window ov-s-o");
        },
        target,
        createLogger(sink),
      ),
    ).resolves.toBeUndefined();
    expect(target.format).toEqual(initial);
    expect(sink.lines.map(({ level, line }) => [level, line])).toEqual([
      ["warn", "#1 clockFormat: reading the system clock format failed (error=system_clock_format not allowed on window ov-s-o)"],
    ]);
  });
});

describe("readSystemClockFormat", () => {
  let uninstall = () => {};
  afterEach(() => uninstall());

  it("answers null outside the host", async () => {
    await expect(readSystemClockFormat()).resolves.toBeNull();
  });

  it.each<[unknown, ClockFormat | null]>([
    [{ locale: "de-DE", hour12: false }, { locale: "de-DE", hour12: false }],
    [{ locale: "", hour12: true }, { locale: "", hour12: true }],
    [null, null],
    [{ locale: "de-DE" }, null],
  ])("passes on the host's answer %j", async (answer, expected) => {
    const host = new FakeHostBridge().answer("system_clock_format", () => answer);
    uninstall = host.install();
    await expect(readSystemClockFormat()).resolves.toEqual(expected);
    expect(host.calls).toEqual([{ cmd: "system_clock_format", args: {} }]);
  });

  it("leaves an overlay window at the locale default with a warning when refused", async () => {
    const host = new FakeHostBridge("ov-s1-o1").refuse("system_clock_format");
    uninstall = host.install();
    const localeDefault: ClockFormat = { locale: "en-GB", hour12: false };
    const target = holder(localeDefault);
    const sink = new RecordingSink();
    await loadClockFormat(readSystemClockFormat, target, createLogger(sink));
    expect(target.format).toEqual(localeDefault);
    expect(sink.texts).toEqual([
      "#1 clockFormat: reading the system clock format failed (error=system_clock_format not allowed on window ov-s1-o1)",
    ]);
  });
});
