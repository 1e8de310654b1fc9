import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { deferred } from "../test-helpers/deferred";
import {
  HostStore,
  mergeHostedSessions,
  type HostedSessionRow,
  type HostedSessionsAnswer,
  type HostStoreApi,
} from "./hostStore";
import { setCloudCallLimit } from "../services/cloud/cloudCallLimit";
import { hostApi, type ContextDocumentHandlers } from "../services/cloud/graphql/api";
import { setGraphqlClientFactory } from "../services/cloud/graphql/client";
import type { HostVenue } from "../services/cloud/graphql/types";

const row = (sessionId: string, sessionName = sessionId, sessionStatus = "CREATED", venueId = "v1"): HostedSessionRow => ({
  sessionId,
  sessionName,
  sessionStatus,
  venueId,
});

// Answers `limit` sessions s0..s(limit-1) out of `total`, the way the service pages.
function pagedSessions(total: number) {
  return vi.fn(async (_status: string | null, _timeFilter: string, limit: number): Promise<HostedSessionsAnswer> => ({
    sessions: Array.from({ length: Math.min(limit, total) }, (_, index) => row(`s${index}`)),
    hasMore: limit < total,
    statusCounts: { active: 1, created: total - 1, terminated: 0, paused: 0 },
  }));
}

function fakeApi(overrides: Partial<HostStoreApi> = {}): HostStoreApi {
  return {
    getMyHostVenues: vi.fn(async () => []),
    createSession: vi.fn(async (input) => ({ sessionId: "new", sessionName: String(input.sessionName), sessionStatus: "CREATED", venueId: "v1" })),
    getTranscribeLanguages: vi.fn(async () => []),
    startSession: vi.fn(async (sessionId) => ({ sessionId, sessionStatus: "ACTIVE", startedAt: 1234 })),
    exitSession: vi.fn(async () => true),
    endSession: vi.fn(async (sessionId) => ({ sessionId, sessionStatus: "TERMINATED", participantCount: 3, languagesUsed: ["es"] })),
    getMyHostedSessions: pagedSessions(100),
    updateVenueWifi: vi.fn(async (venueId, wifiNetworkName, wifiPassword) => ({ venueId, wifiNetworkName, wifiPassword })),
    ...overrides,
  };
}

const venue = (venueId: string, venueName?: string, activeSessionsCount?: number): HostVenue => ({ venueId, venueName, activeSessionsCount });

// A service failure carries GraphQL errors, not a message.
const serviceFailure = { errors: [{ message: "Unauthorized" }] };

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("mergeHostedSessions", () => {
  it("keeps each id at its first position with the values of its last row", () => {
    expect(mergeHostedSessions([row("a", "A1"), row("b")], [row("a", "A2"), row("c"), row("c", "C2")])).toEqual([row("a", "A2"), row("b"), row("c", "C2")]);
  });
});

describe("venues", () => {
  it.each([
    [[venue("1", "Zion"), venue("2"), venue("3", "abbey")], ["2", "3", "1"], null],
    [[venue("1", "Only")], ["1"], "1"],
  ])("sorts by name (absent as empty) and selects a sole venue", async (venues, order, selected) => {
    const store = new HostStore({ api: fakeApi({ getMyHostVenues: async () => [...venues, null] }) });
    const fetching = store.fetchMyVenues();
    expect(store.bootstrapLoading).toBe(true);
    await fetching;
    expect(store.venues.map((item) => item.venueId)).toEqual(order);
    expect(store.selectedVenue?.venueId ?? null).toBe(selected);
    expect(store.bootstrapLoading).toBe(false);
  });

  it.each([
    [new Error("Network down"), "Network down"],
    [serviceFailure, "Failed to fetch venues"],
    [new Error(""), "Failed to fetch venues"],
  ])("a failed fetch empties the list and keeps the failure's text", async (failure, text) => {
    const api = fakeApi({ getMyHostVenues: vi.fn(async () => [venue("1", "A")]) });
    const store = new HostStore({ api });
    await store.fetchMyVenues();
    expect(store.venuesAnswered).toBe(true);
    vi.mocked(api.getMyHostVenues).mockRejectedValueOnce(failure);
    await store.fetchMyVenues();
    expect([store.venues, store.selectedVenue, store.error, store.venuesAnswered]).toEqual([[], null, text, false]);
  });

  it("selects a venue by id, or none", async () => {
    const store = new HostStore({ api: fakeApi({ getMyHostVenues: async () => [venue("1", "A"), venue("2", "B")] }) });
    await store.fetchMyVenues();
    store.selectVenue("2");
    expect(store.selectedVenue?.venueId).toBe("2");
    store.selectVenue("9");
    expect(store.selectedVenue).toBeNull();
  });
});

