import { describe, expect, it, vi } from "vitest";

import { createLogger } from "./appLogger";
import { allowedUrlPattern, createOpenExternal, isAllowedExternalUrl } from "./openExternal";
import { RecordingSink } from "../test-helpers/recordingSink";

describe("isAllowedExternalUrl", () => {
  const pattern = allowedUrlPattern(["dorvane.live", "merovia.live"]);
  it.each([
    ["https://app.dorvane.live/session-report/s1", true],
    ["https://app.merovia.live", true],
    ["https://a.b-c.dorvane.live/", true],
    ["http://app.dorvane.live/x", false],
    ["https://dorvane.live/x", false],
    ["https://App.dorvane.live/x", false],
    ["https://app.dorvane.live:8443/x", false],
    ["https://user@app.dorvane.live/x", false],
    ["https://app.dorvane.live.evil.test/x", false],
    ["https://app.dorvanexlive/x", false],
    ["https://appdorvane.live/x", false],
    ["/session-report/s1", false],
    ["https://app.dorvane.live?x=1", false],
  ])("%s → %s", (url, expected) => {
    expect(pattern.test(url)).toBe(expected);
  });

  it("uses the link scope's domains", () => {
    expect(isAllowedExternalUrl("https://app.dorvane.live/")).toBe(true);
    expect(isAllowedExternalUrl("https://app.merovia.live/")).toBe(true);
    expect(isAllowedExternalUrl("https://app.example.com/")).toBe(false);
  });
});

describe("openExternal", () => {
  it("opens allowed links and only logs refusals and failures", async () => {
    const sink = new RecordingSink();
    const opener = vi.fn(async (url: string) => {
      if (url.endsWith("/fail")) throw new Error("no browser");
    });
    const external = createOpenExternal(opener, createLogger(sink));
    await external.open("https://app.dorvane.live/ok");
    await external.open("http://app.dorvane.live/ok");
    await external.open("https://app.dorvane.live/fail");
    expect(opener.mock.calls.map(([url]) => url)).toEqual(["https://app.dorvane.live/ok", "https://app.dorvane.live/fail"]);
    expect(sink.lines.map((entry) => [entry.level, entry.line])).toEqual([
      ["warn", expect.stringContaining("openExternal: refused a URL outside the allowed domains")],
      ["warn", expect.stringContaining("openExternal: failed to open URL")],
    ]);
  });
});
