import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { fakeFeedSockets } from "../../test-helpers/fakeFeedSockets";
import { browserSourceFeedClient } from "./browserSourceFeedClient";
import { feedSocketUrl, layerQuery } from "./feedAddress";

function start() {
  const { sockets, createSocket } = fakeFeedSockets();
  const client = browserSourceFeedClient({ url: "ws://feed/ws?tab=t1", createSocket });
  const seen = { discovered: [] as string[], cleared: [] as string[], backgrounds: [] as string[] };
  client.onOverlayDiscovered((discovery) => seen.discovered.push(`${discovery.overlayId}/${discovery.sessionId}`));
  client.onOverlayCleared((overlayId) => seen.cleared.push(overlayId));
  client.onBackground((background) => seen.backgrounds.push(background));
  const socket = () => sockets[sockets.length - 1];
  return { client, sockets, socket, seen };
}

const config = (overlayId: string, extra: Record<string, unknown> = {}) => ({
  type: "config",
  tabId: "t1",
  overlayId,
  sessionId: "s1",
  overlayType: "translation",
  language: "en",
  ...extra,
});
const caption = (overlayId: string, resultId: string, text = "hi") => ({
  type: "translation",
  overlayId,
  resultId,
  translatedText: text,
});

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("browserSourceFeedClient", () => {
  it("discovers an overlay once and hands its configuration to the page with its type", () => {
    const { client, socket, seen } = start();
    expect(socket().url).toBe("ws://feed/ws?tab=t1");
    socket().open();
    socket().send(config("o1"));
    socket().send(config("o1", { language: "pt" }));
    expect(seen.discovered).toEqual(["o1/s1"]);
    const received: unknown[] = [];
    void client.eventApiFor("o1").listen("overlay-config:o1", (payload) => received.push(payload));
    expect(received).toEqual([{ ...config("o1", { language: "pt" }), type: "translation" }]);
    socket().send(config("o1", { overlayType: "qr" }));
    expect(received[1]).toMatchObject({ type: "qr", overlayType: "qr" });
  });

  it("does not discover an overlay whose config frame has no session", () => {
    const { socket, seen } = start();
    socket().send(config("o1", { sessionId: 7 }));
    expect(seen.discovered).toEqual([]);
  });

  it("keeps the last 30 translations and replays them to a new listener, oldest first", () => {
    const { client, socket } = start();
    socket().send(config("o1"));
    for (let index = 0; index < 31; index += 1) socket().send(caption("o1", `r${index}`));
    const received: string[] = [];
    const end = client.eventApiFor("o1").listen("overlay-translation:o1", (payload) => received.push((payload as { resultId: string }).resultId));
    expect(received).toHaveLength(30);
    expect([received[0], received[29]]).toEqual(["r1", "r30"]);
    socket().send(caption("o1", "live"));
    expect(received[30]).toBe("live");
    (end as () => void)();
    socket().send(caption("o1", "after"));
    expect(received).toHaveLength(31);
  });

  it("delivers no other event, such as the highlight", () => {
    const { client, socket } = start();
    const handler = vi.fn();
    const end = client.eventApiFor("o1").listen("overlay-highlight:o1", handler);
    socket().send({ type: "highlight", overlayId: "o1", highlight: true });
    expect(handler).not.toHaveBeenCalled();
    expect(() => (end as () => void)()).not.toThrow();
  });

  it.each([
    ["not JSON", "{oops"],
    ["not an object", "[1,2]"],
    ["a bare string", '"config"'],
    ["no overlayId", JSON.stringify({ type: "config", sessionId: "s1" })],
    ["an unknown type", JSON.stringify({ type: "stats", overlayId: "o1", sessionId: "s1" })],
  ])("drops a message that is %s", (_name, text) => {
    const { client, socket, seen } = start();
    socket().send(text);
    const handler = vi.fn();
    void client.eventApiFor("o1").listen("overlay-config:o1", handler);
    expect(handler).not.toHaveBeenCalled();
    expect(seen.discovered).toEqual([]);
  });

  it("removes a cleared overlay whole; a later config discovers it anew without old captions", () => {
    const { client, socket, seen } = start();
    socket().send(config("o1"));
    socket().send(caption("o1", "r1"));
    socket().send({ type: "clear", overlayId: "o1" });
    expect(seen.cleared).toEqual(["o1"]);
    socket().send(config("o1"));
    expect(seen.discovered).toEqual(["o1/s1", "o1/s1"]);
    const handler = vi.fn();
    void client.eventApiFor("o1").listen("overlay-translation:o1", handler);
    expect(handler).not.toHaveBeenCalled();
  });

  it.each([
    ["#00FF00", true],
    ["transparent", true],
    ["", false],
    ["red", false],
    ["#00FF0", false],
    ["url(x)", false],
  ])("applies the background %j: %s", (background, applied) => {
    const { socket, seen } = start();
    socket().send({ type: "background", background });
    expect(seen.backgrounds).toEqual(applied ? [background] : []);
  });

  it("reconnects 1000 ms after a drop, without limit, and not after close", () => {
    const { client, sockets, socket } = start();
    socket().drop();
    vi.advanceTimersByTime(999);
    expect(sockets).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(sockets).toHaveLength(2);
    for (let attempt = 0; attempt < 5; attempt += 1) {
      socket().drop();
      vi.advanceTimersByTime(1000);
    }
    expect(sockets).toHaveLength(7);
    client.close();
    expect(socket().closed).toBe(true);
    vi.advanceTimersByTime(5000);
    expect(sockets).toHaveLength(7);
  });

  it("after a reconnection, updates known overlays without a new discovery", () => {
    const { client, socket, seen } = start();
    socket().open();
    socket().send(config("o1"));
    const received: string[] = [];
    void client.eventApiFor("o1").listen("overlay-translation:o1", (payload) => received.push((payload as { resultId: string }).resultId));
    socket().send(caption("o1", "r1"));
    socket().drop();
    vi.advanceTimersByTime(1000);
    socket().open();
    socket().send(config("o1"));
    socket().send(caption("o1", "r1"));
    vi.advanceTimersByTime(2000);
    expect(seen.discovered).toEqual(["o1/s1"]);
    expect(seen.cleared).toEqual([]);
    expect(received).toEqual(["r1", "r1"]);
  });

  it("clears an overlay the new connection does not configure within 1 s or before its captions", () => {
    const { socket, seen } = start();
    socket().open();
    socket().send(config("o1"));
    socket().send(config("o2"));
    socket().send(config("o3"));
    socket().drop();
    vi.advanceTimersByTime(1000);
    socket().open();
    socket().send(caption("o2", "r1"));
    socket().send(config("o3"));
    expect(seen.cleared).toEqual(["o2"]);
    vi.advanceTimersByTime(999);
    expect(seen.cleared).toEqual(["o2"]);
    vi.advanceTimersByTime(1);
    expect(seen.cleared).toEqual(["o2", "o1"]);
  });
});