describe("hosted-session paging", () => {
  it("asks for 20, 40 and 80 sessions and merges them without duplicates", async () => {
    const api = fakeApi();
    const store = new HostStore({ api });
    await store.fetchMyHostedSessions("ACTIVE", "THIS_WEEK", 20);
    await store.loadMoreHostedSessions();
    await store.loadMoreHostedSessions();
    expect(vi.mocked(api.getMyHostedSessions).mock.calls).toEqual([
      ["ACTIVE", "THIS_WEEK", 20],
      ["ACTIVE", "THIS_WEEK", 40],
      ["ACTIVE", "THIS_WEEK", 80],
    ]);
    expect(store.hostedSessions.map((item) => item.sessionId)).toEqual(Array.from({ length: 80 }, (_, index) => `s${index}`));
    expect([store.hostedSessionsLastLimit, store.hostedSessionsPageSize, store.hostedSessionsHasMore]).toEqual([80, 80, true]);
    expect(store.hostedStatusCounts).toEqual({ active: 1, created: 99, terminated: 0, paused: 0 });
  });

  it("a changed filter replaces the rows with the first page of the new query", async () => {
    const api = fakeApi();
    const store = new HostStore({ api });
    await store.fetchMyHostedSessions(null, "ALL_TIME", 20);
    await store.loadMoreHostedSessions();
    vi.mocked(api.getMyHostedSessions).mockResolvedValueOnce({ sessions: [row("t1"), row("t1", "dup")], hasMore: false });
    await store.fetchMyHostedSessions(null, "TODAY", 20);
    expect(store.hostedSessions).toEqual([row("t1", "dup")]);
    expect(store.hostedSessionsQuery).toEqual({ status: null, timeFilter: "TODAY" });
    // Counts stay as last reported when an answer has none.
    expect(store.hostedStatusCounts.created).toBe(99);
  });

  it("a failed further page empties the list and forgets the query", async () => {
    const api = fakeApi();
    const store = new HostStore({ api });
    await store.fetchMyHostedSessions("ACTIVE", "THIS_WEEK", 20);
    vi.mocked(api.getMyHostedSessions).mockRejectedValueOnce(serviceFailure);
    await store.loadMoreHostedSessions();
    expect([store.hostedSessions, store.hostedSessionsHasMore, store.hostedSessionsQuery, store.hostedSessionsPageSize, store.hostedSessionsLastLimit]).toEqual([
      [],
      false,
      null,
      20,
      0,
    ]);
    expect(store.error).toBe("Failed to fetch hosted sessions");
    await store.loadMoreHostedSessions();
    expect(api.getMyHostedSessions).toHaveBeenCalledTimes(2);
  });

  it("does not load more while a fetch runs or when nothing more is there", async () => {
    const slow = deferred<HostedSessionsAnswer>();
    const api = fakeApi({ getMyHostedSessions: vi.fn(() => slow.promise) });
    const store = new HostStore({ api });
    const first = store.fetchMyHostedSessions("ACTIVE", "TODAY", 20);
    await store.loadMoreHostedSessions();
    slow.resolve({ sessions: [row("a")], hasMore: false });
    await first;
    await store.loadMoreHostedSessions();
    expect(api.getMyHostedSessions).toHaveBeenCalledTimes(1);
  });

  it("overlapping fetches: the later listing wins, an overtaken answer changes nothing", async () => {
    const first = deferred<HostedSessionsAnswer>();
    const second = deferred<HostedSessionsAnswer>();
    const api = fakeApi({ getMyHostedSessions: vi.fn().mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise) });
    const store = new HostStore({ api });
    const a = store.fetchMyHostedSessions(null, "TODAY", 20);
    const b = store.fetchMyHostedSessions(null, "ALL_TIME", 20);
    second.resolve({ sessions: [row("b")], hasMore: false });
    await b;
    first.resolve({ sessions: [row("a")], hasMore: false });
    await a;
    expect([store.hostedSessions, store.hostedSessionsQuery, store.sessionsLoading]).toEqual([[row("b")], { status: null, timeFilter: "ALL_TIME" }, false]);
  });
});

