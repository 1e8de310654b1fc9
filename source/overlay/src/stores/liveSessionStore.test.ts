import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { deferred } from "../test-helpers/deferred";
import {
  deriveAudienceSummary,
  LiveSessionStore,
  type LiveSessionStoreApi,
  type SessionStatusPayload,
  type SessionUser,
} from "./liveSessionStore";
import type { SessionInfoSummary } from "../services/cloud/liveSessionWiring";

const info = (sessionId: string, startedAt: number | null = null, terminationReason: string | null = null): SessionInfoSummary => ({
  sessionId,
  sessionStatus: "ACTIVE",
  terminationReason,
  startedAt,
});

const viewer = (cognitoUsername: string, selectedLanguage: string, extra: Partial<SessionUser> = {}): SessionUser => ({
  cognitoUsername,
  name: cognitoUsername,
  selectedLanguage,
  selectedLanguageName: `${selectedLanguage}-name`,
  selectedLanguageFlag: `${selectedLanguage}-flag`,
  connectionStatus: "ACTIVE",
  isHost: false,
  ...extra,
});

function fakeApi() {
  return {
    getSessionUsers: vi.fn<LiveSessionStoreApi["getSessionUsers"]>(async () => []),
    fetchSessionInfo: vi.fn<LiveSessionStoreApi["fetchSessionInfo"]>(async (sessionId) => info(sessionId)),
  };
}

function makeStore(api: LiveSessionStoreApi, unregister = vi.fn()) {
  const store = new LiveSessionStore();
  store.setApi(api);
  store.setSubscriptionUnregister(unregister);
  return store;
}

beforeEach(() => {
  vi.useFakeTimers({ now: 1_000_000 });
});
afterEach(() => vi.useRealTimers());

describe("deriveAudienceSummary", () => {
  it("counts only active, non-host, non-monitor users", () => {
    const users = [
      viewer("a", "es"),
      viewer("host", "es", { isHost: true }),
      viewer("gone", "es", { connectionStatus: "DISCONNECTED" }),
      viewer("monitor", "es", { participantType: "MONITOR" }),
      viewer("b", "de", { isHost: null }),
    ];
    expect(deriveAudienceSummary(users).viewerCount).toBe(2);
  });

  it("orders the breakdown by count, ties by language code, with the first user's name and flag", () => {
    const tie = ["es", "de", "es", "de", "es", "de"].map((code, index) => viewer(`u${index}`, code, { selectedLanguageFlag: `flag-${index}` }));
    expect(deriveAudienceSummary(tie).languageBreakdown).toEqual([
      { language: "de", languageName: "de-name", flag: "flag-1", count: 3 },
      { language: "es", languageName: "es-name", flag: "flag-0", count: 3 },
    ]);
    const more = deriveAudienceSummary([...tie, viewer("u6", "es")]).languageBreakdown;
    expect(more.map((share) => [share.language, share.count])).toEqual([
      ["es", 4],
      ["de", 3],
    ]);
  });
});

