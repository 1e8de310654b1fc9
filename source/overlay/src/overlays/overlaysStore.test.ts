import { afterEach, describe, expect, it, vi } from "vitest";

import { createLogger } from "../services/appLogger";
import { BridgeError } from "../services/bridge";
import { pageTimers } from "../services/timers";
import { RecordingSink } from "../test-helpers/recordingSink";
import { FakeMoveSource, RecordingEmitPort, RecordingWindowPort } from "../test-helpers/recordingWindowPorts";
import { appearanceDefaults, type OverlayConfig } from "./overlayModel";
import { OverlaysStore, type OverlayListStorage } from "./overlaysStore";
import { createWindowPort } from "./overlayWindowPort";
import { FakeWindowFramework } from "../test-helpers/fakeWindowFramework";

class MemoryListStorage implements OverlayListStorage {
  saved: unknown[][] = [];
  constructor(private stored: unknown[] = []) {}
  load(): unknown[] {
    return this.stored;
  }
  save(list: unknown[]): void {
    this.stored = list;
    this.saved.push(list);
  }
}

function setup(stored: unknown[] = [], rtlLanguages: () => readonly string[] = () => [], windowRecords = new MemoryListStorage()) {
  const windows = new RecordingWindowPort();
  const emits = new RecordingEmitPort();
  const moves = new FakeMoveSource();
  const storage = new MemoryListStorage(stored);
  const sink = new RecordingSink();
  const store = new OverlaysStore({
    windowApi: windows,
    emitApi: emits,
    windowMoveListener: moves.listener,
    storage,
    windowRecords,
    logger: createLogger(sink),
    timers: pageTimers,
    rtlLanguages,
  });
  return { store, windows, emits, moves, storage, windowRecords, sink };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => vi.useRealTimers());

