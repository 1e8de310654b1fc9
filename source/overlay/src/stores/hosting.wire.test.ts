// @vitest-environment node
// The hosting store and the setting edits through the real wrapper groups against the stand-in.
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { DEMO_SESSION_ID, DEMO_VENUE_ID, type StandIn } from "../../tests/service/index.mjs";
import { hostApi, sessionSettingsApi } from "../services/cloud/graphql/api";
import { pageTimers, type Timers } from "../services/timers";
import { signInFresh, standInForFile } from "../test-helpers/standInSession";
import { HostStore } from "./hostStore";
import { buildCreateSessionInput, defaultSessionDraft } from "./sessionDraft";
import { applySessionSettingEdit, buildContextEdit, installSessionSettingsDeps } from "./sessionSettings";

let standIn: StandIn;

standInForFile((started) => (standIn = started), { configure: true });
beforeEach(() => signInFresh(standIn));

const input = (sessionName: string) => {
  const built = buildCreateSessionInput({ ...defaultSessionDraft(), sessionName, inputLanguage: "en", sendStats: false }, { venueId: DEMO_VENUE_ID });
  if (!("input" in built)) throw new Error(built.error);
  return built.input;
};

const limitsAsked = () => standIn.control.requests({ operation: "GetMyHostedSessions" }).map((entry) => entry.variables?.limit);

describe("hosted-session paging at the stand-in", () => {
  it("asks for 20, 40 and 80 sessions and keeps each session once", async () => {
    for (let index = 0; index < 90; index += 1) await hostApi.createSession(input(`Session ${index}`));
    const store = new HostStore({ api: hostApi });
    await store.fetchMyHostedSessions(null, "ALL_TIME", 20);
    expect([store.hostedSessions.length, store.hostedSessionsHasMore]).toEqual([20, true]);
    await store.loadMoreHostedSessions();
    await store.loadMoreHostedSessions();
    expect(limitsAsked()).toEqual([20, 40, 80]);
    const ids = store.hostedSessions.map((row) => row.sessionId);
    expect([ids.length, new Set(ids).size, store.hostedSessionsHasMore]).toEqual([80, 80, true]);
    expect(store.hostedStatusCounts.created).toBe(91);
    expect(store.hostedSessions[0]).toMatchObject({ sessionName: "Session 89", venueId: DEMO_VENUE_ID, sessionStatus: "CREATED" });

    // Another filter starts over with its own first page.
    await store.fetchMyHostedSessions("ACTIVE", "THIS_WEEK", 20);
    expect([store.hostedSessions, store.hostedSessionsHasMore, limitsAsked().at(-1)]).toEqual([[], false, 20]);
  });

  it("a failed further page empties the list and forgets the query", async () => {
    for (let index = 0; index < 25; index += 1) await hostApi.createSession(input(`Session ${index}`));
    const store = new HostStore({ api: hostApi });
    await store.fetchMyHostedSessions(null, "ALL_TIME", 20);
    standIn.control.failNext({ operation: "GetMyHostedSessions", mode: "graphql-error" });
    await store.loadMoreHostedSessions();
    expect([store.hostedSessions, store.hostedSessionsQuery, store.hostedSessionsLastLimit]).toEqual([[], null, 0]);
    expect(store.error).not.toBe("");
    await store.loadMoreHostedSessions();
    expect(limitsAsked()).toEqual([20, 40]);
  });

  it("a venue fetch answered after a reset leaves the store empty", async () => {
    standIn.control.delayNext({ operation: "GetMyHostVenues", ms: 300 });
    const store = new HostStore({ api: hostApi });
    const fetching = store.fetchMyVenues();
    store.reset();
    await fetching;
    expect([store.venues, store.selectedVenue]).toEqual([[], null]);
    await store.fetchMyVenues();
    expect(store.selectedVenue?.venueId).toBe(DEMO_VENUE_ID);
  });

  it("starts and ends a session, lowering the venue's active count", async () => {
    const store = new HostStore({ api: hostApi, applySessionStart: () => {} });
    await store.fetchMyVenues();
    const created = await store.createSession(input("Evening"));
    expect(store.hostedSessions[0]).toMatchObject({ sessionId: created?.sessionId, sessionStatus: "CREATED" });
    const started = await store.startSession(created!.sessionId, "conn-1");
    expect(started).toMatchObject({ sessionId: created!.sessionId, sessionStatus: "ACTIVE", startedAt: expect.any(Number) });
    await store.fetchMyVenues();
    const activeBefore = store.venues[0].activeSessionsCount ?? 0;
    const ended = await store.endSession(created!.sessionId, "conn-1");
    expect(ended).toMatchObject({ sessionStatus: "TERMINATED", participantCount: 0, languagesUsed: [] });
    expect(store.createdSession?.sessionStatus).toBe("TERMINATED");
    expect(store.venues[0].activeSessionsCount).toBe(Math.max(0, activeBefore - 1));
  });
});