describe("entering and leaving", () => {
  it("reads the start time and the users, then re-polls every 60000 ms and ticks every second", async () => {
    const api = fakeApi();
    api.fetchSessionInfo.mockResolvedValue(info("s1", Date.now() - 5000));
    api.getSessionUsers.mockResolvedValue([viewer("a", "es"), null]);
    const store = makeStore(api);
    await store.enterSession("s1");
    expect(store.sessionStartedAt).toBe(Date.now() - 5000);
    expect(store.elapsedMs).toBe(5000);
    expect(store.users.map((user) => user.cognitoUsername)).toEqual(["a"]);
    expect(api.getSessionUsers).toHaveBeenCalledWith("s1", false);
    await vi.advanceTimersByTimeAsync(1000);
    expect(store.elapsedMs).toBe(6000);
    await vi.advanceTimersByTimeAsync(59000);
    expect(api.getSessionUsers).toHaveBeenCalledTimes(2);
  });

  it("drops the first session's answers when another session is entered meanwhile", async () => {
    const api = fakeApi();
    const usersOfA = deferred<SessionUser[]>();
    api.getSessionUsers.mockImplementation(async (sessionId) => (sessionId === "A" ? usersOfA.promise : [viewer("b", "de")]));
    const store = makeStore(api);
    const enteringA = store.enterSession("A");
    await vi.advanceTimersByTimeAsync(0);
    await store.enterSession("B");
    usersOfA.resolve([viewer("a", "es")]);
    await enteringA;
    expect(store.sessionId).toBe("B");
    expect(store.users.map((user) => user.cognitoUsername)).toEqual(["b"]);
    // Only B's re-poll runs.
    await vi.advanceTimersByTimeAsync(60000);
    expect(api.getSessionUsers.mock.calls.map(([sessionId]) => sessionId)).toEqual(["A", "B", "B"]);
  });

  it("ignores a failed session-info read and a failed first users read; the re-poll still starts", async () => {
    const api = fakeApi();
    api.fetchSessionInfo.mockRejectedValue(new Error("down"));
    api.getSessionUsers.mockRejectedValueOnce(new Error("down")).mockResolvedValue([viewer("a", "es")]);
    const store = makeStore(api);
    await store.enterSession("s1");
    expect(store.users).toEqual([]);
    await vi.advanceTimersByTimeAsync(60000);
    expect(store.viewerCount).toBe(1);
  });

  it("a non-numeric startedAt leaves the start unknown", async () => {
    const api = fakeApi();
    api.fetchSessionInfo.mockResolvedValue({ ...info("s1"), startedAt: "yesterday" as never });
    const store = makeStore(api);
    await store.enterSession("s1");
    expect(store.sessionStartedAt).toBeNull();
    expect(store.elapsedMs).toBe(0);
  });

  it("leaving resets the session fields but keeps the status events until the next enter", async () => {
    const store = makeStore(fakeApi());
    await store.enterSession("s1");
    store.trackSubscription("live-users-s1");
    store.handleSessionStatusUpdate({ sessionId: "s1", type: "MYSTERY" });
    store.handleSessionStatusUpdate({ sessionId: "s1", type: "SESSION_ENDING_SOON" });
    store.leaveSession();
    expect([store.sessionId, store.isEndingSoon, store.trackedSubscriptionCount]).toEqual([null, false, 0]);
    expect([store.statusEvents.length, store.unknownStatusEvents.length, store.lastUnknownStatus]).toEqual([2, 1, "MYSTERY"]);
    await store.enterSession("s2");
    expect([store.statusEvents.length, store.unknownStatusEvents.length, store.lastUnknownStatus]).toEqual([0, 0, null]);
  });

  it("an answer after leaving lands nowhere", async () => {
    const api = fakeApi();
    const users = deferred<SessionUser[]>();
    api.getSessionUsers.mockImplementation(() => users.promise);
    const store = makeStore(api);
    const entering = store.enterSession("s1");
    await vi.advanceTimersByTimeAsync(0);
    store.leaveSession();
    users.resolve([viewer("a", "es")]);
    await entering;
    expect(store.users).toEqual([]);
    await vi.advanceTimersByTimeAsync(120000);
    expect(api.getSessionUsers).toHaveBeenCalledTimes(1);
  });
});

describe("users updates", () => {
  it("overwrites only the carried fields of a listed user and appends a new one", async () => {
    const api = fakeApi();
    api.getSessionUsers.mockResolvedValue([viewer("a", "es")]);
    const store = makeStore(api);
    await store.enterSession("s1");
    store.handleSessionUsersUpdate({ sessionId: "s1", user: { cognitoUsername: "a", selectedLanguage: "de" } });
    store.handleSessionUsersUpdate({ sessionId: "s1", user: viewer("h", "fr", { isHost: true }) });
    expect(store.users).toEqual([{ ...viewer("a", "es"), selectedLanguage: "de" }, viewer("h", "fr", { isHost: true })]);
    expect(store.audienceUsers.map((user) => user.cognitoUsername)).toEqual(["a"]);
    expect(store.languageBreakdown).toEqual([{ language: "de", languageName: "es-name", flag: "es-flag", count: 1 }]);
  });

  it("takes a leave in the service's form, with null for what it did not select, as a change of status only", async () => {
    const api = fakeApi();
    api.getSessionUsers.mockResolvedValue([viewer("a", "es"), viewer("b", "es")]);
    const store = makeStore(api);
    await store.enterSession("s1");
    const unselected = { name: null, selectedLanguage: null, selectedLanguageName: null, selectedLanguageFlag: null, isHost: null };
    store.handleSessionUsersUpdate({ sessionId: "s1", user: { cognitoUsername: "a", connectionStatus: "DISCONNECTED", ...unselected } });
    expect(store.users[0]).toEqual({ ...viewer("a", "es"), connectionStatus: "DISCONNECTED" });
    expect(store.audienceUsers.map((user) => user.cognitoUsername)).toEqual(["b"]);
  });

  it.each([
    { sessionId: "other", user: viewer("x", "es") },
    { sessionId: "s1" },
    { sessionId: "s1", user: { name: "no key" } },
  ])("ignores %o", async (event) => {
    const store = makeStore(fakeApi());
    await store.enterSession("s1");
    store.handleSessionUsersUpdate(event);
    expect(store.users).toEqual([]);
  });

  it("ignores updates while no session is entered", () => {
    const store = makeStore(fakeApi());
    store.handleSessionUsersUpdate({ sessionId: "s1", user: viewer("x", "es") });
    expect(store.users).toEqual([]);
  });
});