describe("reset", () => {
  it("drops a venue fetch answered after it", async () => {
    const late = deferred<HostVenue[]>();
    const store = new HostStore({ api: fakeApi({ getMyHostVenues: () => late.promise }) });
    const fetching = store.fetchMyVenues();
    store.reset();
    late.resolve([venue("1", "Previous account")]);
    await fetching;
    expect([store.venues, store.selectedVenue, store.bootstrapLoading]).toEqual([[], null, false]);
  });

  it("a creation answered after it still answers its caller but changes nothing", async () => {
    const late = deferred<{ sessionId: string }>();
    const store = new HostStore({ api: fakeApi({ createSession: () => late.promise }) });
    const creating = store.createSession({ venueId: "v1", sessionName: "x", inputLanguage: "en", sendTranscription: false, sendSummary: false, sendStats: false, shareWifi: false });
    store.reset();
    late.resolve({ sessionId: "old" });
    expect(await creating).toEqual({ sessionId: "old" });
    expect([store.createdSession, store.hostedSessions, store.createSessionLoading]).toEqual([null, [], false]);
  });

  it("a failure after it sets no error", async () => {
    const late = deferred<never>();
    const store = new HostStore({ api: fakeApi({ getTranscribeLanguages: () => late.promise }) });
    const fetching = store.fetchTranscribeLanguages();
    store.reset();
    late.reject(new Error("late"));
    await fetching;
    expect(store.error).toBe("");
  });
});

