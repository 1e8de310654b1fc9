import { afterEach, describe, expect, it, vi } from "vitest";

import { createLogger } from "../services/appLogger";
import { RecordingSink } from "../test-helpers/recordingSink";
import { overlayParts } from "../test-helpers/overlayParts";
import type { SubscriptionHandlers } from "../services/cloud/subscriptionRegistry";
import { OverlayOrchestration, type SubscriptionRegistryLike } from "./overlayOrchestration";
import { getOverlayOrchestration, overlaysAdapter } from "./overlayOrchestrationAccess";
import type { ViewerDemand } from "./overlayViewerDemand";

const DOCUMENT = "subscription OnViewerTranslationUpdate";

class FakeRegistry implements SubscriptionRegistryLike {
  readonly active = new Map<string, { variables: Record<string, unknown>; handlers: SubscriptionHandlers }>();
  readonly log: string[] = [];
  failNextRegister: Error | null = null;

  register(id: string, document: string, variables: Record<string, unknown>, handlers: SubscriptionHandlers): void {
    expect(document).toBe(DOCUMENT);
    if (this.failNextRegister) {
      const failure = this.failNextRegister;
      this.failNextRegister = null;
      throw failure;
    }
    this.log.push(`register ${id}`);
    this.active.set(id, { variables, handlers });
  }

  unregister(id: string): boolean {
    this.log.push(`unregister ${id}`);
    return this.active.delete(id);
  }

  push(id: string, message: unknown): void {
    this.active.get(id)?.handlers.next(message);
  }
}

function caption(resultId: string, language: string) {
  return { data: { onViewerTranslationUpdate: { resultId, language, targetLanguage: language, translatedText: "t", isPartial: false } } };
}

function setup(options: { viewerDemand?: ViewerDemand } = {}) {
  const sink = new RecordingSink();
  const logger = createLogger(sink);
  const feedCalls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  const { windows, emits, store, feed, bridge } = overlayParts(logger, async (cmd, args = {}) => {
    feedCalls.push({ cmd, args });
    return null;
  });
  const registry = new FakeRegistry();
  const orchestration = new OverlayOrchestration({
    subscriptions: registry,
    translationDocument: DOCUMENT,
    overlays: overlaysAdapter(store),
    bridge,
    obs: feed,
    viewerDemand: options.viewerDemand,
    logger,
  });
  const framesOf = (type: string) =>
    feedCalls
      .filter((call) => call.cmd === "obs_publish_frame")
      .map((call) => call.args.frame as Record<string, unknown>)
      .filter((frame) => frame.type === type);
  return { orchestration, store, windows, emits, feedCalls, framesOf, registry, sink, bridge };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => vi.useRealTimers());

