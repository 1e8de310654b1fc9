import { describe, expect, it } from "vitest";

import {
  LAN_TOKEN_NOT_READ,
  LAN_TOKEN_NOT_STORED,
  ObsServerStore,
  backgroundCssValue,
  parseBackgroundParam,
  type SettingsStorage,
} from "./obsServerStore";
import type { InvokeCommand } from "../services/bridge";
import { recordingLogger } from "../test-helpers/recordingLogger";

class MemoryStorage implements SettingsStorage {
  readonly values = new Map<string, string>();
  constructor(initial: Record<string, string> = {}) {
    for (const [key, value] of Object.entries(initial)) this.values.set(key, value);
  }
  getItem(key: string): string | null {
    return this.values.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    this.values.set(key, value);
  }
}

interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

// A server in loopback mode on 4984 that switches modes on request, with a fresh token each time
// it goes into LAN mode; a switch into the mode it is in changes nothing.
function fakeServer(options: { failInfo?: string; failLan?: string } = {}) {
  const calls: Call[] = [];
  let lan = false;
  let tokens = 0;
  const info = () => ({
    bindHost: lan ? "0.0.0.0" : "127.0.0.1",
    displayHost: lan ? "192.168.1.20" : "127.0.0.1",
    port: 4984,
    lanEnabled: lan,
    lanToken: lan ? `tok${tokens}` : null,
  });
  const invoke: InvokeCommand = async (cmd, args = {}) => {
    calls.push({ cmd, args });
    if (cmd === "obs_get_server_info") {
      if (options.failInfo) throw new Error(options.failInfo);
      return info();
    }
    if (cmd === "obs_set_lan_mode") {
      if (options.failLan) throw options.failLan;
      if (lan !== (args.enabled === true)) tokens += 1;
      lan = args.enabled === true;
      return info();
    }
    return null;
  };
  return { calls, invoke };
}

// A stored tab id of an earlier run.
const TAB = "0b6f3c1e-95a2-4d7e-8c41-2f9e6a7d3b50";

function makeStore(initial: Record<string, string> = {}, server = fakeServer()) {
  const storage = new MemoryStorage(initial);
  const logger = recordingLogger();
  let ids = 0;
  const store = new ObsServerStore({ invoke: server.invoke, storage, newId: () => `tab-${++ids}`, logger });
  return { store, storage, server, logger };
}

