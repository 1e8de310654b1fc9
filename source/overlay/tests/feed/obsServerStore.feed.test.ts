// The feed client's command channel forwards to the native feed server; an npm ws client reads
// the feeds at the addresses the client builds.

import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { ObsServerStore, type SettingsStorage } from "../../src/overlays/obsServerStore";
import { topicLanguage } from "../../src/overlays/overlayOrchestration";
import { channelTo, feedFor, startFeedServer, type FeedServer } from "../support/feedServer.mjs";

let server: FeedServer;

beforeAll(async () => {
  server = await startFeedServer();
});

afterAll(async () => {
  await server?.stop();
});

class MemoryStorage implements SettingsStorage {
  readonly values = new Map<string, string>();
  getItem(key: string): string | null {
    return this.values.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    this.values.set(key, value);
  }
}

describe("the feed client against the native overlay server", () => {
  it("on a fresh installation switches to LAN mode and its addresses carry a working token", async () => {
    const storage = new MemoryStorage();
    const store = new ObsServerStore({ invoke: channelTo(server), storage });
    await store.init();
    expect(store.error).toBeNull();
    expect(store.lanMode).toBe(true);
    expect(storage.getItem("obs_lan_mode")).toBe("true");
    const tabId = store.obsTabId;
    expect(storage.getItem("obs_tab_id")).toBe(tabId);
    const composite = store.urls().composite;
    expect(composite).toMatch(/\/tab\/[0-9a-f-]{36}\?t=.+$/);
    store.setBackgroundMode({ kind: "chroma", hex: "00FF00" });
    const withBackground = store.urls().composite;
    expect(withBackground).toBe(`${composite}&bg=chroma%3D00FF00`);
    const feed = feedFor(withBackground);
    await feed.opened;
    expect(await feed.waitForMessages(1)).toEqual([`{"tabId":"${store.obsTabId}","type":"background","background":"#00FF00"}`]);
    feed.socket.close(1000);
    await feed.closed;
    await store.setLanMode(false);
    expect(store.lanMode).toBe(false);
    expect(storage.getItem("obs_lan_mode")).toBe("false");
  });

  it("registers a topic, publishes config and translation frames and clears the feed on removal", async () => {
    const storage = new MemoryStorage();
    storage.setItem("obs_lan_mode", "false");
    storage.setItem("obs_tab_id", "5e1f0a2b-3c4d-4e5f-8a6b-7c8d9e0f1a2b");
    const store = new ObsServerStore({ invoke: channelTo(server), storage });
    await store.init();
    // Each mode switch of the test server binds a new free port.
    const { port } = JSON.parse(await server.command("info")) as { port: number };
    expect(store.urls().composite).toBe(`http://127.0.0.1:${port}/tab/5e1f0a2b-3c4d-4e5f-8a6b-7c8d9e0f1a2b`);

    await store.registerOverlayTopic("session-1", "o1");
    await store.publishConfigFrame("session-1", "o1", { language: "de", locked: true, overlayType: "translation" });
    await store.publishTranslationFrame("session-1", "o1", {
      resultId: "r1",
      sessionId: "session-1",
      translatedText: "Guten Morgen",
      isPartial: false,
    });
    expect(store.error).toBeNull();
    const overlayFeed = feedFor(store.urls().overlay("o1"));
    const tabFeed = feedFor(store.urls().composite);
    await Promise.all([overlayFeed.opened, tabFeed.opened]);
    const replay = (await overlayFeed.waitForMessages(2)).map((text) => JSON.parse(text));
    expect(replay).toEqual([
      { tabId: "5e1f0a2b-3c4d-4e5f-8a6b-7c8d9e0f1a2b", overlayId: "o1", sessionId: "session-1", type: "config", language: "de", locked: true, overlayType: "translation" },
      {
        tabId: "5e1f0a2b-3c4d-4e5f-8a6b-7c8d9e0f1a2b",
        overlayId: "o1",
        sessionId: "session-1",
        type: "translation",
        resultId: "r1",
        translatedText: "Guten Morgen",
        isPartial: false,
      },
    ]);
    await tabFeed.waitForMessages(2);

    await store.unregisterOverlayTopic("session-1", "o1");
    expect(await overlayFeed.closed).toBe(1001);
    expect((await tabFeed.waitForMessages(3))[2]).toBe('{"tabId":"5e1f0a2b-3c4d-4e5f-8a6b-7c8d9e0f1a2b","overlayId":"o1","type":"clear"}');
    tabFeed.socket.close(1000);
    await tabFeed.closed;
  });

  it("in LAN mode the setup page lists the languages of the topics the client labelled", async () => {
    const storage = new MemoryStorage();
    storage.setItem("obs_tab_id", "0c4f2d6e-8a1b-4c3d-9e5f-6a7b8c9d0e1f");
    const store = new ObsServerStore({ invoke: channelTo(server), storage });
    await store.init();
    expect(store.lanMode).toBe(true);
    await store.registerOverlayTopic("session-1", "captions", topicLanguage(["en"]));
    await store.registerOverlayTopic("session-1", "qr", topicLanguage([]));
    await store.publishTranslationFrame("session-1", "captions", { resultId: "r1", language: "en", translatedText: "Good morning", isPartial: false });
    expect(store.error).toBeNull();
    const page = await (await fetch(store.lanUrl!)).text();
    const card = page.slice(page.indexOf("<h3>Tab <code>0c4f2d6e-8a1b-4c3d-9e5f-6a7b8c9d0e1f</code></h3>"));
    expect(card).toContain("<p>Live languages: <code>en</code></p>");
    expect(card).toContain("<li><strong>captions</strong> (en)<br/>");
    expect(card).toContain("<li><strong>qr</strong> (n/a)<br/>");
    await store.unregisterOverlayTopic("session-1", "captions");
    await store.unregisterOverlayTopic("session-1", "qr");
  });

  it("keeps the server's refusal in its error without rejecting", async () => {
    const store = new ObsServerStore({ invoke: channelTo(server), storage: new MemoryStorage() });
    await expect(store.publishConfigFrame("", "", { tabId: "" })).resolves.toBeUndefined();
    expect(store.error).toBe("frame.tabId is required");
  });
});
