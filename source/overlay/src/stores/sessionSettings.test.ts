import { afterEach, describe, expect, it, vi } from "vitest";

import * as orchestration from "../overlays/overlayOrchestrationAccess";
import { deferred } from "../test-helpers/deferred";
import {
  applySessionSettingEdit,
  buildContextEdit,
  editsInProgress,
  installSessionSettingsDeps,
  loadSessionSettings,
  type SessionSettingEdit,
  type SessionSettingsDeps,
} from "./sessionSettings";

function fakeDeps(overrides: Partial<SessionSettingsDeps> = {}) {
  const calls: string[] = [];
  const record =
    (name: string, answer: unknown = true) =>
    async (...args: unknown[]) => {
      calls.push(`${name} ${JSON.stringify(args)}`);
      return answer;
    };
  const deps: SessionSettingsDeps = {
    fetchSessionInfo: vi.fn(async (sessionId: string) => ({ sessionId, sessionStatus: "ACTIVE" })),
    updateSessionWifi: vi.fn(record("updateSessionWifi")),
    updateSessionSchedule: vi.fn(record("updateSessionSchedule")),
    updateHostSessionLanguage: vi.fn(record("updateHostSessionLanguage")),
    updateSessionContext: vi.fn(record("updateSessionContext")),
    updateSessionEndpointDelay: vi.fn(record("updateSessionEndpointDelay")),
    getConnectionId: () => "conn-now",
    wasRecording: () => true,
    stopAudio: vi.fn(record("stopAudio")),
    restartAudio: vi.fn(record("restartAudio", true)) as SessionSettingsDeps["restartAudio"],
    ...overrides,
  };
  installSessionSettingsDeps(deps);
  return { deps, calls };
}

const snapshot = (sessionId = "s1") => ({ sessionId, connectionId: "stale-conn" });

afterEach(() => installSessionSettingsDeps(null));

describe("loadSessionSettings", () => {
  it("answers null before the deps are installed, and for an unknown session", async () => {
    expect(await loadSessionSettings("s1")).toBeNull();
    fakeDeps({ fetchSessionInfo: async () => null });
    expect(await loadSessionSettings("s1")).toBeNull();
  });

  it("fills absent values with their defaults", async () => {
    fakeDeps({ fetchSessionInfo: async () => ({ sessionId: "s1", sessionStatus: "ACTIVE", endpointDelayMs: "slow", expectedStartAt: 5 }), wasRecording: () => false });
    expect(await loadSessionSettings("s1")).toEqual({
      sessionId: "s1",
      connectionId: "conn-now",
      sessionStatus: "ACTIVE",
      wasRecording: false,
      inputLanguage: null,
      endpointDelayMs: 2000,
      wifiNetworkName: "",
      wifiPassword: "",
      shareWifi: false,
      expectedStartAt: 5,
      expectedEndAt: null,
      sessionContextTemplateId: null,
      sessionContextDefaultId: null,
    });
  });

  it("passes a failing read on", async () => {
    fakeDeps({ fetchSessionInfo: async () => Promise.reject(new Error("down")) });
    await expect(loadSessionSettings("s1")).rejects.toThrow("down");
  });
});