describe("status events", () => {
  async function entered(api = fakeApi(), unregister = vi.fn()) {
    const store = makeStore(api, unregister);
    await store.enterSession("s1");
    return store;
  }

  it.each<[SessionStatusPayload, Record<string, unknown>]>([
    [{ type: "HOST_ONLINE" }, { hostConnectionStatus: "ONLINE" }],
    [{ type: "HOST_ONLINE", hostConnectionStatus: "RECONNECTED" }, { hostConnectionStatus: "RECONNECTED" }],
    [{ type: "HOST_OFFLINE" }, { hostConnectionStatus: "OFFLINE", audioStreamActive: false }],
    [{ type: "CONNECTION_TAKEOVER" }, { isDisplaced: true, requiresTeardown: true, isSessionTerminated: false }],
    [{ type: "SESSION_ENDING_SOON" }, { isEndingSoon: true }],
    [{ type: "SILENCE_DETECTED" }, { silenceDetected: true }],
    [{ type: "AUDIO_STREAM_CHANGED", audioStreamActive: true }, { audioStreamActive: true }],
    [{ type: "AUDIO_STREAM_CHANGED", audioStreamActive: null }, { audioStreamActive: null }],
    [{ type: "LANGUAGE_CHANGED", inputLanguage: "de", inputLanguageName: "" }, { inputLanguage: "de", inputLanguageName: null }],
    [{ type: "HOST_LATENCY", hostLatencyMs: 87 }, { hostLatencyMs: 87 }],
    [{ type: "HOST_LATENCY" }, { hostLatencyMs: null }],
    [{ type: "SCHEDULE_UPDATE", expectedEndAt: 5000 }, { expectedStartAt: null, expectedEndAt: 5000 }],
    [{ type: "WIFI_UPDATE" }, { lastUnknownStatus: null }],
    [{ type: "SOMETHING_NEW" }, { lastUnknownStatus: "SOMETHING_NEW" }],
  ])("%o sets %o", async (event, expected) => {
    const store = await entered();
    store.handleSessionStatusUpdate({ sessionId: "s1", ...event });
    expect(Object.fromEntries(Object.keys(expected).map((key) => [key, store[key as keyof LiveSessionStore]]))).toEqual(expected);
    expect(store.statusEvents).toHaveLength(1);
    expect(store.unknownStatusEvents).toHaveLength(event.type === "SOMETHING_NEW" ? 1 : 0);
  });

  it("a schedule update changes only the times it carries, and null clears", async () => {
    const store = await entered();
    store.handleSessionStatusUpdate({ sessionId: "s1", type: "SCHEDULE_UPDATE", expectedStartAt: 1, expectedEndAt: 2 });
    store.handleSessionStatusUpdate({ sessionId: "s1", type: "SCHEDULE_UPDATE", expectedEndAt: 3 });
    expect([store.expectedStartAt, store.expectedEndAt]).toEqual([1, 3]);
    store.handleSessionStatusUpdate({ sessionId: "s1", type: "SCHEDULE_UPDATE", expectedStartAt: null });
    expect([store.expectedStartAt, store.expectedEndAt]).toEqual([null, 3]);
  });

  it("silence and resumption toggle; ending soon stays set", async () => {
    const store = await entered();
    for (const type of ["SESSION_ENDING_SOON", "SILENCE_DETECTED", "AUDIO_RESUMED"]) store.handleSessionStatusUpdate({ sessionId: "s1", type });
    expect([store.silenceDetected, store.isEndingSoon]).toEqual([false, true]);
  });

  it("ignores events for another session, but takes every event without an entered session", async () => {
    const store = await entered();
    store.handleSessionStatusUpdate({ sessionId: "other", type: "SESSION_ENDING_SOON" });
    expect([store.isEndingSoon, store.statusEvents.length]).toEqual([false, 0]);
    const idle = makeStore(fakeApi());
    idle.handleSessionStatusUpdate({ sessionId: "any", type: "SESSION_ENDING_SOON" });
    expect(idle.isEndingSoon).toBe(true);
  });

  it.each([
    [{ type: "SESSION_TERMINATED" }, "TERMINATED"],
    [{ type: "SESSION_TERMINATED", sessionStatus: "ENDED_BY_ADMIN" }, "ENDED_BY_ADMIN"],
    [{ type: "AUTO_NO_HOST", sessionStatus: "ACTIVE" }, "TERMINATED"],
    [{ type: "AUTO_SILENCE" }, "TERMINATED"],
  ])("%o ends the session locally with status %s", async (event, status) => {
    const api = fakeApi();
    api.fetchSessionInfo.mockResolvedValue(info("s1", Date.now()));
    const unregister = vi.fn();
    const store = await entered(api, unregister);
    store.trackSubscription("live-users-s1");
    store.trackSubscription("live-status-s1");
    await vi.advanceTimersByTimeAsync(3000);
    api.fetchSessionInfo.mockResolvedValue(info("s1", null, "Host ended the session"));
    store.handleSessionStatusUpdate({ sessionId: "s1", ...event });
    await vi.advanceTimersByTimeAsync(0);
    expect([store.sessionStatus, store.isSessionTerminated, store.requiresTeardown, store.isDisplaced]).toEqual([status, true, true, false]);
    expect(store.terminationReason).toBe("Host ended the session");
    expect(unregister.mock.calls.map(([id]) => id)).toEqual(["live-users-s1", "live-status-s1"]);
    expect(store.trackedSubscriptionCount).toBe(0);
    // The figures freeze: no more ticks or re-polls.
    const polls = api.getSessionUsers.mock.calls.length;
    await vi.advanceTimersByTimeAsync(120000);
    expect(store.elapsedMs).toBe(3000);
    expect(api.getSessionUsers).toHaveBeenCalledTimes(polls);
  });

  it("a failing termination-reason read leaves the reason as it was", async () => {
    const api = fakeApi();
    const store = await entered(api);
    api.fetchSessionInfo.mockRejectedValue(new Error("down"));
    store.handleSessionStatusUpdate({ sessionId: "s1", type: "SESSION_TERMINATED" });
    await vi.advanceTimersByTimeAsync(0);
    expect([store.isSessionTerminated, store.terminationReason]).toEqual([true, null]);
  });

  it("HOST_ONLINE without a known start takes it from the session info, else the current time", async () => {
    const api = fakeApi();
    const store = await entered(api);
    api.fetchSessionInfo.mockResolvedValueOnce(info("s1", Date.now() - 2000));
    store.handleSessionStatusUpdate({ sessionId: "s1", type: "HOST_ONLINE" });
    await vi.advanceTimersByTimeAsync(0);
    expect(store.elapsedMs).toBe(2000);

    const other = await entered();
    other.handleSessionStatusUpdate({ sessionId: "s1", type: "HOST_ONLINE" });
    await vi.advanceTimersByTimeAsync(0);
    expect(other.sessionStartedAt).toBe(Date.now());
  });
});

