import { afterEach, describe, expect, it, vi } from "vitest";

import { FakeHostBridge } from "../test-helpers/fakeHostBridge";
import { ManualTimers } from "../test-helpers/manualTimers";
import {
  BridgeError,
  closeWindow,
  createWebviewWindow,
  currentWindowLabel,
  emit,
  emitTo,
  eventApi,
  focusWindow,
  HOST_UNAVAILABLE,
  hideWindow,
  invoke,
  isNativeHost,
  listen,
  listWindows,
  logWrite,
  maximizeWindow,
  minimizeWindow,
  onWindowDestroyed,
  openUrl,
  outerPosition,
  scaleFactor,
  setAlwaysOnTop,
  setIgnoreCursorEvents,
  setWindowPosition,
  setWindowSize,
  showWindow,
  startDragging,
  startResizeDragging,
  WINDOW_CREATED_EVENT,
  WINDOW_CREATION_LIMIT_MS,
  WINDOW_DESTROYED_EVENT,
  WINDOW_ERROR_EVENT,
} from "./bridge";

let uninstall = () => {};
afterEach(() => uninstall());

function installHost(label = "control") {
  const host = new FakeHostBridge(label);
  uninstall = host.install();
  return host;
}

describe("outside the host", () => {
  it("reports no host, no label and no event interface", () => {
    expect(isNativeHost()).toBe(false);
    expect(currentWindowLabel()).toBeNull();
    expect(eventApi()).toBeNull();
  });

  it.each<[string, () => Promise<unknown>]>([
    ["invoke", () => invoke("exit_app")],
    ["listen", () => listen("open-settings", () => {})],
    ["emitTo", () => emitTo("control", "overlay-moved", {})],
    ["createWebviewWindow", () => createWebviewWindow("ov-a-b", {})],
    ["logWrite", () => logWrite("info", "#1 x")],
    ["closeWindow", () => closeWindow()],
  ])("%s rejects with a clear error", async (_name, call) => {
    await expect(call()).rejects.toThrow(new BridgeError(HOST_UNAVAILABLE));
  });
});

describe("invoke", () => {
  it("passes the command and its arguments and resolves with the host's value", async () => {
    const host = installHost().answer("obs_get_server_info", () => ({ port: 4984 }));
    expect(isNativeHost()).toBe(true);
    expect(currentWindowLabel()).toBe("control");
    await expect(invoke("obs_get_server_info")).resolves.toEqual({ port: 4984 });
    await invoke("set_wake_lock", { enabled: true });
    expect(host.calls).toEqual([
      { cmd: "obs_get_server_info", args: {} },
      { cmd: "set_wake_lock", args: { enabled: true } },
    ]);
  });

  it("rejects with the host's error text unchanged", async () => {
    installHost("ov-s-o").refuse("keychain_get");
    const failure = await invoke("keychain_get", { account: "a" }).catch((reason: unknown) => reason);
    expect(failure).toBeInstanceOf(BridgeError);
    expect((failure as Error).message).toBe("keychain_get not allowed on window ov-s-o");
  });
});

describe("events", () => {
  it("hands each handler only its event's payload until unlistened", async () => {
    const host = installHost();
    const moved: unknown[] = [];
    const stop = await listen("overlay-moved", (payload) => void moved.push(payload));
    host.deliver("overlay-config:o1", { x: 0 });
    host.deliver("overlay-moved", { overlayId: "o1", x: 4, y: 5 });
    stop();
    host.deliver("overlay-moved", { overlayId: "o1", x: 6, y: 7 });
    expect(moved).toEqual([{ overlayId: "o1", x: 4, y: 5 }]);
  });

  it("keeps delivering to the other handlers when one fails", async () => {
    const host = installHost();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const seen: string[] = [];
    await listen("schedule-alarm", () => {
      throw new Error("sync failure");
    });
    await listen("schedule-alarm", async () => {
      throw new Error("async failure");
    });
    await listen("schedule-alarm", () => void seen.push("third"));
    host.deliver("schedule-alarm", { group: "g", id: "1" });
    expect(seen).toEqual(["third"]);
    await vi.waitFor(() => expect(error).toHaveBeenCalledTimes(2));
  });

  it("emits to every window or to one label", async () => {
    const host = installHost();
    await emit("overlay-moved", { x: 1 });
    await emitTo("ov-s-o", "overlay-config:o", { locked: true });
    await emitTo("ov-s-o", "overlay-highlight:o");
    expect(host.calls).toEqual([
      { cmd: "event|emit", args: { event: "overlay-moved", payload: { x: 1 } } },
      { cmd: "event|emit_to", args: { target: "ov-s-o", event: "overlay-config:o", payload: { locked: true } } },
      { cmd: "event|emit_to", args: { target: "ov-s-o", event: "overlay-highlight:o", payload: null } },
    ]);
  });
});