describe("OverlayOrchestration", () => {
  it("shares one subscription per session and language and drops it after the last overlay's window closed", async () => {
    const { orchestration, registry, windows } = setup();
    const first = await orchestration.addOverlay("s", "de");
    const second = await orchestration.addOverlay("s", "de");
    expect(registry.log).toEqual(["register overlay-lang-s-de"]);
    expect(registry.active.get("overlay-lang-s-de")?.variables).toEqual({ sessionId: "s", language: "de" });
    await orchestration.removeOverlay(first.overlayId);
    expect(registry.active.has("overlay-lang-s-de")).toBe(true);
    await orchestration.removeOverlay(second.overlayId);
    expect(registry.log.at(-1)).toBe("unregister overlay-lang-s-de");
    expect(windows.calls.map((call) => call.op).at(-1)).toBe("close");
  });

  it("routes pt-br captions to the pt-br overlay's window and feed only", async () => {
    const { orchestration, registry, emits, framesOf } = setup();
    const br = await orchestration.addOverlay("s", "pt-BR");
    const pt = await orchestration.addOverlay("s", "pt-pt");
    expect([...registry.active.keys()]).toEqual(["overlay-lang-s-pt-br", "overlay-lang-s-pt-pt"]);
    registry.push("overlay-lang-s-pt-br", caption("r1", "pt-br"));
    await flush();
    expect(emits.named("overlay-translation:").map((entry) => entry.label)).toEqual([`ov-s-${br.overlayId}`]);
    expect(framesOf("translation").map((frame) => [frame.overlayId, frame.resultId])).toEqual([[br.overlayId, "r1"]]);
    expect(emits.named(`overlay-translation:${pt.overlayId}`)).toEqual([]);
  });

  it("drops messages without a translation or a resultId", async () => {
    const { orchestration, registry, emits, framesOf } = setup();
    await orchestration.addOverlay("s", "de");
    for (const message of [null, {}, { data: {} }, caption("", "de"), { data: { onViewerTranslationUpdate: { language: "de" } } }]) {
      registry.push("overlay-lang-s-de", message);
    }
    registry.push("overlay-lang-s-de", { onViewerTranslationUpdate: { resultId: "bare", language: "de" } });
    await flush();
    expect(framesOf("translation").map((frame) => frame.resultId)).toEqual(["bare"]);
    expect(emits.named("overlay-translation:")).toHaveLength(1);
  });

  it("a QR overlay registers its topic and publishes its config, without a subscription", async () => {
    const { orchestration, registry, feedCalls, framesOf } = setup();
    const qr = await orchestration.addOverlay("s", "en", "qr");
    expect(registry.log).toEqual([]);
    expect(feedCalls[0]).toEqual({ cmd: "obs_register_topic", args: { topic: { tabId: "7d3e2a10-4b5c-4f6d-9a8b-1c2d3e4f5a6b", overlayId: qr.overlayId, sessionId: "s" } } });
    const [config] = framesOf("config");
    expect(config).toMatchObject({ overlayId: qr.overlayId, sessionId: "s", overlayType: "qr", type: "config", locked: true });
    expect(config.composition).toMatchObject({ showQr: true });
  });

  it("rolls a new overlay back when its subscription cannot be registered", async () => {
    const { orchestration, registry, windows, feedCalls, store, sink } = setup();
    registry.failNextRegister = new Error("GraphQL client did not return a subscription");
    await expect(orchestration.addOverlay("s", "de", "translation", { overlayId: "o" })).rejects.toThrow(
      "GraphQL client did not return a subscription",
    );
    expect(store.overlays).toEqual([]);
    expect(windows.openLabels.size).toBe(0);
    expect(feedCalls.map((call) => call.cmd)).toEqual(["obs_unregister_topic"]);
    expect(sink.texts.some((line) => line.includes("output creation failed, rolling back"))).toBe(true);
    // Not left active: the next overlay subscribes again.
    await orchestration.addOverlay("s", "de");
    expect(registry.active.has("overlay-lang-s-de")).toBe(true);
  });

  it("reports a failed window close and repeats every step on the next removal", async () => {
    const { orchestration, registry, windows, feedCalls, sink } = setup();
    await orchestration.addOverlay("s", "de", "translation", { overlayId: "o" });
    windows.failNext("close", "window busy");
    await expect(orchestration.removeOverlay("o")).rejects.toThrow("overlay o cleanup incomplete (window: window busy)");
    expect(sink.texts.some((line) => line.includes("failures=window: window busy"))).toBe(true);
    expect(registry.active.size).toBe(0);
    const unregisters = () => feedCalls.filter((call) => call.cmd === "obs_unregister_topic").length;
    expect(unregisters()).toBe(1);
    await orchestration.removeOverlay("o");
    expect(unregisters()).toBe(2);
    expect(windows.openLabels.size).toBe(0);
    expect(registry.log.filter((line) => line.startsWith("unregister"))).toHaveLength(2);
  });

  it("shares a removal under way and, without an output, only asks the windows store", async () => {
    const { orchestration, feedCalls, windows } = setup();
    await orchestration.addOverlay("s", "de", "translation", { overlayId: "o" });
    const first = orchestration.removeOverlay("o");
    expect(orchestration.removeOverlay("o")).toBe(first);
    await first;
    const before = feedCalls.length;
    await orchestration.removeOverlay("unknown");
    expect(feedCalls.length).toBe(before);
    expect(windows.callsOf("close").at(-1)?.label).toBe("ov-s-o");
    await orchestration.removeOverlay("unknown", { sessionId: "s" });
    expect(feedCalls.at(-1)).toEqual({ cmd: "obs_unregister_topic", args: { tabId: "7d3e2a10-4b5c-4f6d-9a8b-1c2d3e4f5a6b", overlayId: "unknown" } });
  });

  it("sends no feed frame to an output whose removal has started", async () => {
    const { orchestration, registry, framesOf, windows } = setup();
    await orchestration.addOverlay("s", "de", "translation", { overlayId: "a" });
    await orchestration.addOverlay("s", "de", "translation", { overlayId: "b" });
    windows.failNext("close", "stuck");
    await orchestration.removeOverlay("a").catch(() => {});
    registry.push("overlay-lang-s-de", caption("r", "de"));
    await flush();
    expect(framesOf("translation").map((frame) => frame.overlayId)).toEqual(["b"]);
  });

  it("re-adding an existing output updates it, re-evaluates its languages and publishes its config again", async () => {
    const { orchestration, registry, windows, framesOf } = setup();
    await orchestration.addOverlay("s", "de", "translation", { overlayId: "o" });
    await orchestration.addOverlay("s", "fr", "translation", {
      overlayId: "o",
      composition: { showCaptions: true, languages: ["fr"] },
    });
    expect(windows.callsOf("open")).toHaveLength(1);
    expect(registry.log).toEqual(["register overlay-lang-s-de", "register overlay-lang-s-fr", "unregister overlay-lang-s-de"]);
    expect(framesOf("config").at(-1)).toMatchObject({ overlayId: "o", language: "fr" });
  });

  it("labels a caption overlay's feed topic with its caption languages, relabels it when they change and blanks it without captions", async () => {
    const { orchestration, store, feedCalls } = setup();
    await orchestration.addOverlay("s", "en", "translation", { overlayId: "o" });
    await store.update("o", { appearance: { fontSizePx: 50 } });
    await store.update("o", { language: "pt-BR", composition: { languages: ["pt-BR"] } });
    await store.update("o", { composition: { languages: ["pt-BR", "es"] } });
    await store.update("o", { composition: { showCaptions: false, languages: ["pt-BR", "es"] } });
    await store.update("o", { appearance: { fontSizePx: 40 } });
    const labels = feedCalls
      .filter((call) => call.cmd === "obs_register_topic")
      .map((call) => (call.args as { topic: { overlayId: string; language?: string } }).topic);
    expect(labels).toEqual([
      { tabId: "7d3e2a10-4b5c-4f6d-9a8b-1c2d3e4f5a6b", overlayId: "o", sessionId: "s", language: "en" },
      { tabId: "7d3e2a10-4b5c-4f6d-9a8b-1c2d3e4f5a6b", overlayId: "o", sessionId: "s", language: "pt-br" },
      { tabId: "7d3e2a10-4b5c-4f6d-9a8b-1c2d3e4f5a6b", overlayId: "o", sessionId: "s", language: "pt-br, es" },
      { tabId: "7d3e2a10-4b5c-4f6d-9a8b-1c2d3e4f5a6b", overlayId: "o", sessionId: "s", language: "" },
    ]);
  });

  it("subscribes to a new caption language before it releases the old one", async () => {
    const { orchestration, registry, store } = setup();
    await orchestration.addOverlay("s", "de", "translation", { overlayId: "o" });
    await store.update("o", { composition: { languages: ["es"] } });
    expect(registry.log).toEqual(["register overlay-lang-s-de", "register overlay-lang-s-es", "unregister overlay-lang-s-de"]);
  });

  it("publishes every update of an overlay to its feed before the update finishes", async () => {
    const { orchestration, store, framesOf } = setup();
    await orchestration.addOverlay("s", "de", "translation", { overlayId: "o" });
    await store.update("o", { locked: false, windowPosition: { x: 1, y: 2 } });
    expect(framesOf("config").at(-1)).toMatchObject({ locked: false, windowPosition: { x: 1, y: 2 } });
  });

  it("moves an output of another session into the target session under the same id", async () => {
    const { orchestration, registry, store, feedCalls } = setup();
    await orchestration.addOverlay("old", "de", "translation", { overlayId: "o" });
    await orchestration.addOverlay("new", "de", "translation", { overlayId: "o" });
    expect(store.overlays.map((overlay) => [overlay.overlayId, overlay.sessionId])).toEqual([["o", "new"]]);
    expect([...registry.active.keys()]).toEqual(["overlay-lang-new-de"]);
    expect(feedCalls.filter((call) => call.cmd === "obs_register_topic").at(-1)?.args).toEqual({
      topic: { tabId: "7d3e2a10-4b5c-4f6d-9a8b-1c2d3e4f5a6b", overlayId: "o", sessionId: "new", language: "de" },
    });
  });

  it("teardown removes every output of the session, also one still being added, and never fails", async () => {
    const { orchestration, store, windows, sink } = setup();
    await orchestration.addOverlay("s", "de", "translation", { overlayId: "a" });
    await orchestration.addOverlay("s", "de", "qr", { overlayId: "b" });
    await orchestration.addOverlay("other", "de", "translation", { overlayId: "c" });
    const adding = orchestration.addOverlay("s", "fr", "translation", { overlayId: "d" });
    windows.failNext("close", "stuck");
    await expect(orchestration.teardownSession("s")).resolves.toBeUndefined();
    await adding;
    expect(sink.texts.some((line) => line.includes("session teardown left outputs to retry (sessionId=s failed=1)"))).toBe(true);
    // One window refused to close; its overlay waits for the next attempt.
    expect(store.overlays.map((overlay) => overlay.overlayId).filter((id) => id !== "c")).toHaveLength(1);
    expect(store.getById("d")).toBeUndefined();
    expect(store.getById("c")).toBeDefined();
    expect(orchestration.teardownCount("s")).toBe(1);
  });

  it("resyncs the viewer demand one language after another and reconciles an activated session", async () => {
    const calls: string[] = [];
    const viewerDemand: ViewerDemand = {
      ensure: async (sessionId, language) => void calls.push(`ensure ${sessionId} ${language}`),
      release: async (sessionId, language) => void calls.push(`release ${sessionId} ${language}`),
      reconcileNow: async (sessionId) => void calls.push(`reconcile ${sessionId}`),
    };
    const { orchestration } = setup({ viewerDemand });
    await orchestration.addOverlay("s", "de");
    await orchestration.addOverlay("s", "fr");
    await orchestration.addOverlay("s", "de", "combo");
    calls.length = 0;
    await orchestration.resyncViewerDemand("s");
    expect(calls).toEqual(["release s de", "ensure s de", "release s fr", "ensure s fr"]);
    await orchestration.sessionActivated("s");
    expect(calls.at(-1)).toBe("reconcile s");
  });
});