describe("ObsServerStore", () => {
  it("on a fresh installation makes the tab id once and switches the server to LAN mode", async () => {
    const { store, storage, server } = makeStore();
    expect(store.obsTabId).toBe("tab-1");
    expect(store.obsTabId).toBe("tab-1");
    expect(storage.getItem("obs_tab_id")).toBe("tab-1");
    await store.init();
    expect(server.calls.map((call) => call.cmd)).toEqual(["obs_get_server_info", "obs_set_lan_mode"]);
    expect(server.calls[1].args).toEqual({ enabled: true, restore: true });
    expect(store).toMatchObject({
      running: true,
      lanMode: true,
      localUrl: "http://192.168.1.20:4984",
      lanUrl: "http://192.168.1.20:4984?t=tok1",
      error: null,
      desiredLanMode: true,
    });
    expect(storage.getItem("obs_lan_mode")).toBe("true");
    expect(store.urls().composite).toBe("http://192.168.1.20:4984/tab/tab-1?t=tok1");
  });

  it.each([
    ["empty", "", 0],
    ["over 256 bytes", "a".repeat(307), 307],
    ["not a UUID", "tab 1", 5],
    ["a UUID with more text", `${TAB}x`, 37],
  ])("replaces a stored tab id that is %s, once, with a warning", (_, stored, bytes) => {
    const { store, storage, logger } = makeStore({ obs_tab_id: stored });
    expect(store.obsTabId).toBe("tab-1");
    expect(store.obsTabId).toBe("tab-1");
    expect(storage.getItem("obs_tab_id")).toBe("tab-1");
    expect(logger.lines()).toEqual([`warn obsServerStore: stored tab id replaced (storedBytes=${bytes})`]);
  });

  it("keeps a stored UUID in either case without a warning", () => {
    for (const stored of [TAB, TAB.toUpperCase()]) {
      const { store, logger } = makeStore({ obs_tab_id: stored });
      expect(store.obsTabId).toBe(stored);
      expect(logger.lines()).toEqual([]);
    }
  });

  it("keeps loopback mode when the wish is off and builds loopback addresses", async () => {
    const { store, server } = makeStore({ obs_lan_mode: "false", obs_tab_id: TAB });
    await store.init();
    expect(server.calls).toHaveLength(1);
    const urls = store.urls();
    expect(urls.composite).toBe(`http://127.0.0.1:4984/tab/${TAB}`);
    expect(urls.overlay("o/1")).toBe(`http://127.0.0.1:4984/tab/${TAB}/overlay/o%2F1`);
  });

  it("puts the background after the LAN token, form-encoded, and drops it for transparent", async () => {
    const { store, storage, server } = makeStore({ obs_tab_id: TAB });
    await store.init();
    store.setBackgroundMode({ kind: "chroma", hex: "00FF00" });
    expect(storage.getItem("obs_background_mode")).toBe('{"kind":"chroma","hex":"00FF00"}');
    expect(store.urls().composite).toBe(`http://192.168.1.20:4984/tab/${TAB}?t=tok1&bg=chroma%3D00FF00`);
    expect(server.calls.at(-1)).toEqual({
      cmd: "obs_publish_frame",
      args: { frame: { tabId: TAB, type: "background", background: "#00FF00" } },
    });
    store.setBackgroundMode({ kind: "transparent" });
    expect(store.urls().overlay("o")).toBe(`http://192.168.1.20:4984/tab/${TAB}/overlay/o?t=tok1`);
  });

  it("keeps the failure text and empty addresses when the server did not start", async () => {
    const { store } = makeStore({}, fakeServer({ failInfo: "OBS server is not started yet" }));
    expect(store.urls().composite).toBe("");
    await expect(store.init()).resolves.toBeUndefined();
    expect(store.running).toBe(false);
    expect(store.error).toBe("OBS server is not started yet");
    expect(store.urls().composite).toBe("");
    expect(store.urls().overlay("o")).toBe("");
  });

  it("says the LAN links changed only after the host's own switch gave a new token", async () => {
    const { store, storage, server } = makeStore({ obs_tab_id: TAB });
    await store.init();
    expect(store.lanLinksRenewed).toBe(false);
    const startLink = store.urls().composite;

    const steps: [boolean, Record<string, unknown>, boolean][] = [
      // [host switch, arguments sent, notice shown]
      [false, { enabled: false }, false],
      [true, { enabled: true }, true],
      // Already in LAN mode: the server keeps its token, so the notice stays as it was.
      [true, { enabled: true }, true],
      [false, { enabled: false }, false],
    ];
    for (const [enabled, args, notice] of steps) {
      await store.setLanMode(enabled);
      expect(server.calls.at(-1)).toEqual({ cmd: "obs_set_lan_mode", args });
      expect(store.lanLinksRenewed).toBe(notice);
    }
    await store.setLanMode(true);
    expect(store.urls().composite).not.toBe(startLink);
    expect([...storage.values.values()].some((value) => value.includes("tok"))).toBe(false);
  });

  it.each([
    ["the stored token cannot be read", LAN_TOKEN_NOT_READ],
    ["no token was stored and the new one cannot be stored", LAN_TOKEN_NOT_STORED],
  ])("keeps LAN mode off without a raw error when %s, and restores it when asked again", async (_case, answer) => {
    let unreadable = true;
    const server = fakeServer();
    const invoke: InvokeCommand = async (cmd, args = {}) => {
      if (cmd === "obs_set_lan_mode" && unreadable) {
        server.calls.push({ cmd, args });
        throw answer;
      }
      return server.invoke(cmd, args);
    };
    const { store, storage } = makeStore({ obs_tab_id: TAB }, { calls: server.calls, invoke });
    await store.init();
    expect(server.calls.at(-1)).toEqual({ cmd: "obs_set_lan_mode", args: { enabled: true, restore: true } });
    expect(store.lanMode).toBe(false);
    expect(store.lanTokenUnread).toBe(true);
    expect(store.error).toBeNull();
    expect(store.desiredLanMode).toBe(true);
    expect(storage.getItem("obs_lan_mode")).toBeNull();

    unreadable = false;
    await store.retryLanRestore();
    expect(server.calls.at(-1)).toEqual({ cmd: "obs_set_lan_mode", args: { enabled: true, restore: true } });
    expect(store.lanMode).toBe(true);
    expect(store.lanTokenUnread).toBe(false);
    expect(store.lanLinksRenewed).toBe(false);
  });

  it("shows any other failure of a start's switch as the error", async () => {
    const { store } = makeStore({ obs_tab_id: TAB }, fakeServer({ failLan: "obs runtime lock poisoned" }));
    await store.init();
    expect(store.lanTokenUnread).toBe(false);
    expect(store.error).toBe("obs runtime lock poisoned");
  });

  it("leaves the stored wish alone when switching LAN mode fails", async () => {
    const { store, storage } = makeStore({ obs_lan_mode: "true" }, fakeServer({ failLan: "rebind failed" }));
    await store.init();
    expect(store.error).toBe("rebind failed");
    expect(store.desiredLanMode).toBe(true);
    expect(storage.getItem("obs_lan_mode")).toBe("true");
    expect(store.running).toBe(true);
  });

  it("sends topics and frames with the keys as written", async () => {
    const { store, server } = makeStore({ obs_tab_id: TAB });
    await store.registerOverlayTopic("s", "o");
    await store.unregisterOverlayTopic("s", "o");
    await store.publishTranslationFrame("s", "o", { resultId: "r", sessionId: "event-session", translatedText: "hi" });
    await store.publishConfigFrame("s", "o", { language: "en", type: "qr", overlayType: "qr" });
    const args = server.calls.map((call) => call.args);
    expect(args[0]).toEqual({ topic: { tabId: TAB, overlayId: "o", sessionId: "s" } });
    expect(args[1]).toEqual({ tabId: TAB, overlayId: "o" });
    const translation = args[2].frame as Record<string, unknown>;
    expect(Object.keys(translation)).toEqual(["tabId", "overlayId", "sessionId", "type", "resultId", "translatedText"]);
    expect(translation.sessionId).toBe("event-session");
    expect(args[3].frame).toEqual({
      tabId: TAB,
      overlayId: "o",
      sessionId: "s",
      language: "en",
      type: "config",
      overlayType: "qr",
    });
  });

  it("records a failed publication and clears it with the next success", async () => {
    let fail = true;
    const store = new ObsServerStore({
      storage: new MemoryStorage({ obs_tab_id: TAB }),
      invoke: async () => {
        if (fail) throw "frame.tabId is required";
        return null;
      },
    });
    await expect(store.publishConfigFrame("s", "o", {})).resolves.toBeUndefined();
    expect(store.error).toBe("frame.tabId is required");
    fail = false;
    await store.registerOverlayTopic("s", "o");
    expect(store.error).toBeNull();
  });

  it.each([
    ['{"kind":"solid","hex":"0A0B0C"}', { kind: "solid", hex: "0A0B0C" }],
    ["not json", { kind: "transparent" }],
    ['{"kind":"neon"}', { kind: "transparent" }],
    ['{"kind":"chroma","hex":"red"}', { kind: "transparent" }],
    ["[1]", { kind: "transparent" }],
  ])("reads the stored background %s", (stored, expected) => {
    expect(makeStore({ obs_background_mode: stored }).store.backgroundMode).toEqual(expected);
  });
});

describe("background parameter", () => {
  it.each([
    [undefined, { kind: "transparent" }],
    ["", { kind: "transparent" }],
    ["  Transparent ", { kind: "transparent" }],
    ["chroma=#00ff00", { kind: "chroma", hex: "00ff00" }],
    ["chroma=zz", { kind: "chroma", hex: "00FF00" }],
    ["solid=12", { kind: "solid", hex: "0f172a" }],
    ["solid=AbCdEf", { kind: "solid", hex: "AbCdEf" }],
    ["CHROMA=00ff00", { kind: "transparent" }],
    ["<script>", { kind: "transparent" }],
  ])("%o gives %o", (text, expected) => {
    expect(parseBackgroundParam(text)).toEqual(expected);
  });

  it("gives the CSS value", () => {
    expect(backgroundCssValue({ kind: "transparent" })).toBe("transparent");
    expect(backgroundCssValue({ kind: "solid", hex: "0f172a" })).toBe("#0f172a");
  });
});