describe("sessions", () => {
  const input = { venueId: "v1", sessionName: "Sunday", inputLanguage: "en", sendTranscription: false, sendSummary: false, sendStats: false, shareWifi: false };

  it("puts a created session at the top of the list", async () => {
    const store = new HostStore({ api: fakeApi() });
    await store.fetchMyHostedSessions(null, "ALL_TIME", 2);
    expect(await store.createSession(input)).toMatchObject({ sessionId: "new" });
    expect(store.hostedSessions.map((item) => item.sessionId)).toEqual(["new", "s0", "s1"]);
    expect(store.hostedSessions[0]).toEqual({ sessionId: "new", sessionName: "Sunday", sessionStatus: "CREATED", venueId: "v1" });
  });

  it("a failed creation clears the created session", async () => {
    const api = fakeApi();
    const store = new HostStore({ api });
    await store.createSession(input);
    vi.mocked(api.createSession).mockRejectedValueOnce(serviceFailure);
    expect(await store.createSession(input)).toBeNull();
    expect([store.createdSession, store.error]).toEqual([null, "Failed to create session"]);
  });

  it("a start copies the answered status and hands the start time to the live session store", async () => {
    const applySessionStart = vi.fn();
    const store = new HostStore({ api: fakeApi(), applySessionStart });
    await store.createSession(input);
    expect(await store.startSession("new", "c1")).toEqual({ sessionId: "new", sessionStatus: "ACTIVE", startedAt: 1234 });
    expect([store.createdSession?.sessionStatus, store.hostedSessions[0].sessionStatus]).toEqual(["ACTIVE", "ACTIVE"]);
    expect(applySessionStart).toHaveBeenCalledWith(1234, "new");
  });

  it.each([
    [2, 1],
    [0, 0],
    [undefined, 0],
  ])("ending lowers the venue's active count from %s to %s", async (count, lowered) => {
    const api = fakeApi({ getMyHostVenues: async () => [venue("v1", "Hall", count)] });
    const store = new HostStore({ api });
    await store.fetchMyVenues();
    await store.createSession(input);
    const ended = await store.endSession("new", "c1");
    expect(ended).toEqual({ sessionId: "new", sessionStatus: "TERMINATED", participantCount: 3, languagesUsed: ["es"] });
    expect([store.venues[0].activeSessionsCount, store.selectedVenue?.activeSessionsCount]).toEqual([lowered, lowered]);
    expect([store.createdSession?.sessionStatus, store.hostedSessions[0].sessionStatus]).toEqual(["TERMINATED", "TERMINATED"]);
  });

  it("finds the venue of an ended session from its row, else from the created session", async () => {
    const api = fakeApi({
      getMyHostVenues: async () => [venue("v1", "A", 1), venue("v2", "B", 1)],
      getMyHostedSessions: async () => ({ sessions: [row("listed", "L", "ACTIVE", "v2")], hasMore: false }),
    });
    const store = new HostStore({ api });
    await store.fetchMyVenues();
    await store.fetchMyHostedSessions(null, "ALL_TIME");
    await store.endSession("listed", "c1");
    await store.endSession("unknown", "c1");
    expect(store.venues.map((item) => item.activeSessionsCount)).toEqual([1, 0]);
  });

  it("answers false or null with the fallback texts when a call fails", async () => {
    const api = fakeApi({
      startSession: async () => Promise.reject(serviceFailure),
      exitSession: async () => Promise.reject(serviceFailure),
      endSession: async () => Promise.reject(new Error("Session not found")),
    });
    const store = new HostStore({ api });
    expect(await store.startSession("s", "c")).toBeNull();
    expect(store.error).toBe("Failed to start session");
    expect(await store.exitSession("s", "c")).toBe(false);
    expect(store.error).toBe("Failed to exit session");
    expect(await store.endSession("s", "c")).toBeNull();
    expect(store.error).toBe("Session not found");
  });

  it("reads a session the rows lack from the service and puts it first", async () => {
    const fetchSessionInfo = vi.fn(async (sessionId: string) =>
      sessionId === "away" ? { sessionId, sessionName: "Evening", sessionStatus: "ACTIVE", venue: { venueId: "v2", venueName: "Annex" } } : null,
    );
    const store = new HostStore({ api: fakeApi({ fetchSessionInfo }) });
    await store.fetchMyHostedSessions("CREATED", "TODAY", 1);
    expect(await store.lookUpSession("away")).toBe(true);
    expect(store.hostedSessions.map((item) => [item.sessionId, item.sessionStatus, item.venueId])).toEqual([
      ["away", "ACTIVE", "v2"],
      ["s0", "CREATED", "v1"],
    ]);
    expect([await store.lookUpSession("s0"), await store.lookUpSession("nowhere")]).toEqual([true, false]);
    expect(fetchSessionInfo.mock.calls.map(([sessionId]) => sessionId)).toEqual(["away", "nowhere"]);
    fetchSessionInfo.mockRejectedValueOnce(serviceFailure);
    expect(await store.lookUpSession("down")).toBe(false);
    expect(store.error).toBe("");
  });

  describe("a call without an answer within the time limit shows the network failure text", () => {
    beforeEach(() => {
      setCloudCallLimit(1000);
      setGraphqlClientFactory(() => ({ graphql: () => new Promise(() => {}), cancel: () => true }));
    });
    afterEach(() => {
      setCloudCallLimit();
      setGraphqlClientFactory();
    });

    it.each<[string, (store: HostStore) => Promise<unknown>]>([
      ["venues", (store) => store.fetchMyVenues()],
      ["hosted sessions", (store) => store.fetchMyHostedSessions(null, "all")],
      ["languages", (store) => store.fetchTranscribeLanguages()],
      ["creation", (store) => store.createSession({ venueId: "v1", sessionName: "Talk", inputLanguage: "en", sendTranscription: false, sendSummary: false, sendStats: false, shareWifi: false })],
      ["start", (store) => store.startSession("s", "c")],
      ["exit", (store) => store.exitSession("s", "c")],
      ["end", (store) => store.endSession("s", "c")],
      ["venue Wi-Fi", (store) => store.updateVenueWifi("v1", "Hall", "secret")],
      ["context templates", (store) => store.fetchContextTemplates("v1")],
    ])("%s", async (_case, step) => {
      const store = new HostStore({ api: hostApi });
      const done = step(store);
      await vi.advanceTimersByTimeAsync(1000);
      await done;
      expect(store.error).toBe("A network error has occurred.");
    });
  });

  it("runs on placeholder operations until the api is installed", async () => {
    const store = new HostStore();
    await store.fetchMyVenues();
    expect(store.error).toBe("GraphQL gateway not configured");
    await store.fetchContextTemplates("v1");
    expect([store.error, store.venueContextTemplates, store.defaultContextTemplates]).toEqual(["", [], []]);
    expect(await store.processContextDocument("AA==", "a.txt", "text/plain")).toBeNull();
    expect(store.error).toBe("Document processing is unavailable");
  });
});