describe("OverlaysStore", () => {
  it("builds each record with the right-to-left codes its port gives at that moment", async () => {
    let codes = ["ar"];
    const { store } = setup([], () => codes);
    expect((await store.create({ sessionId: "s", overlayId: "o" })).rtlLanguages).toEqual(["ar"]);
    codes = ["he", "fa"];
    await store.update("o", { language: "de" });
    expect(store.overlays[0].rtlLanguages).toEqual(["he", "fa"]);
  });

  it("opens a window with the ten address parameters in order and its options", async () => {
    const { store, windows, emits } = setup();
    const record = await store.create({ sessionId: "s 1", overlayId: "o1", language: "pt-BR" });
    const [open] = windows.callsOf("open");
    expect(open.label).toBe("ov-s 1-o1");
    const url = new URL(open.options.url, "dorvane://localhost");
    expect(open.options.url.startsWith("/?window=overlay&overlayId=o1&sessionId=s+1&language=pt-BR&type=translation&demo=0&")).toBe(true);
    expect([...url.searchParams.keys()]).toEqual([
      "window",
      "overlayId",
      "sessionId",
      "language",
      "type",
      "demo",
      "appearance",
      "position",
      "composition",
      "geometry",
    ]);
    expect(JSON.parse(url.searchParams.get("appearance") ?? "")).toEqual(appearanceDefaults);
    expect(open.options).toMatchObject({
      width: 1280,
      height: 360,
      title: "ov-s 1-o1",
      transparent: true,
      alwaysOnTop: true,
      decorations: false,
      skipTaskbar: true,
      shadow: false,
    });
    expect("x" in open.options || "y" in open.options).toBe(false);
    expect(windows.callsOf("setClickThrough")).toEqual([{ op: "setClickThrough", label: "ov-s 1-o1", enabled: true }]);
    expect(emits.events).toEqual([{ label: "ov-s 1-o1", event: "overlay-config:o1", payload: record }]);
    expect(store.listForSession("s 1")).toEqual([record]);
  });

  it.each([
    ["top-left", { x: 0, y: 27 }],
    ["top-right", { x: 1600, y: 27 }],
    ["bottom-right", { x: 1600, y: 920 }],
    ["bottom-left", { x: 0, y: 920 }],
    ["custom", { x: 0, y: 920 }],
  ])("opens a window never moved by hand in the %s corner of the screen's work area", async (preset, place) => {
    const windows = new RecordingWindowPort();
    const store = new OverlaysStore({ windowApi: windows, emitApi: new RecordingEmitPort(), storage: new MemoryListStorage([]), screenArea: () => ({ left: 0, top: 27, width: 1920, height: 1053 }) });
    store.startSupervisingWindows();
    await store.create({ sessionId: "s", overlayId: "o", type: "viewer-count", geometry: { width: 320, height: 160 }, position: { preset } });
    expect(windows.callsOf("open")[0].options).toMatchObject(place);
    // A place the host dragged it to wins.
    await store.update("o", { windowPosition: { x: 5, y: 6 } });
    windows.closeFromOutside("ov-s-o");
    await flush();
    expect(windows.callsOf("open")[1].options).toMatchObject({ x: 5, y: 6 });
  });

  it("records a reported move with the window's size, and opens the record's geometry where its fit brings it back", async () => {
    const { store, windows, moves } = setup();
    store.startListeningForWindowMoves();
    store.startSupervisingWindows();
    await store.create({ sessionId: "s", overlayId: "o", geometry: { width: 1280, height: 360 } });
    moves.report({ overlayId: "o", x: 600, y: 400, width: 1256, height: 193 });
    await flush();
    expect(store.getById("o")?.windowPosition).toEqual({ x: 600, y: 400, width: 1256, height: 193 });
    windows.closeFromOutside("ov-s-o");
    await flush();
    // Bottom-left: the 360 px tall window shrinks towards its bottom side, which stays at 593.
    expect(windows.callsOf("open").at(-1)?.options).toMatchObject({ x: 600, y: 233, width: 1280, height: 360 });
  });

  it.each([
    [{ x: 3e9, y: 3e9 }, { x: 0, y: 920 }],
    [{ x: Number.NaN, y: 5 }, { x: 0, y: 920 }],
    [{ x: 12, y: 40000 }, { x: 0, y: 920 }],
  ])("opens a window whose given place %o is on no screen in its preset's corner", async (windowPosition, place) => {
    const windows = new RecordingWindowPort();
    const store = new OverlaysStore({ windowApi: windows, emitApi: new RecordingEmitPort(), storage: new MemoryListStorage([]), screenArea: () => ({ left: 0, top: 27, width: 1920, height: 1053 }) });
    await store.create({ sessionId: "s", overlayId: "o", geometry: { width: 320, height: 160 }, windowPosition });
    expect(windows.callsOf("open")[0].options).toMatchObject(place);
  });

  it("records a move, resends the record and reopens there after an outside close", async () => {
    const { store, windows, emits, moves, sink } = setup();
    store.startListeningForWindowMoves();
    store.startSupervisingWindows();
    await store.create({ sessionId: "s", overlayId: "o" });
    for (const bad of [{ overlayId: "o", x: "10", y: 20 }, { overlayId: "nobody", x: 1, y: 2 }, null, { x: 1, y: 2 }]) {
      moves.report(bad);
    }
    await flush();
    expect(store.getById("o")?.windowPosition).toBeNull();
    moves.report({ overlayId: "o", x: 300, y: 400 });
    await flush();
    expect(store.getById("o")?.windowPosition).toEqual({ x: 300, y: 400 });
    expect((emits.named("overlay-config:o").at(-1)?.payload as OverlayConfig).windowPosition).toEqual({ x: 300, y: 400 });

    windows.closeFromOutside("ov-s-o");
    await flush();
    const reopened = windows.callsOf("open").at(-1);
    expect(reopened?.label).toBe("ov-s-o");
    expect(reopened?.options).toMatchObject({ x: 300, y: 400 });
    expect(sink.texts.some((line) => line.includes("window destroyed unexpectedly") && line.includes("x=300"))).toBe(true);
    expect(emits.named("overlay-config:o")).toHaveLength(3);

    await store.remove("o");
    windows.closeFromOutside("ov-s-o");
    await flush();
    expect(windows.callsOf("open")).toHaveLength(2);
    expect(store.overlays).toEqual([]);
  });

  it("hydrate empties a stored list, closes overlay windows only and empties the store", async () => {
    const { store, windows, storage } = setup([{ a: 1 }, { b: 2 }]);
    windows.others.add("ov-old-1");
    windows.others.add("qr-old");
    await store.create({ sessionId: "s" });
    await store.hydrate();
    expect(storage.saved).toEqual([[]]);
    expect(windows.callsOf("closeStale")).toEqual([{ op: "closeStale", prefixes: ["ov-", "qr-"] }]);
    expect([...windows.others]).toEqual(["control"]);
    expect(store.overlays).toEqual([]);

    const empty = setup();
    await empty.store.hydrate();
    expect(empty.storage.saved).toEqual([]);
  });

  // The records of the windows are stored at each change; a page loaded again while the session
  // is still hosted reads back that session's, keeps its windows still open where they stand,
  // reopens the gone ones at their recorded place, and closes every other window.
  it("a hydrate keeping a session still hosted keeps or reopens its windows from their stored records", async () => {
    const before = setup();
    await before.store.create({ sessionId: "s1", overlayId: "kept", geometry: { width: 700, height: 300 } });
    await before.store.create({ sessionId: "s1", overlayId: "gone" });
    await before.store.update("gone", { windowPosition: { x: 600, y: 400, width: 1280, height: 360 } });
    await before.store.create({ sessionId: "s2", overlayId: "other" });
    const stored = before.windowRecords.load();
    expect(stored.map((record) => (record as { overlayId: string }).overlayId)).toEqual(["kept", "gone", "other"]);

    const after = setup([], () => [], new MemoryListStorage([...stored, { sessionId: "s1" }, "junk"]));
    after.windows.others.add("ov-s1-kept");
    after.windows.others.add("ov-s2-other");
    after.store.keepSessions(Promise.resolve(["s1"]));
    await after.store.hydrate();
    expect(after.windows.callsOf("closeStale")).toEqual([{ op: "closeStale", prefixes: ["ov-", "qr-"], keep: ["ov-s1-kept", "ov-s1-gone"] }]);
    expect([...after.windows.openLabels].sort()).toEqual(["ov-s1-gone", "ov-s1-kept"]);
    const [reopened] = after.windows.callsOf("open");
    expect(reopened.label).toBe("ov-s1-gone");
    expect(reopened.options.url).toBe(before.windows.callsOf("open")[1].options.url);
    expect([reopened.options.x, reopened.options.y]).toEqual([600, 400]);
    expect(after.store.overlays.map((record) => record.overlayId)).toEqual(["kept", "gone"]);
    expect(after.store.getById("kept")?.geometry).toMatchObject({ width: 700, height: 300 });
    expect(after.emits.named("overlay-config:kept")).toHaveLength(1);
    expect(after.windowRecords.load()).toEqual(after.store.overlays);

    // A later hydrate (the control panel's) keeps them too.
    await after.store.hydrate();
    expect([...after.windows.openLabels].sort()).toEqual(["ov-s1-gone", "ov-s1-kept"]);
    await after.store.closeSession("s1");
    expect(after.windows.openLabels.size).toBe(0);
    expect(after.windowRecords.load()).toEqual([]);
  });

  it("a hydrate keeping nothing empties the stored records", async () => {
    const { store, windowRecords } = setup();
    await store.create({ sessionId: "s1", overlayId: "o" });
    await store.hydrate();
    expect(windowRecords.load()).toEqual([]);
  });

  it("still empties the list when the stale sweep fails", async () => {
    const { store, windows, sink } = setup();
    await store.create({ sessionId: "s" });
    windows.failNext("closeStale", "window|list refused");
    await store.hydrate();
    expect(store.overlays).toEqual([]);
    expect(sink.texts.at(-1)).toContain("overlaysStore: hydrate closeStale failed (error=window|list refused)");
  });

  it("switches the input shape by lock and resizes only for a changed geometry", async () => {
    const { store, windows, emits } = setup();
    await store.create({ sessionId: "s", overlayId: "o", geometry: { width: 800, height: 300 } });
    await store.update("o", { locked: false });
    await store.update("o", { geometry: { width: 800, height: 300 } });
    await store.update("o", { geometry: { width: 900, height: 300 } });
    expect(windows.callsOf("setClickThrough").map((call) => call.enabled)).toEqual([true, false]);
    expect(windows.callsOf("setSize")).toEqual([{ op: "setSize", label: "ov-s-o", size: { width: 900, height: 300 } }]);
    expect(emits.named("overlay-config:o")).toHaveLength(4);
  });

  it("sends the side effects of quick updates in call order", async () => {
    const { store, emits } = setup();
    await store.create({ sessionId: "s", overlayId: "o" });
    const seen: number[] = [];
    store.subscribeToConfigChanges(async (config) => {
      // The first listener call is slow; the later updates must still follow it.
      if (config.appearance.fontSizePx === 20) await new Promise((resolve) => setTimeout(resolve, 20));
      seen.push(config.appearance.fontSizePx);
    });
    const updates = [
      store.update("o", { appearance: { fontSizePx: 20 } }),
      store.update("o", { appearance: { textColor: "#000000" } }),
      store.update("o", { locked: false }),
    ];
    expect(store.getById("o")?.locked).toBe(false);
    await Promise.all(updates);
    const configs = emits.named("overlay-config:o").slice(1).map((entry) => entry.payload as OverlayConfig);
    expect(configs.map((config) => [config.appearance.fontSizePx, config.appearance.textColor, config.locked])).toEqual([
      [20, "#111111", true],
      [20, "#000000", true],
      [20, "#000000", false],
    ]);
    expect(seen).toEqual([20, 20, 20]);
  });

  it("create with an existing id updates it, keeps its place and opens no second window", async () => {
    const { store, windows } = setup();
    await store.create({ sessionId: "s", overlayId: "o", windowPosition: { x: 5, y: 6 } });
    const updated = await store.create({ sessionId: "s", overlayId: "o", language: "de", windowPosition: { x: 99, y: 99 } });
    expect(updated.composition.languages).toEqual(["en"]);
    expect(updated.language).toBe("de");
    expect(updated.windowPosition).toEqual({ x: 5, y: 6 });
    expect(windows.callsOf("open")).toHaveLength(1);
    expect(store.overlays).toHaveLength(1);
  });

  it.each([
    ["", "Native overlay window creation failed"],
    ["window label ov-a b refused", "window label ov-a b refused"],
  ])("a refused window (%o) fails create with %o and lists nothing", async (message, expected) => {
    const framework = new FakeWindowFramework();
    framework.createWindow = async () => {
      throw new BridgeError(message);
    };
    const store = new OverlaysStore({ windowApi: createWindowPort(framework), emitApi: new RecordingEmitPort() });
    await expect(store.create({ sessionId: "s" })).rejects.toThrow(expected);
    expect(store.overlays).toEqual([]);
  });

  it("closes the opened window when a step after opening fails, naming both failures when that fails too", async () => {
    const { store, windows } = setup();
    windows.failNext("setClickThrough", "shape refused");
    await expect(store.create({ sessionId: "s", overlayId: "a" })).rejects.toThrow("shape refused");
    expect(windows.openLabels.size).toBe(0);
    windows.failNext("setClickThrough", "shape refused").failNext("close", "close refused");
    await expect(store.create({ sessionId: "s", overlayId: "b" })).rejects.toThrow(
      "Overlay creation failed (shape refused); window cleanup failed (close refused)",
    );
    expect(store.overlays).toEqual([]);
  });

  it("a failed close keeps the record; unknown ids do nothing", async () => {
    const { store, windows, emits } = setup();
    await store.create({ sessionId: "s", overlayId: "o" });
    windows.failNext("close", "busy");
    await expect(store.remove("o")).rejects.toThrow("busy");
    expect(store.getById("o")).toBeDefined();
    await expect(store.update("nobody", { locked: false })).resolves.toBeUndefined();
    await store.remove("nobody");
    await store.highlight("nobody");
    expect(emits.events).toHaveLength(1);
  });

  it("highlights with a true event and a false one after the duration, not coalesced", async () => {
    vi.useFakeTimers();
    const { store, emits } = setup();
    await store.create({ sessionId: "s", overlayId: "o" });
    await store.highlight("o", 1000);
    await vi.advanceTimersByTimeAsync(500);
    await store.highlight("o", 1000);
    const flags = () => emits.named("overlay-highlight:o").map((entry) => (entry.payload as { highlight: boolean }).highlight);
    expect(flags()).toEqual([true, true]);
    await vi.advanceTimersByTimeAsync(500);
    expect(flags()).toEqual([true, true, false]);
    await vi.advanceTimersByTimeAsync(500);
    expect(flags()).toEqual([true, true, false, false]);
  });

  it("a failing config listener fails the update after the record and window changed", async () => {
    const { store, emits } = setup();
    await store.create({ sessionId: "s", overlayId: "o" });
    const later = vi.fn();
    store.subscribeToConfigChanges(() => {
      throw new Error("feed gone");
    });
    store.subscribeToConfigChanges(later);
    await expect(store.update("o", { demo: true })).rejects.toThrow("feed gone");
    expect(store.getById("o")?.demo).toBe(true);
    expect(emits.named("overlay-config:o")).toHaveLength(2);
    expect(later).not.toHaveBeenCalled();
  });
});
