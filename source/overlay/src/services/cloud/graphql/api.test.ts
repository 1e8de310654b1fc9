import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createLogger } from "../../appLogger";
import { RecordingSink } from "../../../test-helpers/recordingSink";
import {
  connectionApi,
  createHostMonitor,
  GATEWAY_NOT_CONFIGURED,
  hostApi,
  NO_DATA,
  placeholderConnectionApi,
  placeholderHostApi,
  sessionSettingsApi,
  subscribeContextDocumentProcessed,
  unwrapGraphqlResult,
  viewerApi,
} from "./api";
import {
  graphqlClient,
  GraphqlServiceFailure,
  resetGraphqlClient,
  setGraphqlClientFactory,
  type GraphqlOperation,
  type SubscriptionObserver,
} from "./client";

// A client that answers every query or mutation with `answer` and records what was sent.
function fakeClient(answer: (operation: GraphqlOperation) => unknown) {
  const sent: GraphqlOperation[] = [];
  setGraphqlClientFactory(() => ({
    graphql: (operation) => {
      sent.push(operation);
      return Promise.resolve().then(() => answer(operation));
    },
  }));
  return sent;
}

function rootOf(operation: GraphqlOperation): string {
  const match = /\{\s*(\w+)/.exec(operation.query);
  return match![1];
}

function answering(root: unknown) {
  return fakeClient((operation) => ({ data: { [rootOf(operation)]: root } }));
}

afterEach(() => setGraphqlClientFactory());

type Call = () => Promise<unknown>;

describe("wrapper answers for a null root value", () => {
  it.each<[string, Call, unknown]>([
    ["getMyProfile", () => hostApi.getMyProfile(), null],
    ["getMyHostVenues", () => hostApi.getMyHostVenues(), []],
    ["checkUserExists", () => hostApi.checkUserExists("a@b.test"), null],
    ["getTranscribeLanguages", () => hostApi.getTranscribeLanguages(), []],
    ["fetchSessionInfo", () => hostApi.fetchSessionInfo("s1"), null],
    ["getSessionUsers", () => connectionApi.getSessionUsers("s1", true), []],
    ["forceDisconnectUser", () => hostApi.forceDisconnectUser("s1", "u1"), true],
    ["getVenue", () => hostApi.getVenue("v1"), null],
    ["getVoiceLanguages", () => hostApi.getVoiceLanguages("en", "v1"), null],
    ["getVenueContextTemplates", () => hostApi.getVenueContextTemplates("v1"), []],
    ["getDefaultContextTemplates", () => hostApi.getDefaultContextTemplates(), []],
    ["exitSession", () => hostApi.exitSession("s1", "c1"), true],
    ["getMyHostedSessions", () => hostApi.getMyHostedSessions("ACTIVE", "all", 10), { sessions: [], hasMore: false, statusCounts: { active: 0, created: 0, terminated: 0, paused: 0 } }],
    ["requestEcsScaleUp", () => hostApi.requestEcsScaleUp("host_audio_start"), null],
    ["reportLatency", () => connectionApi.reportLatency({ sessionId: "s1", totalRttMs: 5, serverProcessingMs: 1, userType: "HOST" }), true],
    ["getMyHostConnection", () => connectionApi.getMyHostConnection("s1"), null],
    ["requestHostForceDisconnect", () => connectionApi.requestHostForceDisconnect("s1", "c1"), { success: false }],
    ["confirmHostDisconnect", () => connectionApi.confirmHostDisconnect("s1", "c0"), true],
    ["updateHostAudioStreamStatus", () => connectionApi.updateHostAudioStreamStatus("s1", "c1", true), true],
    ["updateSessionWifi", () => sessionSettingsApi.updateSessionWifi({ sessionId: "s1", wifiNetworkName: "n", wifiPassword: "p", shareWifi: true }), true],
    ["updateSessionSchedule", () => sessionSettingsApi.updateSessionSchedule({ sessionId: "s9", expectedStartAt: 1, expectedEndAt: 2 }), { sessionId: "s9" }],
    ["updateSessionContext", () => sessionSettingsApi.updateSessionContext({ sessionId: "s1", sessionContext: null, sessionContextName: null, sessionContextTemplateId: null, sessionContextDefaultId: null }), true],
    ["updateSessionEndpointDelay", () => sessionSettingsApi.updateSessionEndpointDelay("s1", 300), true],
    ["join", () => viewerApi.join("s1", "c1", "fr"), false],
    ["leave", () => viewerApi.leave("s1", "c1"), true],
  ])("%s answers its default", async (_name, call, expected) => {
    answering(null);
    await expect(call()).resolves.toEqual(expected);
  });

  it.each<[string, Call]>([
    ["createSession", () => hostApi.createSession({ sessionName: "x" })],
    ["getVoicePreview", () => hostApi.getVoicePreview("voice", "en-US")],
    ["processContextDocument", () => hostApi.processContextDocument({ requestId: "r", documentBase64: "", documentName: "d", contentType: "text/plain" })],
    ["updateVenueWifi", () => hostApi.updateVenueWifi("v1", "n", "p")],
    ["startSession", () => hostApi.startSession("s1", "c1")],
    ["endSession", () => hostApi.endSession("s1", "c1")],
    ["getEcsServiceStatus", () => hostApi.getEcsServiceStatus()],
    ["heartbeat", () => connectionApi.heartbeat({ sessionId: "s1", connectionId: "c1", userType: "HOST" })],
    ["claimHostSession", () => connectionApi.claimHostSession("s1", "c1")],
    ["updateHostSessionLanguage", () => sessionSettingsApi.updateHostSessionLanguage("s1", "c1", "de")],
  ])("%s requires a value", async (_name, call) => {
    answering(null);
    await expect(call()).rejects.toThrow(NO_DATA);
  });
});

describe("wrapper shapes", () => {
  it("drops null venues and passes values as variables", async () => {
    const sent = answering([{ venueId: "v1" }, null, { venueId: "v2" }]);
    await expect(hostApi.getMyHostVenues()).resolves.toEqual([{ venueId: "v1" }, { venueId: "v2" }]);
    expect(sent[0].variables).toEqual({});
  });

  it("sends CheckUserExists with the API key and other operations with the default mode", async () => {
    const sent = answering({ userExists: true });
    await hostApi.checkUserExists("a@b.test");
    await hostApi.getMyProfile();
    expect(sent.map((operation) => [rootOf(operation), operation.authMode, operation.variables])).toEqual([
      ["checkUserExists", "apiKey", { username: "a@b.test" }],
      ["getMyProfile", undefined, {}],
    ]);
  });

  it("shapes an ended session without a summary", async () => {
    answering({ sessionId: "s1", sessionStatus: "TERMINATED", endedAt: 5 });
    await expect(hostApi.endSession("s1", "c1")).resolves.toEqual({ sessionId: "s1", sessionStatus: "TERMINATED", participantCount: 0, languagesUsed: [] });
  });

  it("shapes hosted sessions and leaves out what callers do not read", async () => {
    answering({
      totalCount: 3,
      sessions: [null, { sessionId: "s1", sessionName: "Sunday", sessionDescription: "d", venue: { venueId: "v1", venueName: "Hall" }, sessionStatus: "ACTIVE", participantCount: 4, createdAt: 1 }],
      hasMore: true,
      statusCounts: { active: 1, created: 0, terminated: 2, paused: 0 },
      appliedFilters: { timeFilter: "all", status: null },
    });
    await expect(hostApi.getMyHostedSessions(null, "all", 20)).resolves.toEqual({
      sessions: [{ sessionId: "s1", sessionName: "Sunday", sessionStatus: "ACTIVE", venueId: "v1", venueName: "Hall", reportStatus: null, participantCount: 4, startedAt: null, endedAt: null, duration: null }],
      hasMore: true,
      statusCounts: { active: 1, created: 0, terminated: 2, paused: 0 },
    });
  });

  it("fails processContextDocument on a false answer", async () => {
    answering(false);
    await expect(hostApi.processContextDocument({ requestId: "r", documentBase64: "", documentName: "d", contentType: "text/plain" })).rejects.toThrow(NO_DATA);
  });

  it("nests the input records that the wrappers build", async () => {
    const sent = answering({ sessionId: "s1" });
    await hostApi.updateVenueWifi("v1", "net", "pw");
    await viewerApi.join("s1", "c1", "fr");
    await hostApi.requestEcsScaleUp("host_audio_start");
    expect(sent.map((operation) => operation.variables)).toEqual([
      { input: { venueId: "v1", wifiNetworkName: "net", wifiPassword: "pw" } },
      { input: { sessionId: "s1", connectionId: "c1", selectedLanguage: "fr" } },
      { input: { reason: "host_audio_start" } },
    ]);
  });
});

describe("the shared client", () => {
  it("is made on first use and again after a reset", () => {
    setGraphqlClientFactory(() => ({ graphql: async () => ({ data: {} }) }));
    const first = graphqlClient();
    expect(graphqlClient()).toBe(first);
    resetGraphqlClient();
    expect(graphqlClient()).not.toBe(first);
  });
});

describe("unwrapGraphqlResult", () => {
  it("fails with the first error's message and logs it with its path", () => {
    const sink = new RecordingSink();
    const result = { data: null, errors: [{ message: "Venue not found", path: ["getVenue", 0] }, { message: "second" }] };
    expect(() => unwrapGraphqlResult(result, createLogger(sink))).toThrow("Venue not found");
    expect(sink.lines).toMatchObject([{ level: "error", line: "#1 graphql: operation returned errors (message=Venue not found path=getVenue.0)" }]);
  });

  it("fails a result without data", () => {
    const sink = new RecordingSink();
    expect(() => unwrapGraphqlResult({}, createLogger(sink))).toThrow(NO_DATA);
    expect(sink.texts).toEqual(["#1 graphql: operation returned no data"]);
  });
});

describe("failures", () => {
  it("turns a result the client rejected with into a service failure, not a plain error", async () => {
    fakeClient(() => Promise.reject({ data: {}, errors: [{ message: "Network error" }] }));
    const failure = await hostApi.getMyProfile().catch((reason: unknown) => reason);
    expect(failure).toBeInstanceOf(GraphqlServiceFailure);
    expect(failure).not.toBeInstanceOf(Error);
    expect(String(failure)).toBe("Network error");
  });

  it("passes the client's own plain error on", async () => {
    fakeClient(() => Promise.reject(new Error("No current user")));
    await expect(hostApi.getMyProfile()).rejects.toThrow("No current user");
  });

  it("placeholder groups fail every method with the gateway text", async () => {
    await expect(placeholderHostApi.getMyProfile()).rejects.toThrow(GATEWAY_NOT_CONFIGURED);
    await expect(placeholderConnectionApi.heartbeat({ sessionId: "s", connectionId: "c", userType: "HOST" })).rejects.toThrow(GATEWAY_NOT_CONFIGURED);
    const error = vi.fn();
    placeholderHostApi.subscribeContextDocumentProcessed("r", { next: vi.fn(), error })();
    expect(error).toHaveBeenCalledWith(new Error(GATEWAY_NOT_CONFIGURED));
  });
});

describe("hostMonitor", () => {
  const scope = { sessionId: "s1", instanceId: "i1", monitorSetId: "m1", connectionId: "c1" };
  let sink: RecordingSink;
  beforeEach(() => (sink = new RecordingSink()));

  it.each([
    [true, "joinHostMonitor"],
    [false, "updateHostMonitor"],
  ])("sync with join %s sends %s with purposes OVERLAY on every entry", async (join, root) => {
    const sent = answering([]);
    await expect(createHostMonitor(createLogger(sink)).sync(scope, [{ outputId: "o1", language: "fr" }, { outputId: "o2", language: "de" }], join)).resolves.toBe(true);
    expect(rootOf(sent[0])).toBe(root);
    expect(sent[0].variables).toEqual({
      input: { ...scope, entries: [{ outputId: "o1", language: "fr", purposes: ["OVERLAY"] }, { outputId: "o2", language: "de", purposes: ["OVERLAY"] }] },
    });
  });

  it("answers errors a result carries without failing, and logs them", async () => {
    fakeClient(() => ({ data: null, errors: [{ message: "scope unknown" }] }));
    const monitor = createHostMonitor(createLogger(sink));
    await expect(monitor.heartbeat(scope, [])).resolves.toEqual({ success: false, status: "GRAPHQL_ERROR" });
    await expect(monitor.leave(scope)).resolves.toBe(false);
    expect(sink.texts[0]).toBe("#1 hostMonitor: graphql operation returned errors (message=scope unknown)");
  });

  it("answers the heartbeat's success and status", async () => {
    answering({ success: true, refreshedCount: 2, expectedCount: 2, status: "OK" });
    await expect(createHostMonitor(createLogger(sink)).heartbeat(scope, [])).resolves.toEqual({ success: true, status: "OK" });
  });
});

describe("subscribeContextDocumentProcessed", () => {
  function subscriptionClient() {
    const observers: SubscriptionObserver[] = [];
    const unsubscribe = vi.fn();
    setGraphqlClientFactory(() => ({
      graphql: () => ({ subscribe: (observer: SubscriptionObserver) => (observers.push(observer), { unsubscribe }) }),
    }));
    return { observers, unsubscribe };
  }

  it.each<[string, unknown, unknown[]]>([
    ["no payload", { data: {} }, [undefined, "Failed to process document"]],
    ["an error even with a context", { data: { onContextDocumentProcessed: { error: "Too large", context: { text: "x" } } } }, [undefined, "Too large"]],
    ["no context", { data: { onContextDocumentProcessed: { requestId: "r" } } }, [undefined, "Empty context returned"]],
    ["a bare payload", { onContextDocumentProcessed: { context: { text: "t", terms: null } } }, [{ context: { text: "t" }, contextCharCount: 0, wasReduced: false }]],
    ["a full payload", { data: { onContextDocumentProcessed: { context: { general: [{ key: "k", value: "v" }], terms: ["a"] }, contextCharCount: 12, wasReduced: true } } }, [{ context: { general: [{ key: "k", value: "v" }], terms: ["a"] }, contextCharCount: 12, wasReduced: true }]],
  ])("delivers %s", (_case, message, expected) => {
    const { observers, unsubscribe } = subscriptionClient();
    const next = vi.fn();
    const cancel = subscribeContextDocumentProcessed("r1", { next, error: vi.fn() });
    observers[0].next?.(message);
    expect(next.mock.calls[0]).toEqual(expected.length === 1 ? [expected[0]] : expected);
    cancel();
    expect(unsubscribe).toHaveBeenCalledOnce();
  });

  it("reports a missing handle and a failure that is no error through error", () => {
    setGraphqlClientFactory(() => ({ graphql: () => Promise.resolve({ data: {} }) }));
    const error = vi.fn();
    subscribeContextDocumentProcessed("r1", { next: vi.fn(), error })();
    expect(error).toHaveBeenCalledWith(new Error("GraphQL subscription is unavailable"));
    const { observers } = subscriptionClient();
    const later = vi.fn();
    subscribeContextDocumentProcessed("r1", { next: vi.fn(), error: later });
    observers[0].error?.("socket closed");
    expect(later).toHaveBeenCalledWith(new Error("socket closed"));
  });
});
