import { describe, expect, it, vi } from "vitest";

import { createLogger } from "../services/appLogger";
import { FakeWindowFramework } from "../test-helpers/fakeWindowFramework";
import { RecordingSink } from "../test-helpers/recordingSink";
import { createWindowPort } from "./overlayWindowPort";

describe("the default overlay window port", () => {
  it("tells its own closes from outside ones", async () => {
    const framework = new FakeWindowFramework();
    const port = createWindowPort(framework, createLogger(new RecordingSink()));
    const unexpected = vi.fn();
    port.onUnexpectedClose(unexpected);
    await port.open("ov-s-a", { url: "/?window=overlay", width: 1, height: 1, title: "ov-s-a" });
    await port.open("ov-s-b", { url: "/?window=overlay", width: 1, height: 1, title: "ov-s-b" });
    await port.close("ov-s-a");
    framework.destroy("ov-s-b");
    expect(unexpected.mock.calls).toEqual([["ov-s-b"]]);
  });

  it("acts only on windows it remembers", async () => {
    const framework = new FakeWindowFramework();
    framework.windows.add("ov-x-y");
    const port = createWindowPort(framework, createLogger(new RecordingSink()));
    await port.setClickThrough("ov-x-y", true);
    await port.setSize("ov-x-y", { width: 400, height: 200 });
    await port.close("ov-x-y");
    expect(framework.ignoring.size + framework.sizes.size + framework.closed.length).toBe(0);
    await port.open("ov-s-a", { url: "/", width: 1, height: 1, title: "ov-s-a" });
    await port.setClickThrough("ov-s-a", false);
    await port.setSize("ov-s-a", { width: 400, height: 200 });
    expect(framework.ignoring.get("ov-s-a")).toBe(false);
    expect(framework.sizes.get("ov-s-a")).toEqual({ width: 400, height: 200 });
  });

  it("sweeps leftover overlay windows as expected closes, sparing the main window", async () => {
    const framework = new FakeWindowFramework();
    for (const label of ["ov-old-1", "qr-old", "qrcode", "settings"]) framework.windows.add(label);
    const sink = new RecordingSink();
    const port = createWindowPort(framework, createLogger(sink));
    const unexpected = vi.fn();
    port.onUnexpectedClose(unexpected);
    await port.closeStale(["ov-", "qr-"]);
    expect(framework.closed).toEqual(["ov-old-1", "qr-old"]);
    expect([...framework.windows]).toEqual(["control", "qrcode", "settings"]);
    expect(unexpected).not.toHaveBeenCalled();
    expect(sink.texts[0]).toContain("overlaysStore: closing stale window (label=ov-old-1)");
  });

  it("keeps the windows it is told to keep as its own: they answer its calls and an outside close is reported", async () => {
    const framework = new FakeWindowFramework();
    for (const label of ["ov-s-kept", "ov-s-old"]) framework.windows.add(label);
    const port = createWindowPort(framework, createLogger(new RecordingSink()));
    const unexpected = vi.fn();
    port.onUnexpectedClose(unexpected);
    expect(await port.closeStale(["ov-", "qr-"], ["ov-s-kept", "ov-s-missing"])).toEqual(["ov-s-kept"]);
    expect(framework.closed).toEqual(["ov-s-old"]);
    await port.setClickThrough("ov-s-kept", true);
    expect(framework.ignoring.get("ov-s-kept")).toBe(true);
    framework.destroy("ov-s-kept");
    expect(unexpected.mock.calls).toEqual([["ov-s-kept"]]);
  });

  it("removes its close callback only while it is the installed one", async () => {
    const framework = new FakeWindowFramework();
    const port = createWindowPort(framework, createLogger(new RecordingSink()));
    const first = vi.fn();
    const second = vi.fn();
    const stopFirst = port.onUnexpectedClose(first);
    port.onUnexpectedClose(second);
    stopFirst();
    await port.open("ov-s-a", { url: "/", width: 1, height: 1, title: "ov-s-a" });
    framework.destroy("ov-s-a");
    expect(second).toHaveBeenCalledWith("ov-s-a");
    expect(first).not.toHaveBeenCalled();
  });
});