describe("applySessionStart", () => {
  it("takes a numeric start of the entered session at once and ignores other sessions", async () => {
    const store = makeStore(fakeApi());
    store.applySessionStart(Date.now(), "s1");
    expect(store.sessionStartedAt).toBeNull();
    await store.enterSession("s1");
    store.applySessionStart(Date.now() - 700, "other");
    expect(store.sessionStartedAt).toBeNull();
    store.applySessionStart(Date.now() - 700, "s1");
    expect([store.sessionStartedAt, store.elapsedMs]).toEqual([Date.now() - 700, 700]);
  });

  it("falls back to the current time when the read fails and no start is known", async () => {
    const api = fakeApi();
    const store = makeStore(api);
    await store.enterSession("s1");
    api.fetchSessionInfo.mockRejectedValue(new Error("down"));
    store.applySessionStart(null, "s1");
    await vi.advanceTimersByTimeAsync(0);
    expect(store.sessionStartedAt).toBe(Date.now() - 0);
  });

  it("drops a start read answered after another enter", async () => {
    const api = fakeApi();
    const store = makeStore(api);
    await store.enterSession("s1");
    const late = deferred<SessionInfoSummary>();
    api.fetchSessionInfo.mockImplementationOnce(() => late.promise);
    store.applySessionStart(undefined, "s1");
    await store.enterSession("s2");
    late.resolve(info("s1", 123));
    await vi.advanceTimersByTimeAsync(0);
    expect(store.sessionStartedAt).toBeNull();
  });
});

describe("wiring defaults", () => {
  it("has no latency quality and fails its reads until wired", async () => {
    const store = new LiveSessionStore();
    expect(store.latencyQuality).toBeNull();
    await store.enterSession("s1");
    expect(store.users).toEqual([]);
    store.setLatencyQualitySource(() => "good");
    expect(store.latencyQuality).toBe("good");
    store.leaveSession();
  });
});