describe("applySessionSettingEdit", () => {
  it("fails before the deps are installed, and for an unknown kind", async () => {
    expect(await applySessionSettingEdit(snapshot(), { kind: "language", inputLanguage: "de" })).toEqual({ ok: false, reason: "failed" });
    const { calls } = fakeDeps();
    expect(await applySessionSettingEdit(snapshot(), { kind: "volume" } as unknown as SessionSettingEdit)).toEqual({ ok: false, reason: "failed" });
    expect(calls).toEqual([]);
  });

  it.each<[SessionSettingEdit, string[]]>([
    [
      { kind: "language", inputLanguage: "de" },
      ['stopAudio ["s1"]', 'updateHostSessionLanguage ["s1","conn-now","de"]', 'restartAudio ["s1"]'],
    ],
    [{ kind: "delay", endpointDelayMs: 2500 }, ['stopAudio ["s1"]', 'updateSessionEndpointDelay ["s1",2500]', 'restartAudio ["s1"]']],
    [
      { kind: "context", sessionContextName: null, sessionContextTemplateId: null, sessionContextDefaultId: null },
      ['stopAudio ["s1"]', 'updateSessionContext [{"sessionId":"s1","sessionContextName":null,"sessionContextTemplateId":null,"sessionContextDefaultId":null}]', 'restartAudio ["s1"]'],
    ],
    [
      { kind: "wifi", wifiNetworkName: "Net", wifiPassword: "pw", shareWifi: true },
      ['updateSessionWifi [{"sessionId":"s1","wifiNetworkName":"Net","wifiPassword":"pw","shareWifi":true}]'],
    ],
    [{ kind: "schedule", expectedStartAt: null, expectedEndAt: 99 }, ['updateSessionSchedule [{"sessionId":"s1","expectedStartAt":null,"expectedEndAt":99}]']],
  ])("while recording, %o runs %o", async (edit, expected) => {
    const { calls, deps } = fakeDeps();
    expect(await applySessionSettingEdit(snapshot(), edit)).toEqual({ ok: true });
    expect(calls).toEqual(expected);
    expect(deps.fetchSessionInfo).toHaveBeenCalledWith("s1");
    expect(editsInProgress.size).toBe(0);
  });

  it("leaves the audio alone when not recording", async () => {
    const { calls } = fakeDeps({ wasRecording: () => false });
    expect(await applySessionSettingEdit(snapshot(), { kind: "language", inputLanguage: "de" })).toEqual({ ok: true });
    expect(calls).toEqual(['updateHostSessionLanguage ["s1","conn-now","de"]']);
  });

  it("answers busy for a second edit of the same session, while another session's edit runs alongside", async () => {
    const held = deferred<boolean>();
    const { deps } = fakeDeps({ updateSessionWifi: vi.fn(() => held.promise) });
    const wifi = { kind: "wifi", wifiNetworkName: "", wifiPassword: "", shareWifi: false } as const;
    const first = applySessionSettingEdit(snapshot("s1"), wifi);
    expect(editsInProgress.has("s1")).toBe(true);
    expect(await applySessionSettingEdit(snapshot("s1"), { kind: "delay", endpointDelayMs: 3000 })).toEqual({ ok: false, reason: "busy" });
    expect(deps.updateSessionEndpointDelay).not.toHaveBeenCalled();
    const other = applySessionSettingEdit(snapshot("s2"), wifi);
    expect(deps.updateSessionWifi).toHaveBeenCalledTimes(2);
    held.resolve(true);
    expect(await Promise.all([first, other])).toEqual([{ ok: true }, { ok: true }]);
    expect(editsInProgress.size).toBe(0);
  });

  it("answers terminated and keeps the audio stopped when the session ended meanwhile", async () => {
    const { calls } = fakeDeps({ fetchSessionInfo: async () => ({ sessionStatus: "TERMINATED" }) });
    expect(await applySessionSettingEdit(snapshot(), { kind: "language", inputLanguage: "de" })).toEqual({ ok: false, reason: "terminated" });
    expect(calls).toEqual(['stopAudio ["s1"]', 'updateHostSessionLanguage ["s1","conn-now","de"]']);
  });

  it("counts a vanished session as UNKNOWN, not terminated", async () => {
    fakeDeps({ fetchSessionInfo: async () => null });
    expect(await applySessionSettingEdit(snapshot(), { kind: "delay", endpointDelayMs: 2500 })).toEqual({ ok: true });
  });

  it("a failing service call restarts the stopped audio once and answers failed", async () => {
    const { calls } = fakeDeps({ updateHostSessionLanguage: async () => Promise.reject(new Error("refused")) });
    expect(await applySessionSettingEdit(snapshot(), { kind: "language", inputLanguage: "de" })).toEqual({ ok: false, reason: "failed" });
    expect(calls).toEqual(['stopAudio ["s1"]', 'restartAudio ["s1"]']);
    expect(editsInProgress.size).toBe(0);
  });

  it("a restart that does not reach live answers failed without another try", async () => {
    const { deps } = fakeDeps({ restartAudio: vi.fn(async () => false) });
    expect(await applySessionSettingEdit(snapshot(), { kind: "delay", endpointDelayMs: 2500 })).toEqual({ ok: false, reason: "failed" });
    expect(deps.restartAudio).toHaveBeenCalledTimes(1);
  });

  it("a restart that throws is tried once more", async () => {
    const restartAudio = vi.fn().mockRejectedValueOnce(new Error("mic gone")).mockRejectedValueOnce(new Error("still gone"));
    fakeDeps({ restartAudio });
    expect(await applySessionSettingEdit(snapshot(), { kind: "delay", endpointDelayMs: 2500 })).toEqual({ ok: false, reason: "failed" });
    expect(restartAudio).toHaveBeenCalledTimes(2);
  });

  it("resyncs the viewer demand after a successful language edit only", async () => {
    const resync = vi.fn();
    vi.spyOn(orchestration, "getOverlayOrchestration").mockReturnValue({ ...orchestration.getOverlayOrchestration(), resyncViewerDemand: resync });
    fakeDeps();
    await applySessionSettingEdit(snapshot(), { kind: "delay", endpointDelayMs: 2500 });
    await applySessionSettingEdit(snapshot(), { kind: "language", inputLanguage: "de" });
    expect(resync.mock.calls).toEqual([["s1"]]);
    fakeDeps({ fetchSessionInfo: async () => ({ sessionStatus: "TERMINATED" }) });
    await applySessionSettingEdit(snapshot(), { kind: "language", inputLanguage: "fr" });
    expect(resync).toHaveBeenCalledTimes(1);
  });
});

describe("buildContextEdit", () => {
  const context = { text: "Psalms" };
  it.each([
    ["none", {}, { kind: "context", sessionContextName: null, sessionContextTemplateId: null, sessionContextDefaultId: null }],
    ["template", { sessionContextTemplateId: "t1", sessionContext: context }, { kind: "context", sessionContextTemplateId: "t1", sessionContextDefaultId: null }],
    ["template", {}, { kind: "context", sessionContextTemplateId: null, sessionContextDefaultId: null }],
    ["default", { sessionContextDefaultId: "d1", sessionContextTemplateId: "t1" }, { kind: "context", sessionContextTemplateId: null, sessionContextDefaultId: "d1" }],
    ["custom", { sessionContext: context }, { kind: "context", sessionContext: context, sessionContextName: "Custom context", sessionContextTemplateId: null, sessionContextDefaultId: null }],
    ["custom", { sessionContext: null }, { kind: "context", sessionContextName: "Custom context", sessionContextTemplateId: null, sessionContextDefaultId: null }],
  ] as const)("mode %s with %o", (mode, choice, expected) => {
    const edit = buildContextEdit(mode, choice);
    expect(edit).toEqual(expected);
    // Left-out fields are absent, not undefined.
    expect(Object.keys(edit)).toEqual(Object.keys(expected));
  });
});
