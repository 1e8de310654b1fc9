import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from "vitest";

import { GraphqlServiceFailure } from "../services/cloud/graphql/client";
import { deferred } from "../test-helpers/deferred";
import { recordingLogger, type RecordingLogger } from "../test-helpers/recordingLogger";
import {
  latencyQualityOf,
  SessionStore,
  type SessionStoreApi,
  type TakeoverResult,
} from "./sessionStore";
import type { HeartbeatAnswer, HostConnection } from "../services/cloud/graphql/types";

const OK: HeartbeatAnswer = { success: true, serverReceivedAt: 1000, serverRespondedAt: 1012, status: "OK" };

// Every member is a spy; an override replaces the spy's implementation.
function fakeApi(overrides: Partial<SessionStoreApi> = {}) {
  const api = {
    heartbeat: vi.fn<SessionStoreApi["heartbeat"]>(async () => OK),
    reportLatency: vi.fn<SessionStoreApi["reportLatency"]>(async () => true),
    getMyHostConnection: vi.fn<SessionStoreApi["getMyHostConnection"]>(async () => null),
    claimHostSession: vi.fn<SessionStoreApi["claimHostSession"]>(async (sessionId) => ({ success: true, sessionId })),
    requestHostForceDisconnect: vi.fn<SessionStoreApi["requestHostForceDisconnect"]>(async () => ({ success: true, waitSeconds: 5 })),
    confirmHostDisconnect: vi.fn<SessionStoreApi["confirmHostDisconnect"]>(async () => true),
    updateHostAudioStreamStatus: vi.fn<SessionStoreApi["updateHostAudioStreamStatus"]>(async () => true),
  };
  for (const [name, implementation] of Object.entries(overrides)) {
    (api[name as keyof SessionStoreApi] as Mock<(...args: never[]) => Promise<unknown>>).mockImplementation(implementation);
  }
  return api;
}

let logger: RecordingLogger;
let regainVisibility: () => void;
let visibilityWatchers: number;

function makeStore(api: SessionStoreApi) {
  return new SessionStore({
    api,
    logger,
    monotonicNow: () => Date.now(),
    newId: () => "minted-id",
    onVisibilityRegained: (callback) => {
      visibilityWatchers += 1;
      regainVisibility = callback;
      return () => {
        visibilityWatchers -= 1;
        regainVisibility = () => {};
      };
    },
  });
}

beforeEach(() => {
  vi.useFakeTimers({ now: 1_000_000 });
  logger = recordingLogger();
  regainVisibility = () => {};
  visibilityWatchers = 0;
});
afterEach(() => vi.useRealTimers());

describe("latencyQualityOf", () => {
  it.each([
    [0, "excellent"],
    [149, "excellent"],
    [150, "good"],
    [299, "good"],
    [300, "fair"],
    [499, "fair"],
    [500, "poor"],
    [5000, "poor"],
  ])("%i ms is %s", (ms, band) => expect(latencyQualityOf(ms)).toBe(band));
});