describe("feed addresses", () => {
  it.each([
    [{ protocol: "http:", host: "127.0.0.1:4984" }, { tabId: "t 1", overlayId: null }, "", "ws://127.0.0.1:4984/ws?tab=t+1"],
    [{ protocol: "https:", host: "h.example.invalid" }, { tabId: "t", overlayId: "o/1" }, "k&1", "wss://h.example.invalid/ws?tab=t&overlay=o%2F1&t=k%261"],
  ])("socket %j %j", (location, route, token, expected) => {
    expect(feedSocketUrl(location, route, token)).toBe(expected);
  });

  it("builds a layer's address query from its first config frame", () => {
    const frame = { language: "pt-BR", overlayType: "combo", demo: false, appearance: { maxLines: 3 }, position: { preset: "top-left" }, locked: false };
    const query = new URLSearchParams(layerQuery("o 1", "s1", frame));
    expect([...query.keys()]).toEqual(["overlayId", "sessionId", "language", "type", "demo", "appearance", "position"]);
    expect(query.get("overlayId")).toBe("o 1");
    expect(query.get("demo")).toBe("0");
    expect(JSON.parse(query.get("appearance") ?? "")).toEqual({ maxLines: 3 });
    expect(layerQuery("o", "s", { demo: "yes" })).toBe("?overlayId=o&sessionId=s");
  });
});