describe("window operations", () => {
  it.each<[string, () => Promise<unknown>, string, Record<string, unknown>]>([
    ["close own", () => closeWindow(), "window|close", {}],
    ["close other", () => closeWindow("ov-a-b"), "window|close", { label: "ov-a-b" }],
    ["show", () => showWindow("control"), "window|show", { label: "control" }],
    ["hide", () => hideWindow(), "window|hide", {}],
    ["focus", () => focusWindow(), "window|set_focus", {}],
    ["maximise", () => maximizeWindow(), "window|maximize", {}],
    ["minimise", () => minimizeWindow("control"), "window|minimize", { label: "control" }],
    ["position", () => setWindowPosition(10, 20, "ov-a-b"), "window|set_position", { x: 10, y: 20, label: "ov-a-b" }],
    ["size", () => setWindowSize(300, 120), "window|set_size", { width: 300, height: 120 }],
    ["on top", () => setAlwaysOnTop(true), "window|set_always_on_top", { value: true }],
    ["click-through", () => setIgnoreCursorEvents(false, "ov-a-b"), "window|set_ignore_cursor_events", { value: false, label: "ov-a-b" }],
    ["move drag", () => startDragging(), "window|start_dragging", {}],
    ["resize drag", () => startResizeDragging("SouthEast"), "window|start_resize_dragging", { direction: "SouthEast" }],
    ["outer position", () => outerPosition(), "window|outer_position", {}],
    ["scale factor", () => scaleFactor("ov-a-b"), "window|scale_factor", { label: "ov-a-b" }],
    ["list", () => listWindows(), "window|list", {}],
  ])("%s", async (_name, call, cmd, args) => {
    const host = installHost();
    await call();
    expect(host.calls).toEqual([{ cmd, args }]);
  });

  it("answers the host's position, scale factor and labels", async () => {
    installHost()
      .answer("window|outer_position", () => ({ x: 40, y: 60 }))
      .answer("window|scale_factor", () => 2)
      .answer("window|list", () => ["control", "ov-a-b"]);
    await expect(outerPosition()).resolves.toEqual({ x: 40, y: 60 });
    await expect(scaleFactor()).resolves.toBe(2);
    await expect(listWindows()).resolves.toEqual(["control", "ov-a-b"]);
  });
});

describe("createWebviewWindow", () => {
  it("resolves when the host reports that label created, ignoring other windows", async () => {
    const host = installHost();
    host.answer("window|create", () => {
      queueMicrotask(() => {
        host.deliver(WINDOW_CREATED_EVENT, { label: "ov-other" });
        host.deliver(WINDOW_CREATED_EVENT, { label: "ov-s-o" });
      });
      return null;
    });
    await createWebviewWindow("ov-s-o", { url: "/?window=overlay", transparent: true });
    expect(host.callsOf("window|create")).toEqual([
      { options: { url: "/?window=overlay", transparent: true, label: "ov-s-o" } },
    ]);
    expect(host.subscriberCount).toBe(0);
  });

  it("waits for the notification even when it comes after the reply", async () => {
    const host = installHost();
    const creation = createWebviewWindow("ov-s-o", {});
    let settled = false;
    void creation.then(() => (settled = true));
    await Promise.resolve();
    await Promise.resolve();
    expect(settled).toBe(false);
    host.deliver(WINDOW_CREATED_EVENT, { label: "ov-s-o" });
    await creation;
  });

  it("rejects with the creation error the host reports", async () => {
    const host = installHost();
    host.answer("window|create", () => {
      queueMicrotask(() => host.deliver(WINDOW_ERROR_EVENT, { label: "ov-s-o", error: "web view failed" }));
      return null;
    });
    await expect(createWebviewWindow("ov-s-o", {})).rejects.toThrow(new BridgeError("web view failed"));
    expect(host.subscriberCount).toBe(0);
  });

  it("rejects with the host's refusal", async () => {
    const host = installHost();
    host.answer("window|create", () => {
      throw "window label ov-s-o is already in use";
    });
    await expect(createWebviewWindow("ov-s-o", {})).rejects.toThrow("window label ov-s-o is already in use");
    expect(host.subscriberCount).toBe(0);
  });
});

describe("createWebviewWindow's limit", () => {
  it("rejects once the window has not been reported created within 20 s, and stops listening", async () => {
    const host = installHost();
    const timers = new ManualTimers();
    const creation = createWebviewWindow("ov-s-o", {}, timers);
    const outcome = creation.then(() => "created", (reason: unknown) => String(reason));
    await Promise.resolve();
    expect(timers.delays).toEqual([WINDOW_CREATION_LIMIT_MS]);
    expect(WINDOW_CREATION_LIMIT_MS).toBe(20_000);
    timers.fireAll();
    expect(await outcome).toBe("BridgeError: window ov-s-o was not reported created within 20 s");
    expect(host.subscriberCount).toBe(0);
  });
});

describe("onWindowDestroyed", () => {
  it("calls the handler with each destroyed window's label", async () => {
    const host = installHost();
    const labels: string[] = [];
    const stop = await onWindowDestroyed((label) => labels.push(label));
    host.deliver(WINDOW_DESTROYED_EVENT, { label: "ov-a-b" });
    host.deliver(WINDOW_DESTROYED_EVENT, {});
    host.deliver(WINDOW_CREATED_EVENT, { label: "ov-c-d" });
    stop();
    host.deliver(WINDOW_DESTROYED_EVENT, { label: "ov-e-f" });
    expect(labels).toEqual(["ov-a-b"]);
  });
});

describe("plug-ins", () => {
  it.each([
    ["trace", 1],
    ["debug", 2],
    ["info", 3],
    ["warn", 4],
    ["error", 5],
  ] as const)("writes a %s line as level %i", async (level, number) => {
    const host = installHost();
    await logWrite(level, "#1 text", "dorvane://localhost/assets/appMain-abcdefgh.js:1:20");
    expect(host.callsOf("log|write")).toEqual([
      { level: number, message: "#1 text", location: "dorvane://localhost/assets/appMain-abcdefgh.js:1:20" },
    ]);
  });

  it("opens links through the host", async () => {
    const host = installHost();
    await openUrl("https://app.example.org/report");
    expect(host.callsOf("opener|open_url")).toEqual([{ url: "https://app.example.org/report" }]);
  });
});