describe("heartbeat", () => {
  it("beats at once and every 30000 ms on a fixed period, reporting each round trip", async () => {
    const slow = deferred<HeartbeatAnswer>();
    const api = fakeApi();
    api.heartbeat.mockImplementationOnce(() => slow.promise);
    const store = makeStore(api);
    store.startHeartbeat("s1", "c1", "HOST");
    expect(api.heartbeat).toHaveBeenCalledTimes(1);
    expect(api.heartbeat).toHaveBeenLastCalledWith({ sessionId: "s1", connectionId: "c1", userType: "HOST" });
    // The first answer is still out; the next beat goes regardless.
    await vi.advanceTimersByTimeAsync(30000);
    expect(api.heartbeat).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(29999);
    expect(api.heartbeat).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(api.heartbeat).toHaveBeenCalledTimes(3);
    vi.advanceTimersByTime(1);
    slow.resolve({ success: true, serverReceivedAt: 5, serverRespondedAt: 45 });
    await vi.advanceTimersByTimeAsync(0);
    expect(store.currentLatencyMs).toBe(60001);
    expect(store.latencyQuality).toBe("poor");
    expect(api.reportLatency).toHaveBeenCalledWith({ sessionId: "s1", totalRttMs: 60001, serverProcessingMs: 40, userType: "HOST" });
    expect(logger.has("info", "startHeartbeat (sessionId=s1 connectionId=c1 userType=HOST)")).toBe(true);
  });

  it("reports a server processing time of 0 when the server times are not numbers", async () => {
    const api = fakeApi({ heartbeat: async () => ({ success: true, serverReceivedAt: null, serverRespondedAt: "x" as never }) });
    const store = makeStore(api);
    store.startHeartbeat("s1", "c1", "HOST");
    await vi.advanceTimersByTimeAsync(0);
    expect(api.reportLatency).toHaveBeenCalledWith(expect.objectContaining({ serverProcessingMs: 0, totalRttMs: 0 }));
    expect(store.latencyQuality).toBe("excellent");
  });

  it("marks the heartbeat failing from the third failure in a row, and the next answer clears it", async () => {
    const api = fakeApi();
    const outcomes = ["fail", "fail", "ok", "fail", "fail", "fail", "ok"];
    api.heartbeat.mockImplementation(async () => {
      if (outcomes.shift() === "fail") throw new Error("network down");
      return OK;
    });
    const store = makeStore(api);
    const seen: boolean[] = [];
    store.startHeartbeat("s1", "c1", "HOST");
    await vi.advanceTimersByTimeAsync(0);
    seen.push(store.heartbeatFailing);
    for (let beat = 1; beat < 7; beat += 1) {
      await vi.advanceTimersByTimeAsync(30000);
      seen.push(store.heartbeatFailing);
    }
    expect(seen).toEqual([false, false, false, false, false, true, false]);
    expect(logger.has("warn", "heartbeat: send failed (sessionId=s1 connectionId=c1 error=network down)")).toBe(true);
  });

  it("names the service's error type of a failed send", async () => {
    const refused = new GraphqlServiceFailure([{ message: "Token has expired.", errorType: "UnauthorizedException" }]);
    const store = makeStore(fakeApi({ heartbeat: () => Promise.reject(refused) }));
    store.startHeartbeat("s1", "c1", "HOST");
    await vi.advanceTimersByTimeAsync(0);
    expect(logger.has("warn", "heartbeat: send failed (sessionId=s1 connectionId=c1 error=Token has expired. errorType=UnauthorizedException)")).toBe(true);
  });

  it("counts an answer without data as a failed send", async () => {
    const store = makeStore(fakeApi({ heartbeat: async () => null }));
    store.startHeartbeat("s1", "c1", "HOST");
    await vi.advanceTimersByTimeAsync(60000);
    expect(logger.lines().filter((line) => line.startsWith("warn heartbeat: send failed"))).toHaveLength(3);
    expect(store.heartbeatFailing).toBe(true);
  });

  it.each([
    {
      status: "SESSION_TERMINATED",
      flags: { isSessionTerminated: true, isHeartbeatRejected: false, isDisplaced: false, displacedSessionId: null },
      line: "warn heartbeat: session terminated (sessionId=s1 connectionId=c1)",
    },
    {
      status: "NOT_OWNER",
      flags: { isSessionTerminated: false, isHeartbeatRejected: true, isDisplaced: true, displacedSessionId: "s1" },
      line: "warn heartbeat: rejected (sessionId=s1 connectionId=c1 status=NOT_OWNER)",
    },
  ])("a refusal with status $status stops the heartbeat and sets its flags", async ({ status, flags, line }) => {
    const api = fakeApi({ heartbeat: vi.fn(async () => ({ success: false, serverReceivedAt: 1, serverRespondedAt: 2, status })) });
    const store = makeStore(api);
    store.startHeartbeat("s1", "c1", "HOST");
    await vi.advanceTimersByTimeAsync(0);
    expect({
      isSessionTerminated: store.isSessionTerminated,
      isHeartbeatRejected: store.isHeartbeatRejected,
      isDisplaced: store.isDisplaced,
      displacedSessionId: store.displacedSessionId,
    }).toEqual(flags);
    expect(logger.lines()).toContain(line);
    // The refusal still reports its latency, and no further beats go out.
    expect(api.reportLatency).toHaveBeenCalledTimes(1);
    expect(store.currentSessionId).toBeNull();
    expect(store.currentConnectionId).toBe("c1");
    expect(visibilityWatchers).toBe(0);
    await vi.advanceTimersByTimeAsync(90000);
    expect(api.heartbeat).toHaveBeenCalledTimes(1);
  });

  it("drops an answer or a failure that arrives after the heartbeat was stopped", async () => {
    const answer = deferred<HeartbeatAnswer>();
    const failure = deferred<HeartbeatAnswer>();
    const api = fakeApi();
    api.heartbeat.mockImplementationOnce(() => answer.promise).mockImplementationOnce(() => failure.promise);
    const store = makeStore(api);
    store.startHeartbeat("s1", "c1", "HOST");
    await vi.advanceTimersByTimeAsync(30000);
    store.stopHeartbeat();
    answer.resolve({ success: false, status: "NOT_OWNER", serverReceivedAt: 1, serverRespondedAt: 2 });
    failure.reject(new Error("late"));
    await vi.advanceTimersByTimeAsync(0);
    expect(store.currentLatencyMs).toBeNull();
    expect(store.isHeartbeatRejected).toBe(false);
    expect(api.reportLatency).not.toHaveBeenCalled();
    expect(logger.lines().some((line) => line.includes("send failed"))).toBe(false);
    expect(logger.has("info", "stopHeartbeat (sessionId=s1 connectionId=c1)")).toBe(true);
  });

  it("a new start clears the flags of the last run and stops the old beat", async () => {
    const api = fakeApi({ heartbeat: vi.fn(async () => ({ success: false, status: "NOT_OWNER" })) });
    const store = makeStore(api);
    store.startHeartbeat("s1", "c1", "HOST");
    await vi.advanceTimersByTimeAsync(0);
    expect(store.isDisplaced).toBe(true);
    api.heartbeat.mockImplementation(async () => OK);
    store.startHeartbeat("s2", "c2", "HOST");
    expect([store.isDisplaced, store.isHeartbeatRejected, store.displacedSessionId, store.currentSessionId]).toEqual([false, false, null, "s2"]);
    await vi.advanceTimersByTimeAsync(30000);
    expect(api.heartbeat.mock.calls.map(([input]) => input.sessionId)).toEqual(["s1", "s2", "s2"]);
  });

  it("sends one extra beat when the page becomes visible again", async () => {
    const api = fakeApi();
    const store = makeStore(api);
    store.startHeartbeat("s1", "c1", "HOST");
    regainVisibility();
    expect(api.heartbeat).toHaveBeenCalledTimes(2);
    expect(logger.has("info", "heartbeat: catch-up on visibility regain (sessionId=s1 connectionId=c1)")).toBe(true);
    store.stopHeartbeat();
    regainVisibility();
    expect(api.heartbeat).toHaveBeenCalledTimes(2);
  });

  it("fails every call until the operations are installed", async () => {
    const store = new SessionStore({ logger, onVisibilityRegained: () => () => {} });
    await expect(store.takeOverSession("s1", "c1")).rejects.toThrow("GraphQL gateway not configured");
    store.startHeartbeat("s1", "c1", "HOST");
    await vi.advanceTimersByTimeAsync(0);
    expect(logger.has("warn", "heartbeat: send failed (sessionId=s1 connectionId=c1 error=GraphQL gateway not configured)")).toBe(true);
    store.stopHeartbeat();
  });
});

