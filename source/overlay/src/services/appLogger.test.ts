import { afterEach, describe, expect, it, vi } from "vitest";

import { FakeHostBridge } from "../test-helpers/fakeHostBridge";
import { RecordingSink } from "../test-helpers/recordingSink";
import { consoleSink, createLogger, formatLogText, nativeSink, type LogFields, type LogLevel } from "./appLogger";

describe("formatLogText", () => {
  it.each<[string, LogFields | undefined, string]>([
    ["no fields", undefined, "no fields"],
    ["empty fields", {}, "empty fields"],
    ["all without value", { a: undefined, b: undefined }, "all without value"],
    ["null kept", { error: null }, "null kept (error=null)"],
    ["order kept", { z: 1, a: "x", m: true }, "order kept (z=1 a=x m=true)"],
    ["numbers", { small: 0.1, big: 1e21, negative: -3, nan: NaN }, "numbers (small=0.1 big=1e+21 negative=-3 nan=NaN)"],
    ["booleans", { on: true, off: false }, "booleans (on=true off=false)"],
    ["mixed", { error: "denied", extra: undefined }, "mixed (error=denied)"],
  ])("%s", (message, fields, expected) => {
    expect(formatLogText(message, fields)).toBe(expected);
  });
});

describe("createLogger", () => {
  it("numbers every line of the page whatever its level", () => {
    const sink = new RecordingSink();
    const logger = createLogger(sink);
    logger.info("first");
    logger.trace("second");
    logger.warn("overlaysStore: hydrate closeStale failed", { error: "denied", extra: undefined });
    logger.error("fourth", { code: 0 });
    logger.debug("fifth");
    expect(sink.lines.map(({ level, line }) => [level, line])).toEqual([
      ["info", "#1 first"],
      ["trace", "#2 second"],
      ["warn", "#3 overlaysStore: hydrate closeStale failed (error=denied)"],
      ["error", "#4 fourth (code=0)"],
      ["debug", "#5 fifth"],
    ]);
  });

  it("keeps a separate count per logger", () => {
    const first = new RecordingSink();
    const second = new RecordingSink();
    const a = createLogger(first);
    const b = createLogger(second);
    a.info("a1");
    a.info("a2");
    b.info("b1");
    expect(first.texts).toEqual(["#1 a1", "#2 a2"]);
    expect(second.texts).toEqual(["#1 b1"]);
  });

  it("hands the sink the caller's source location", () => {
    const sink = new RecordingSink();
    createLogger(sink).info("where");
    expect(sink.lines[0].location).toMatch(/appLogger\.test\.ts:\d+:\d+$/);
  });

  it("never throws, even when the sink or a field does", () => {
    const logger = createLogger({
      write() {
        throw new Error("sink down");
      },
    });
    expect(() => logger.error("lost")).not.toThrow();
    const recording = new RecordingSink();
    const unprintable = { toString: () => { throw new Error("no text"); } };
    const safe = createLogger(recording);
    expect(() => safe.info("odd", { value: unprintable })).not.toThrow();
    safe.info("next");
    expect(recording.texts).toEqual(["#2 next"]);
  });
});

describe("sinks", () => {
  let uninstall = () => {};
  afterEach(() => uninstall());

  it.each<[LogLevel, "debug" | "info" | "warn" | "error"]>([
    ["trace", "debug"],
    ["debug", "debug"],
    ["info", "info"],
    ["warn", "warn"],
    ["error", "error"],
  ])("the console sink writes %s as console.%s", (level, method) => {
    const spy = vi.spyOn(console, method).mockImplementation(() => {});
    consoleSink.write(level, "#1 text", undefined);
    expect(spy).toHaveBeenCalledWith("#1 text");
  });

  it("writes to the native log with the numeric level and the caller's location", async () => {
    const host = new FakeHostBridge();
    uninstall = host.install();
    createLogger(nativeSink).warn("clockFormat: failed", { error: "x" });
    await Promise.resolve();
    expect(host.callsOf("log|write")).toEqual([
      { level: 4, message: "#1 clockFormat: failed (error=x)", location: expect.stringMatching(/appLogger\.test\.ts:\d+:\d+$/) },
    ]);
  });

  it("falls back to the console when the host refuses the log", async () => {
    const host = new FakeHostBridge("ov-s1-o1").refuse("log|write");
    uninstall = host.install();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    createLogger(nativeSink).warn("overlay line");
    await vi.waitFor(() => expect(warn).toHaveBeenCalledWith("#1 overlay line"));
  });

  it("uses the console directly outside the host", () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    createLogger(nativeSink).info("browser line");
    expect(info).toHaveBeenCalledWith("#1 browser line");
  });
});