describe("languages, Wi-Fi and templates", () => {
  it("sorts languages favourites first, then by name", async () => {
    const api = fakeApi({
      getTranscribeLanguages: async () => [
        { code: "de", name: "German" },
        { code: "es", name: "Spanish", isFavorite: true },
        null,
        { code: "ar", name: "Arabic" },
        { code: "en", name: "English", isFavorite: true },
      ],
    });
    const store = new HostStore({ api });
    await store.fetchTranscribeLanguages();
    expect(store.transcribeLanguages.map((language) => language.code)).toEqual(["en", "es", "ar", "de"]);
  });

  it("updates the venue Wi-Fi in the list and the selection, or says it is unavailable", async () => {
    const api = fakeApi({ getMyHostVenues: async () => [venue("v1", "Hall")] });
    const store = new HostStore({ api });
    await store.fetchMyVenues();
    expect(await store.updateVenueWifi("v1", "Net", "pw")).toEqual({ venueId: "v1", wifiNetworkName: "Net", wifiPassword: "pw" });
    expect([store.venues[0].wifiNetworkName, store.selectedVenue?.wifiPassword]).toEqual(["Net", "pw"]);
    store.setHostStoreApi({ ...api, updateVenueWifi: undefined });
    expect(await store.updateVenueWifi("v1", "x", "y")).toBeNull();
    expect(store.error).toBe("Venue Wi-Fi update is unavailable");
  });

  it("loads both template lists together; a failure empties both", async () => {
    const api = fakeApi({
      getVenueContextTemplates: vi.fn(async () => [{ contextId: "t1", name: "Venue" }, null]),
      getDefaultContextTemplates: vi.fn(async () => [{ contextId: "d1", name: "Default" }]),
    });
    const store = new HostStore({ api });
    await store.fetchContextTemplates("v1");
    expect([store.venueContextTemplates.length, store.defaultContextTemplates.length]).toEqual([1, 1]);
    vi.mocked(api.getDefaultContextTemplates!).mockRejectedValueOnce(serviceFailure);
    await store.fetchContextTemplates("v1");
    expect([store.venueContextTemplates, store.defaultContextTemplates, store.error]).toEqual([[], [], "Failed to fetch context templates"]);
  });
});

