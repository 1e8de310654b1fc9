import { describe, expect, it } from "vitest";

import { buildReportUrl, formatReportDuration } from "./reportLinks";

describe("formatReportDuration", () => {
  it.each([
    [null, ""],
    [undefined, ""],
    [-1, ""],
    [0, "0:00"],
    [59_999, "1:00"],
    [61_000, "1:01"],
    [3_599_000, "59:59"],
    [3_600_000, "1:00:00"],
    [36_125_000, "10:02:05"],
  ])("%s ms → %j", (duration, text) => {
    expect(formatReportDuration(duration)).toBe(text);
  });
});

describe("buildReportUrl", () => {
  it.each([
    ["https://app.dorvane.live", "https://app.dorvane.live/session-report/s1"],
    ["https://app.dorvane.live/", "https://app.dorvane.live/session-report/s1"],
    ["", "/session-report/s1"],
    [undefined, "/session-report/s1"],
  ])("%j", (base, url) => {
    expect(buildReportUrl(base, "s1")).toBe(url);
  });
});