describe("demonstration mode", () => {
  it("shows the phrases of the overlay's base language at once and every 2.5 s, until the overlay is gone", async () => {
    vi.useFakeTimers();
    const { orchestration, bridge, emits, store, framesOf } = setup();
    await orchestration.addOverlay("s", "ar-EG", "translation", { overlayId: "o" });
    await orchestration.addOverlay("s", "fr", "translation", { overlayId: "f" });
    bridge.startDemo("o");
    bridge.startDemo("f");
    const demos = (id: string) =>
      emits.named(`overlay-translation:${id}`).map((entry) => entry.payload as { resultId: string; translatedText: string; language: string });
    expect(demos("o").map((payload) => payload.resultId)).toEqual(["demo-o-0"]);
    expect(demos("o")[0]).toMatchObject({ language: "ar-eg", translatedText: "مرحباً بكم في اجتماع هذا الصباح، ونحن فرحون بحضوركم." });
    await vi.advanceTimersByTimeAsync(7500);
    expect(demos("o").map((payload) => payload.resultId)).toEqual(["demo-o-0", "demo-o-1", "demo-o-2", "demo-o-3"]);
    expect(demos("o")[3].translatedText).toBe(demos("o")[0].translatedText);
    expect(demos("f")[0].translatedText).toBe("Welcome to this morning’s gathering — we are glad you are here.");
    expect(framesOf("translation")).toEqual([]);
    await store.remove("o");
    await vi.advanceTimersByTimeAsync(10000);
    expect(demos("o")).toHaveLength(4);
    expect(demos("f")).toHaveLength(8);
    bridge.stopDemo("f");
    await vi.advanceTimersByTimeAsync(10000);
    expect(demos("f")).toHaveLength(8);
  });
});

describe("getOverlayOrchestration", () => {
  it("before the wiring answers unconfigured and opens nothing", async () => {
    await expect(getOverlayOrchestration().addOverlay("s", "de")).resolves.toEqual({
      overlayId: "unconfigured",
      sessionId: "s",
      language: "de",
    });
  });
});