describe("connection ids", () => {
  it("mints a connection id and logs the previous one", () => {
    const ids = ["first", "second"];
    const store = new SessionStore({ logger, newId: () => ids.shift()! });
    expect(store.effectiveConnectionId).toBe("");
    expect(store.initConnectionId()).toBe("first");
    expect(store.initConnectionId()).toBe("second");
    expect(store.connectionId).toBe("second");
    expect(logger.lines()).toEqual(["info initConnectionId: minted (previous=null next=first)", "info initConnectionId: minted (previous=first next=second)"]);
    expect(store.effectiveConnectionId).toBe("second");
  });
});

describe("takeover", () => {
  const holder = (ageMs: number | null): HostConnection => ({
    sessionId: "s1",
    sessionStatus: "ACTIVE",
    isOwner: false,
    hostConnectionStatus: "ONLINE",
    hostConnectionId: "holder",
    hostLastActiveAt: ageMs === null ? null : Date.now() - ageMs,
  });

  it.each([
    [30000, "force-disconnect-requested"],
    [30001, "claimed"],
    [null, "claimed"],
  ])("a holder last active %s ms ago gives %s", async (age, kind) => {
    const api = fakeApi({ getMyHostConnection: async () => holder(age) });
    const result = await makeStore(api).takeOverSession("s1", "me");
    expect(result.kind).toBe(kind);
    expect(api.claimHostSession).toHaveBeenCalledTimes(kind === "claimed" ? 1 : 0);
    expect(api.requestHostForceDisconnect).toHaveBeenCalledTimes(kind === "claimed" ? 0 : 1);
  });

  it("answers not-found without a host connection, and claimed with the claim's session id", async () => {
    const api = fakeApi();
    expect(await makeStore(api).takeOverSession("s1", "me")).toEqual({ kind: "not-found", sessionId: "s1" });
    expect(logger.has("info", "takeOverSession: not-found (sessionId=s1 connectionId=me)")).toBe(true);
    api.getMyHostConnection.mockResolvedValue(holder(null));
    api.claimHostSession.mockResolvedValue({ success: false, sessionId: "S1-CANONICAL" });
    expect(await makeStore(api).takeOverSession("s1", "me")).toEqual({ kind: "claimed", sessionId: "S1-CANONICAL" });
  });

  it("answers waitSeconds 0 when the service gives none", async () => {
    const api = fakeApi({ getMyHostConnection: async () => holder(0), requestHostForceDisconnect: async () => ({ success: true }) });
    expect(await makeStore(api).takeOverSession("s1", "me")).toEqual({ kind: "force-disconnect-requested", waitSeconds: 0 });
    expect(logger.has("info", "takeOverSession: force-disconnect-requested (existing connection still fresh) (sessionId=s1 connectionId=me waitSeconds=0)")).toBe(true);
  });

  it("claims when the holder confirms, ignoring a confirmation for another connection", async () => {
    const api = fakeApi({ getMyHostConnection: async () => holder(0) });
    const store = makeStore(api);
    const outcome = store.waitForTakeover("s1", "me");
    await vi.advanceTimersByTimeAsync(0);
    await store.handleForceDisconnectEvent({ sessionId: "s1", type: "DISCONNECT_CONFIRMED", targetConnectionId: "other" }, "me");
    expect(api.claimHostSession).not.toHaveBeenCalled();
    await store.handleForceDisconnectEvent({ sessionId: "s1", type: "DISCONNECT_CONFIRMED", targetConnectionId: "me", requestingConnectionId: "holder" }, "me");
    expect(await outcome).toEqual({ kind: "claimed", sessionId: "s1" });
    expect(api.claimHostSession).toHaveBeenCalledWith("s1", "me");
    // The timer went with the wait: nothing retries later.
    await vi.advanceTimersByTimeAsync(60000);
    expect(api.getMyHostConnection).toHaveBeenCalledTimes(1);
  });

  it.each([
    [5, 7000],
    [null, 2000],
  ])("with waitSeconds %s retries once after %i ms and answers the retry's result unchanged", async (waitSeconds, waitMs) => {
    const api = fakeApi({
      getMyHostConnection: async () => holder(0),
      requestHostForceDisconnect: async () => ({ success: true, waitSeconds }),
    });
    const store = makeStore(api);
    let result: TakeoverResult | undefined;
    void store.waitForTakeover("s1", "me").then((value) => (result = value));
    await vi.advanceTimersByTimeAsync(waitMs - 1);
    expect(api.getMyHostConnection).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(api.getMyHostConnection).toHaveBeenCalledTimes(2);
    expect(result).toEqual({ kind: "force-disconnect-requested", waitSeconds: waitSeconds ?? 0 });
    expect(logger.has("info", "waitForTakeover: wait elapsed, retrying (sessionId=s1 connectionId=me)")).toBe(true);
    await vi.advanceTimersByTimeAsync(60000);
    expect(api.getMyHostConnection).toHaveBeenCalledTimes(2);
  });

  it("claims on the retry when the silent holder has gone stale", async () => {
    const api = fakeApi();
    api.getMyHostConnection.mockResolvedValueOnce(holder(0)).mockResolvedValueOnce(holder(40000));
    const outcome = makeStore(api).waitForTakeover("s1", "me");
    await vi.advanceTimersByTimeAsync(7000);
    expect(await outcome).toEqual({ kind: "claimed", sessionId: "s1" });
  });

  it("fails the wait when the retry fails", async () => {
    const api = fakeApi();
    api.getMyHostConnection.mockResolvedValueOnce(holder(0)).mockRejectedValueOnce(new Error("service down"));
    const outcome = makeStore(api).waitForTakeover("s1", "me");
    const settled = expect(outcome).rejects.toThrow("service down");
    await vi.advanceTimersByTimeAsync(7000);
    await settled;
  });

  it("fails when the first step fails", async () => {
    const api = fakeApi({ getMyHostConnection: async () => holder(0), requestHostForceDisconnect: async () => Promise.reject(new Error("refused")) });
    await expect(makeStore(api).waitForTakeover("s1", "me")).rejects.toThrow("refused");
  });

  it("answers cancelled when cancelled during the first step, whatever the step did", async () => {
    const lookup = deferred<HostConnection | null>();
    const api = fakeApi({ getMyHostConnection: () => lookup.promise });
    const store = makeStore(api);
    const outcome = store.waitForTakeover("s1", "me");
    store.cancelTakeover();
    lookup.resolve(holder(null));
    expect(await outcome).toEqual({ kind: "cancelled", sessionId: "s1" });
  });

  it("cancelling ends every pending wait and its timer", async () => {
    const api = fakeApi({ getMyHostConnection: async () => holder(0) });
    const store = makeStore(api);
    const first = store.waitForTakeover("s1", "me");
    const second = store.waitForTakeover("s2", "me");
    await vi.advanceTimersByTimeAsync(0);
    store.cancelTakeover();
    expect(await first).toEqual({ kind: "cancelled", sessionId: "s1" });
    expect(await second).toEqual({ kind: "cancelled", sessionId: "s2" });
    await vi.advanceTimersByTimeAsync(60000);
    expect(api.getMyHostConnection).toHaveBeenCalledTimes(2);
  });

  it("a confirmation whose claim fails leaves the wait open with its timer", async () => {
    const api = fakeApi({ getMyHostConnection: async () => holder(0) });
    api.claimHostSession.mockRejectedValueOnce(new Error("claim failed"));
    const store = makeStore(api);
    let result: TakeoverResult | undefined;
    void store.waitForTakeover("s1", "me").then((value) => (result = value));
    await vi.advanceTimersByTimeAsync(0);
    await expect(store.handleForceDisconnectEvent({ sessionId: "s1", type: "DISCONNECT_CONFIRMED", targetConnectionId: "me" }, "me")).rejects.toThrow("claim failed");
    expect(result).toBeUndefined();
    await vi.advanceTimersByTimeAsync(7000);
    expect(result).toEqual({ kind: "force-disconnect-requested", waitSeconds: 5 });
  });
});