describe("processContextDocument", () => {
  function documentApi() {
    const order: string[] = [];
    let handlers: ContextDocumentHandlers | undefined;
    const cancel = vi.fn();
    const api = fakeApi({
      subscribeContextDocumentProcessed: vi.fn((requestId: string, given: ContextDocumentHandlers) => {
        order.push(`subscribe ${requestId}`);
        handlers = given;
        return cancel;
      }),
      processContextDocument: vi.fn(async (input) => {
        order.push(`send ${input.requestId}`);
        return true;
      }),
    });
    return { api, order, cancel, deliver: () => handlers! };
  }

  // The service acknowledges every subscription at once.
  const acknowledged = () => ({ ready: Promise.resolve(), stop: () => {} });
  const documentStore = (api: HostStoreApi, ports: Partial<ConstructorParameters<typeof HostStore>[0]> = {}) =>
    new HostStore({ api, watchDocumentSubscription: acknowledged, ...ports });

  it("subscribes before sending and answers the normalized result", async () => {
    const { api, order, cancel, deliver } = documentApi();
    const store = documentStore(api, { newId: () => "req-1" });
    const processing = store.processContextDocument("QUJD", "notes.pdf", "application/pdf");
    expect(store.contextProcessing).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(order).toEqual(["subscribe req-1", "send req-1"]);
    expect(api.processContextDocument).toHaveBeenCalledWith({ requestId: "req-1", documentBase64: "QUJD", documentName: "notes.pdf", contentType: "application/pdf" });
    deliver().next({ context: { terms: ["", "Amen"], general: [{ key: "topic", value: "" }] }, contextCharCount: 12, wasReduced: true });
    expect(await processing).toEqual({ context: { terms: ["Amen"], general: [] }, contextCharCount: 12, wasReduced: true });
    expect([store.contextProcessing, cancel.mock.calls.length]).toEqual([false, 1]);
  });

  it("sends only once the service has started the subscription", async () => {
    const { api, order, deliver } = documentApi();
    let started = () => {};
    const stopped = vi.fn();
    const watch = vi.fn(() => ({ ready: new Promise<void>((resolve) => (started = resolve)), stop: stopped }));
    const store = documentStore(api, { newId: () => "req-2", watchDocumentSubscription: watch });
    const processing = store.processContextDocument("QUJD", "a.pdf", "application/pdf");
    expect(watch).toHaveBeenCalledWith("req-2");
    await vi.advanceTimersByTimeAsync(0);
    expect(order).toEqual(["subscribe req-2"]);
    started();
    await vi.advanceTimersByTimeAsync(0);
    expect(order).toEqual(["subscribe req-2", "send req-2"]);
    deliver().next({ context: {}, contextCharCount: 0, wasReduced: false });
    await processing;
    expect(stopped).toHaveBeenCalled();
  });

  it("times out after 90000 ms and ignores a later answer", async () => {
    const { api, cancel, deliver } = documentApi();
    const store = documentStore(api);
    let result: unknown = "pending";
    void store.processContextDocument("QUJD", "big.pdf", "application/pdf").then((value) => (result = value));
    await vi.advanceTimersByTimeAsync(89999);
    expect(result).toBe("pending");
    await vi.advanceTimersByTimeAsync(1);
    expect([result, store.error, store.contextProcessing]).toEqual([null, "Processing timed out. Please try with a smaller file.", false]);
    deliver().next({ context: { text: "late" }, contextCharCount: 4, wasReduced: false });
    deliver().error(new Error("late"));
    expect([store.error, cancel.mock.calls.length]).toEqual(["Processing timed out. Please try with a smaller file.", 1]);
  });

  it.each<[string, (handlers: ContextDocumentHandlers) => void, string]>([
    ["a delivered error text", (handlers) => handlers.next(undefined, "Unsupported file"), "Unsupported file"],
    ["a delivery without result or text", (handlers) => handlers.next(undefined), "Failed to process document"],
    ["a failing channel", (handlers) => handlers.error(new Error("socket closed")), "Connection error during processing"],
  ])("%s finishes with null", async (_, deliverTo, text) => {
    const { api, deliver } = documentApi();
    const store = documentStore(api);
    const processing = store.processContextDocument("QUJD", "a.pdf", "application/pdf");
    deliverTo(deliver());
    expect(await processing).toBeNull();
    expect([store.error, store.contextProcessing]).toEqual([text, false]);
    await vi.advanceTimersByTimeAsync(90000);
    expect(store.error).toBe(text);
  });

  it("a failed send finishes with its message, or the fallback", async () => {
    const { api } = documentApi();
    vi.mocked(api.processContextDocument!).mockRejectedValueOnce(new Error("GraphQL returned no data")).mockRejectedValueOnce(serviceFailure);
    const store = documentStore(api);
    expect(await store.processContextDocument("QUJD", "a.pdf", "application/pdf")).toBeNull();
    expect(store.error).toBe("GraphQL returned no data");
    expect(await store.processContextDocument("QUJD", "a.pdf", "application/pdf")).toBeNull();
    expect(store.error).toBe("Failed to process document");
  });

  it("a channel that fails while subscribing sends nothing", async () => {
    const { api } = documentApi();
    const cancel = vi.fn();
    api.subscribeContextDocumentProcessed = vi.fn((_, handlers: ContextDocumentHandlers) => {
      handlers.error(new Error("GraphQL subscription is unavailable"));
      return cancel;
    });
    const store = documentStore(api);
    expect(await store.processContextDocument("QUJD", "a.pdf", "application/pdf")).toBeNull();
    expect(api.processContextDocument).not.toHaveBeenCalled();
    expect(cancel).toHaveBeenCalledTimes(1);
    expect(store.error).toBe("Connection error during processing");
  });
});