describe("context documents at the stand-in", () => {
  it("subscribes before sending, so the immediate result arrives", async () => {
    const store = new HostStore({ api: hostApi });
    const result = await store.processContextDocument(Buffer.from("Psalm 23").toString("base64"), "psalm.txt", "text/plain");
    expect(result).toEqual({ context: { general: [{ key: "document", value: "psalm.txt" }], text: "Psalm 23", terms: [], translationTerms: [] }, contextCharCount: 8, wasReduced: false });
    expect(store.contextProcessing).toBe(false);
  });

  it("passes on the service's error text", async () => {
    const store = new HostStore({ api: hostApi });
    expect(await store.processContextDocument(Buffer.from("  ").toString("base64"), "blank.txt", "text/plain")).toBeNull();
    expect(store.error).toBe("The document holds no text");
  });

  it("gives up at its time limit and ignores the result released later", async () => {
    standIn.control.withholdDocuments({ count: 1 });
    // The 90 s limit, shortened to 300 ms.
    const timers: Timers = { ...pageTimers, startOnce: (callback) => pageTimers.startOnce(callback, 300) };
    const store = new HostStore({ api: hostApi, timers });
    expect(await store.processContextDocument(Buffer.from("late").toString("base64"), "late.txt", "text/plain")).toBeNull();
    expect(store.error).toBe("Processing timed out. Please try with a smaller file.");
    expect(standIn.control.releaseDocuments()).toBe(1);
    await new Promise((resolve) => setTimeout(resolve, 200));
    expect([store.error, store.contextProcessing]).toEqual(["Processing timed out. Please try with a smaller file.", false]);
  });
});

describe("setting edits at the stand-in", () => {
  let recording: boolean;
  let audio: string[];

  beforeEach(() => {
    recording = false;
    audio = [];
    installSessionSettingsDeps({
      fetchSessionInfo: hostApi.fetchSessionInfo,
      ...sessionSettingsApi,
      getConnectionId: () => "conn-edit",
      wasRecording: () => recording,
      stopAudio: async (sessionId) => void audio.push(`stop ${sessionId}`),
      restartAudio: async (sessionId) => {
        audio.push(`restart ${sessionId}`);
        return true;
      },
    });
  });
  afterEach(() => installSessionSettingsDeps(null));

  const lastContextVariables = () => standIn.control.requests({ operation: "UpdateSessionContext" }).at(-1)?.variables;

  it.each([
    ["template", { sessionContextTemplateId: "t1" }, { sessionId: DEMO_SESSION_ID, sessionContextTemplateId: "t1", sessionContextDefaultId: null }],
    ["none", {}, { sessionId: DEMO_SESSION_ID, sessionContextName: null, sessionContextTemplateId: null, sessionContextDefaultId: null }],
    [
      "custom",
      { sessionContext: { text: "Psalms" } },
      { sessionId: DEMO_SESSION_ID, sessionContext: { text: "Psalms" }, sessionContextName: "Custom context", sessionContextTemplateId: null, sessionContextDefaultId: null },
    ],
  ] as const)("a %s context edit sends left-out fields as absent and the rest as given", async (mode, choice, variables) => {
    expect(await applySessionSettingEdit({ sessionId: DEMO_SESSION_ID }, buildContextEdit(mode, choice))).toEqual({ ok: true });
    expect(lastContextVariables()).toEqual(variables);
  });

  it("a template edit leaves the stored custom context as it was", async () => {
    await applySessionSettingEdit({ sessionId: DEMO_SESSION_ID }, buildContextEdit("custom", { sessionContext: { text: "Psalms" } }));
    await applySessionSettingEdit({ sessionId: DEMO_SESSION_ID }, buildContextEdit("template", { sessionContextTemplateId: "t1" }));
    expect(standIn.control.session({ sessionId: DEMO_SESSION_ID })).toMatchObject({ sessionContext: { text: "Psalms" }, sessionContextTemplateId: "t1", sessionContextName: "Custom context" });
  });

  it("a language edit while recording stops the audio, changes the language and restarts the audio", async () => {
    recording = true;
    expect(await applySessionSettingEdit({ sessionId: DEMO_SESSION_ID }, { kind: "language", inputLanguage: "es" })).toEqual({ ok: true });
    expect(audio).toEqual([`stop ${DEMO_SESSION_ID}`, `restart ${DEMO_SESSION_ID}`]);
    expect(standIn.control.requests({ operation: "UpdateHostSessionLanguage" })[0].variables).toEqual({ sessionId: DEMO_SESSION_ID, connectionId: "conn-edit", inputLanguage: "es" });
    expect(standIn.control.session({ sessionId: DEMO_SESSION_ID }).inputLanguage).toBe("es");
  });

  it("answers terminated after the session ended, with the audio left stopped", async () => {
    recording = true;
    standIn.control.terminateSession({ sessionId: DEMO_SESSION_ID });
    expect(await applySessionSettingEdit({ sessionId: DEMO_SESSION_ID }, { kind: "delay", endpointDelayMs: 2500 })).toEqual({ ok: false, reason: "terminated" });
    expect(audio).toEqual([`stop ${DEMO_SESSION_ID}`]);
  });

  it("a failing service call restarts the audio once and answers failed", async () => {
    recording = true;
    standIn.control.failNext({ operation: "UpdateSessionEndpointDelay", mode: "graphql-error" });
    expect(await applySessionSettingEdit({ sessionId: DEMO_SESSION_ID }, { kind: "delay", endpointDelayMs: 2500 })).toEqual({ ok: false, reason: "failed" });
    expect(audio).toEqual([`stop ${DEMO_SESSION_ID}`, `restart ${DEMO_SESSION_ID}`]);
  });
});