describe("force-disconnect requests", () => {
  it("yields to the requester: stops the heartbeat, marks itself displaced and confirms", async () => {
    const api = fakeApi();
    const store = makeStore(api);
    store.startHeartbeat("s1", "holder", "HOST");
    await store.handleForceDisconnectEvent({ sessionId: "s1", type: "DISCONNECT_REQUEST", targetConnectionId: "holder", requestingConnectionId: "me" }, "holder");
    expect([store.isDisplaced, store.displacedSessionId, store.currentSessionId]).toEqual([true, "s1", null]);
    expect(api.confirmHostDisconnect).toHaveBeenCalledWith("s1", "me");
    expect(logger.has("info", "handleForceDisconnectEvent: DISCONNECT_REQUEST for this connection (sessionId=s1 connectionId=holder)")).toBe(true);
    await vi.advanceTimersByTimeAsync(60000);
    expect(api.heartbeat).toHaveBeenCalledTimes(1);
  });

  it.each([
    { sessionId: "s1", type: "DISCONNECT_REQUEST", targetConnectionId: "someone-else", requestingConnectionId: "me" },
    { type: "DISCONNECT_REQUEST", targetConnectionId: "holder" },
    { sessionId: "s1", targetConnectionId: "holder" },
  ])("ignores %o", async (event) => {
    const api = fakeApi();
    const store = makeStore(api);
    store.startHeartbeat("s1", "holder", "HOST");
    await store.handleForceDisconnectEvent(event, "holder");
    expect([store.isDisplaced, store.currentSessionId]).toEqual([false, "s1"]);
    expect(api.confirmHostDisconnect).not.toHaveBeenCalled();
    store.stopHeartbeat();
  });

  it("does not confirm a request that names no requesting connection", async () => {
    const api = fakeApi();
    const store = makeStore(api);
    await store.handleForceDisconnectEvent({ sessionId: "s1", type: "DISCONNECT_REQUEST", targetConnectionId: "holder" }, "holder");
    expect(store.isDisplaced).toBe(true);
    expect(api.confirmHostDisconnect).not.toHaveBeenCalled();
  });
});
