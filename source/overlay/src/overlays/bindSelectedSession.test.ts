import { observable, observableRef, runInAction } from "mobx";
import { describe, expect, it, vi } from "vitest";

import { bindSelectedSession, type BindSelectedSessionDependencies, type SelectedSession } from "./bindSelectedSession";
import { buildOverlayConfig, type OverlayConfig } from "./overlayModel";
import { groupAudienceLanguages, overlayStatsReaction, type AudienceUser } from "./overlayStats";
import type { OverlayPatch } from "./overlaysStore";

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

function fakeOverlays(initial: OverlayConfig[] = []) {
  const state = observable({ list: initial }, { list: observableRef });
  const updates: Array<[string, OverlayPatch]> = [];
  return {
    state,
    updates,
    listForSession: (sessionId: string) => state.list.filter((overlay) => overlay.sessionId === sessionId),
    update: async (overlayId: string, patch: OverlayPatch) => void updates.push([overlayId, patch]),
  };
}

describe("groupAudienceLanguages", () => {
  it("groups in first-seen order with the first flag of each group", () => {
    const users: AudienceUser[] = [
      { selectedLanguage: "es", selectedLanguageFlag: null },
      { selectedLanguage: "es", selectedLanguageFlag: "🇪🇸" },
      { selectedLanguage: "fr", selectedLanguageFlag: "" },
    ];
    expect(groupAudienceLanguages(users)).toEqual([
      { code: "es", flag: "🇪🇸", count: 2 },
      { code: "fr", flag: null, count: 1 },
    ]);
  });
});

describe("overlayStatsReaction", () => {
  function setup(overlays = fakeOverlays([buildOverlayConfig({ sessionId: "s", overlayId: "a" }), buildOverlayConfig({ sessionId: "s", overlayId: "b" })])) {
    const state = observable({
      // eslint-disable-next-line @typescript-eslint/no-unnecessary-type-assertion -- widens the field for later assignments
      selected: "s" as string | null,
      users: [
        { selectedLanguage: "es", selectedLanguageFlag: null },
        { selectedLanguage: "es", selectedLanguageFlag: "🇪🇸" },
        { selectedLanguage: "fr", selectedLanguageFlag: null },
      ] as AudienceUser[],
    });
    const generateQr = vi.fn(async (link: string): Promise<string | null> => `data:image/png;base64,${link.length}`);
    const stop = overlayStatsReaction({
      selectedSessionId: () => state.selected,
      sessionName: (sessionId) => `Session ${sessionId}`,
      joinUrl: (sessionId) => `https://viewer.invalid/join/${sessionId}`,
      audienceUsers: () => state.users,
      generateQr,
      overlays,
    });
    return { state, overlays, generateQr, stop };
  }

  it("pushes the figures into every overlay of the selected session", async () => {
    const { overlays } = setup();
    await flush();
    expect(overlays.updates.map(([id]) => id)).toEqual(["a", "b"]);
    expect(overlays.updates[0][1].stats).toEqual({
      viewerCount: 3,
      sessionName: "Session s",
      joinUrl: "https://viewer.invalid/join/s",
      qrDataUrl: "data:image/png;base64,29",
      languages: [
        { code: "es", flag: "🇪🇸", count: 2 },
        { code: "fr", flag: null, count: 1 },
      ],
    });
  });

  it("pushes nothing without overlays or without a selection", async () => {
    const { overlays, generateQr, state } = setup(fakeOverlays());
    runInAction(() => (state.selected = null));
    await flush();
    expect(overlays.updates).toEqual([]);
    expect(generateQr).not.toHaveBeenCalled();
  });

  it("drops an older run that was still making its QR image, and any run once stopped", async () => {
    const { state, overlays, generateQr, stop } = setup();
    const slow = deferred<string | null>();
    generateQr.mockImplementationOnce(() => slow.promise);
    await flush();
    overlays.updates.length = 0;
    const first = deferred<string | null>();
    generateQr.mockImplementationOnce(() => first.promise);
    runInAction(() => state.users.push({ selectedLanguage: "de", selectedLanguageFlag: null }));
    runInAction(() => state.users.push({ selectedLanguage: "it", selectedLanguageFlag: null }));
    await flush();
    first.resolve("old");
    await flush();
    expect(overlays.updates.map(([, patch]) => patch.stats?.viewerCount)).toEqual([5, 5]);
    const late = deferred<string | null>();
    generateQr.mockImplementationOnce(() => late.promise);
    runInAction(() => state.users.pop());
    stop();
    late.resolve("late");
    await flush();
    expect(overlays.updates).toHaveLength(2);
  });
});

describe("bindSelectedSession", () => {
  function setup() {
    const state = observable({
      selection: null as SelectedSession | null,
      requiresTeardown: false,
      isSessionTerminated: false,
      heartbeatRejected: false,
      active: new Set<string>(),
    });
    const events: string[] = [];
    const lifecycle = { hasHostOwnership: true, handleRemoteTermination: vi.fn(() => void events.push("remote termination")) };
    const deps: BindSelectedSessionDependencies = {
      selection: () => state.selection,
      bindHostSession: (sessionId) => {
        events.push(`bind host ${sessionId}`);
        return () => events.push(`unbind host ${sessionId}`);
      },
      bindAudience: (sessionId) => {
        events.push(`bind audience ${sessionId}`);
        return () => events.push(`unbind audience ${sessionId}`);
      },
      live: {
        get requiresTeardown() {
          return state.requiresTeardown;
        },
        get isSessionTerminated() {
          return state.isSessionTerminated;
        },
        audienceUsers: [],
      },
      heartbeatRejected: () => state.heartbeatRejected,
      sessionActive: (sessionId) => state.active.has(sessionId),
      onSessionActive: (sessionId) => events.push(`active ${sessionId}`),
      lifecycleFor: () => lifecycle,
      teardownSession: async (sessionId) => void events.push(`teardown ${sessionId}`),
      sessionName: (sessionId) => sessionId,
      joinUrl: () => "",
      generateQr: async () => null,
      overlays: fakeOverlays(),
    };
    return { state, events, lifecycle, stop: bindSelectedSession(deps) };
  }

  it("binds each selection and tears down a host-viewer session it leaves", () => {
    const { state, events, stop } = setup();
    runInAction(() => (state.selection = { sessionId: "a", mode: "host-viewer" }));
    runInAction(() => (state.selection = { sessionId: "a", mode: "host-viewer" }));
    runInAction(() => (state.selection = { sessionId: "b" }));
    runInAction(() => (state.selection = { sessionId: "b", mode: "host" }));
    runInAction(() => (state.selection = { sessionId: "c", mode: "host-viewer" }));
    stop();
    expect(events).toEqual([
      "bind audience a",
      "unbind audience a",
      "teardown a",
      "bind host b",
      "unbind host b",
      "bind audience c",
      "unbind audience c",
      "teardown c",
    ]);
  });

  it.each(["requiresTeardown", "isSessionTerminated", "heartbeatRejected"] as const)(
    "hands a hosted session's end by %s to its owning controller, then tears it down",
    (flag) => {
      const { state, events, stop } = setup();
      runInAction(() => (state.selection = { sessionId: "s" }));
      runInAction(() => (state[flag] = true));
      expect(events).toEqual(["bind host s", "remote termination", "teardown s"]);
      stop();
    },
  );

  it("reports the selected session's activation", () => {
    const { state, events, stop } = setup();
    runInAction(() => (state.selection = { sessionId: "s" }));
    runInAction(() => state.active.add("s"));
    expect(events).toEqual(["bind host s", "active s"]);
    stop();
  });
});
