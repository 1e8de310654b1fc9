// @vitest-environment node
// The stand-in's hosting model over the wire: paging, heartbeats and the takeover exchange,
// viewers, host monitors, documents, workers, and the controls that bend them.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { DEMO_SESSION_ID, DEMO_VENUE_ID, startStandIn } from "./index.mjs";
import { until } from "../support/until.mjs";
import { signInClient } from "./testClient.mjs";

let standIn;
let host;

const CREATE = "mutation CreateHostSession($input: CreateHostSessionInput!) { createHostSession(input: $input) { sessionId sessionStatus } }";
const SESSIONS = "query GetMyHostedSessions($status: String, $timeFilter: String, $limit: Int) { getMyHostedSessions(status: $status, timeFilter: $timeFilter, limit: $limit) { totalCount sessions { sessionId } hasMore statusCounts { active created terminated paused } } }";
const START = "mutation StartHostSession($sessionId: String!, $connectionId: String!) { startHostSession(sessionId: $sessionId, connectionId: $connectionId) { sessionStatus startedAt } }";
const END = "mutation EndHostSession($sessionId: String!, $connectionId: String!) { endHostSession(sessionId: $sessionId, connectionId: $connectionId) { sessionStatus } }";
const BEAT = "mutation Heartbeat($input: HeartbeatInput!) { heartbeat(input: $input) { success serverReceivedAt serverRespondedAt status } }";
const CONNECTION = "query GetMyHostConnection($sessionId: String!) { getMyHostConnection(sessionId: $sessionId) { isOwner hostConnectionId hostLastActiveAt } }";
const REQUEST = "mutation RequestHostForceDisconnect($sessionId: String!, $connectionId: String!) { requestHostForceDisconnect(sessionId: $sessionId, connectionId: $connectionId) { success waitSeconds } }";
const CONFIRM = "mutation ConfirmHostDisconnect($sessionId: String!, $requestingConnectionId: String!) { confirmHostDisconnect(sessionId: $sessionId, requestingConnectionId: $requestingConnectionId) }";
const CLAIM = "mutation ClaimHostSession($sessionId: String!, $connectionId: String!) { claimHostSession(sessionId: $sessionId, connectionId: $connectionId) { success sessionId } }";
const FORCE = "subscription OnHostForceDisconnect($sessionId: String!) { onHostForceDisconnect(sessionId: $sessionId) { type targetConnectionId requestingConnectionId } }";
const STATUS = "subscription OnSessionStatusUpdate($sessionId: String!) { onSessionStatusUpdate(sessionId: $sessionId) { type hostConnectionStatus sessionStatus } }";
const USERS = "subscription OnSessionUsersUpdate($sessionId: String!) { onSessionUsersUpdate(sessionId: $sessionId) { sessionId user { cognitoUsername connectionStatus selectedLanguage } } }";
const JOIN = "mutation JoinViewerSession($input: JoinViewerSessionInput!) { joinViewerSession(input: $input) { connectionStatus } }";
const LEAVE = "mutation LeaveViewerSession($sessionId: String!, $connectionId: String!) { leaveViewerSession(sessionId: $sessionId, connectionId: $connectionId) }";
const MONITOR_JOIN = "mutation JoinHostMonitor($input: HostMonitorSetInput!) { joinHostMonitor(input: $input) { outputId connectionStatus } }";
const MONITOR_BEAT = "mutation HostMonitorHeartbeat($input: HostMonitorSetInput!) { hostMonitorHeartbeat(input: $input) { success refreshedCount expectedCount status } }";
const CONTEXT = "mutation UpdateSessionContext($sessionId: String!, $sessionContext: SonioxContextInput, $sessionContextName: String, $sessionContextTemplateId: String, $sessionContextDefaultId: String) { updateSessionContext(sessionId: $sessionId, sessionContext: $sessionContext, sessionContextName: $sessionContextName, sessionContextTemplateId: $sessionContextTemplateId, sessionContextDefaultId: $sessionContextDefaultId) }";
const DOCUMENT = "mutation ProcessContextDocument($input: ProcessContextDocumentInput!) { processContextDocument(input: $input) }";
const DOCUMENT_DONE = "subscription OnContextDocumentProcessed($requestId: String!) { onContextDocumentProcessed(requestId: $requestId) { requestId context { text } contextCharCount error } }";
const ECS = "query GetEcsServiceStatus { getEcsServiceStatus { desiredCount runningCount pendingCount } }";
const SCALE = "mutation RequestEcsScaleUp($input: RequestEcsScaleUpInput!) { requestEcsScaleUp(input: $input) { desiredCount runningCount pendingCount lastAction } }";

const beat = (client, connectionId, userType = "HOST", sessionId = DEMO_SESSION_ID) => client.gql(BEAT, { input: { sessionId, connectionId, userType } });
const scope = { sessionId: DEMO_SESSION_ID, instanceId: "i1", monitorSetId: "m1", connectionId: "A" };
const monitorInput = { ...scope, entries: [{ outputId: "o1", language: "es", purposes: ["OVERLAY"] }] };

beforeAll(async () => {
  standIn = await startStandIn();
});
afterAll(() => standIn.close());
beforeEach(async () => {
  standIn.control.reset();
  host = await signInClient(standIn, "host@demo.test", "demo-pass-1");
});

describe("hosted sessions", () => {
  it("pages by limit, newest first, with counts over every status", async () => {
    const created = [];
    for (let i = 0; i < 44; i += 1) {
      created.push((await host.gql(CREATE, { input: { venueId: DEMO_VENUE_ID, sessionName: `S${i}`, inputLanguage: "en" } })).sessionId);
    }
    await host.gql(START, { sessionId: created[0], connectionId: "A" });
    for (const [limit, length, hasMore] of [[20, 20, true], [40, 40, true], [80, 45, false]]) {
      const page = await host.gql(SESSIONS, { limit });
      expect([limit, page.sessions.length, page.hasMore, page.totalCount]).toEqual([limit, length, hasMore, 45]);
    }
    const page = await host.gql(SESSIONS, { limit: 80 });
    expect(page.sessions[0].sessionId).toBe(created.at(-1));
    expect(page.statusCounts).toEqual({ active: 1, created: 44, terminated: 0, paused: 0 });
    expect((await host.gql(SESSIONS, { status: "ACTIVE", limit: 20 })).sessions).toEqual([{ sessionId: created[0] }]);
  });
});

describe("host ownership", () => {
  it("keeps hostLastActiveAt from the last heartbeat, runs the takeover exchange and refuses the displaced connection", async () => {
    const force = host.subscribe(FORCE, { sessionId: DEMO_SESSION_ID });
    const status = host.subscribe(STATUS, { sessionId: DEMO_SESSION_ID });
    await Promise.all([force.started, status.started]);
    await host.gql(START, { sessionId: DEMO_SESSION_ID, connectionId: "A" });
    const before = (await host.gql(CONNECTION, { sessionId: DEMO_SESSION_ID })).hostLastActiveAt;
    await new Promise((resolve) => setTimeout(resolve, 20));
    const answer = await beat(host, "A");
    expect(answer).toMatchObject({ success: true, status: "OK" });
    const connection = await host.gql(CONNECTION, { sessionId: DEMO_SESSION_ID });
    expect(connection).toMatchObject({ isOwner: true, hostConnectionId: "A" });
    expect(connection.hostLastActiveAt).toBeGreaterThan(before);
    expect(connection.hostLastActiveAt).toBeGreaterThanOrEqual(answer.serverReceivedAt);

    standIn.control.setWaitSeconds({ seconds: 7 });
    expect(await host.gql(REQUEST, { sessionId: DEMO_SESSION_ID, connectionId: "B" })).toEqual({ success: true, waitSeconds: 7 });
    await host.gql(CONFIRM, { sessionId: DEMO_SESSION_ID, requestingConnectionId: "B" });
    await host.gql(CLAIM, { sessionId: DEMO_SESSION_ID, connectionId: "B" });
    await until(() => force.events.length === 2, "two force-disconnect events", 5000);
    expect(force.events).toEqual([
      { type: "DISCONNECT_REQUEST", targetConnectionId: "A", requestingConnectionId: "B" },
      { type: "DISCONNECT_CONFIRMED", targetConnectionId: "B", requestingConnectionId: "B" },
    ]);
    expect(await beat(host, "A")).toMatchObject({ success: false, status: "CONNECTION_REPLACED" });
    expect(await beat(host, "B")).toMatchObject({ success: true });

    await host.gql(END, { sessionId: DEMO_SESSION_ID, connectionId: "B" });
    expect(await beat(host, "B")).toMatchObject({ success: false, status: "SESSION_TERMINATED" });
    await until(() => status.events.some((event) => event.type === "SESSION_TERMINATED"), "the termination event", 5000);
    expect(status.events.map((event) => event.type)).toEqual(["HOST_ONLINE", "HOST_OFFLINE", "HOST_ONLINE", "SESSION_TERMINATED"]);
    force.close();
    status.close();
  });

  it("takes hosting over by control: asks the holder, claims on its confirmation, or after the wait when it stays silent", async () => {
    const force = host.subscribe(FORCE, { sessionId: DEMO_SESSION_ID });
    await force.started;
    await host.gql(START, { sessionId: DEMO_SESSION_ID, connectionId: "A" });
    expect(standIn.control.takeOverHosting({ sessionId: DEMO_SESSION_ID, connectionId: "B" })).toEqual({ connectionId: "B", holder: "A", claimed: false });
    await until(() => force.events.length === 1, "the disconnect request", 5000);
    expect(force.events[0]).toEqual({ type: "DISCONNECT_REQUEST", targetConnectionId: "A", requestingConnectionId: "B" });
    expect(standIn.control.session({ sessionId: DEMO_SESSION_ID }).hostConnectionId).toBe("A");
    await host.gql(CONFIRM, { sessionId: DEMO_SESSION_ID, requestingConnectionId: "B" });
    expect(standIn.control.session({ sessionId: DEMO_SESSION_ID })).toMatchObject({ hostConnectionId: "B", hostConnectionStatus: "ONLINE" });
    expect(await beat(host, "A")).toMatchObject({ success: false, status: "CONNECTION_REPLACED" });

    // A holder that never confirms loses the session after the wait and its grace.
    standIn.control.setWaitSeconds({ seconds: 0 });
    const taken = standIn.control.takeOverHosting({ sessionId: DEMO_SESSION_ID });
    expect(taken).toMatchObject({ holder: "B", claimed: false });
    await until(() => standIn.control.session({ sessionId: DEMO_SESSION_ID }).hostConnectionId === taken.connectionId, "the claim after the wait", 4000);
    // An ended session cannot be taken over; an empty id is bad input.
    standIn.control.terminateSession({ sessionId: DEMO_SESSION_ID });
    expect(() => standIn.control.takeOverHosting({ sessionId: DEMO_SESSION_ID })).toThrow(/ended/);
    expect(() => standIn.control.takeOverHosting({ sessionId: DEMO_SESSION_ID, connectionId: "" })).toThrow(/connectionId/);
    force.close();
  });

  it("refuses the next heartbeat with the status the control gives, once, and delays the next answer", async () => {
    await host.gql(START, { sessionId: DEMO_SESSION_ID, connectionId: "A" });
    standIn.control.refuseNextHeartbeat({ status: "MAINTENANCE" });
    expect(await beat(host, "A")).toMatchObject({ success: false, status: "MAINTENANCE" });
    expect(await beat(host, "A")).toMatchObject({ success: true });
    standIn.control.delayNext({ operation: "Heartbeat", ms: 300 });
    const started = Date.now();
    const delayed = beat(host, "A");
    await until(() => standIn.control.delayedCalls().join() === "Heartbeat", "the delayed heartbeat", 5000);
    await delayed;
    expect(Date.now() - started).toBeGreaterThanOrEqual(290);
    expect(standIn.control.delayedCalls()).toEqual([]);
    expect(() => standIn.control.refuseNextHeartbeat({ status: "" })).toThrow(/status/);
  });

  it("holds the next call without an answer until the client gives up; the call after it is answered", async () => {
    await host.gql(START, { sessionId: DEMO_SESSION_ID, connectionId: "A" });
    standIn.control.holdNext({ operation: "Heartbeat" });
    const held = fetch(standIn.urls.graphql, {
      method: "POST",
      headers: { "content-type": "application/json", authorization: host.tokens.AccessToken },
      body: JSON.stringify({ query: BEAT, variables: { input: { sessionId: DEMO_SESSION_ID, connectionId: "A", userType: "HOST" } } }),
      signal: AbortSignal.timeout(1500),
    });
    await expect(held).rejects.toThrow(/abort|timeout/i);
    expect(await beat(host, "A")).toMatchObject({ success: true });
    expect(standIn.control.requests({ operation: "Heartbeat" }).map((entry) => entry.status)).toEqual(["held", "ok"]);
    expect(() => standIn.control.holdNext({})).toThrow(/operation/);
  });
});

describe("viewers and host monitors", () => {
  it("joins and leaves a viewer with user events; the viewer's heartbeat is refused after it left", async () => {
    standIn.control.createAccount({ email: "viewer@demo.test", password: "viewer-pass" });
    const client = await signInClient(standIn, "viewer@demo.test", "viewer-pass");
    const users = host.subscribe(USERS, { sessionId: DEMO_SESSION_ID });
    await users.started;
    expect(await client.gql(JOIN, { input: { sessionId: DEMO_SESSION_ID, connectionId: "V1", selectedLanguage: "es" } })).toEqual({ connectionStatus: "ACTIVE" });
    expect(await beat(client, "V1", "VIEWER")).toMatchObject({ success: true });
    expect(await client.gql(LEAVE, { sessionId: DEMO_SESSION_ID, connectionId: "V1" })).toBe(true);
    expect(await beat(client, "V1", "VIEWER")).toMatchObject({ success: false, status: "NOT_CONNECTED" });
    await until(() => users.events.length === 2, "join and leave events", 5000);
    expect(users.events.map((event) => [event.user.connectionStatus, event.user.selectedLanguage])).toEqual([["ACTIVE", "es"], ["DISCONNECTED", null]]);
    users.close();
  });

  it("answers monitor heartbeats until the session ends, and refuses the next one on request", async () => {
    expect(await host.gql(MONITOR_JOIN, { input: monitorInput })).toEqual([{ outputId: "o1", connectionStatus: "ACTIVE" }]);
    expect(await host.gql(MONITOR_BEAT, { input: monitorInput })).toEqual({ success: true, refreshedCount: 1, expectedCount: 1, status: "OK" });
    standIn.control.refuseNextHostMonitorHeartbeat({ status: "MONITOR_LIMIT" });
    expect(await host.gql(MONITOR_BEAT, { input: monitorInput })).toMatchObject({ success: false, status: "MONITOR_LIMIT" });
    expect(await host.gql(MONITOR_BEAT, { input: { ...monitorInput, monitorSetId: "other" } })).toMatchObject({ success: false, status: "NOT_JOINED" });
    standIn.control.terminateSession({ sessionId: DEMO_SESSION_ID });
    expect(await host.gql(MONITOR_BEAT, { input: monitorInput })).toMatchObject({ success: false, status: "SESSION_TERMINATED" });
  });
});

describe("session settings, documents and workers", () => {
  it("keeps Wi-Fi passwords out of the request log", async () => {
    const WIFI = "mutation UpdateSessionWifi($input: UpdateSessionWifiInput!) { updateSessionWifi(input: $input) }";
    await host.gql(WIFI, { input: { sessionId: DEMO_SESSION_ID, wifiNetworkName: "Hall", wifiPassword: "hall-secret-9", shareWifi: true } });
    expect(standIn.control.session({ sessionId: DEMO_SESSION_ID })).toMatchObject({ wifiNetworkName: "Hall", wifiPassword: "hall-secret-9" });
    const [entry] = standIn.control.requests({ operation: "UpdateSessionWifi" });
    expect(entry.variables).toEqual({ input: { sessionId: DEMO_SESSION_ID, wifiNetworkName: "Hall", wifiPassword: "[redacted]", shareWifi: true } });
    expect(JSON.stringify(standIn.control.requests({}))).not.toContain("hall-secret-9");
  });

  it("keeps context fields left out and clears those sent as null", async () => {
    const context = { text: "About the talk", terms: ["Gospel"] };
    await host.gql(CONTEXT, { sessionId: DEMO_SESSION_ID, sessionContext: context, sessionContextName: "Talk", sessionContextTemplateId: "t1" });
    await host.gql(CONTEXT, { sessionId: DEMO_SESSION_ID, sessionContextTemplateId: null });
    expect(standIn.control.session({ sessionId: DEMO_SESSION_ID })).toMatchObject({ sessionContext: context, sessionContextName: "Talk", sessionContextTemplateId: null });
  });

  it("publishes a document result after the answer, or holds it back until released", async () => {
    const input = (requestId) => ({ requestId, documentBase64: Buffer.from("Terms of the day").toString("base64"), documentName: "a.txt", contentType: "text/plain" });
    const first = host.subscribe(DOCUMENT_DONE, { requestId: "r1" });
    await first.started;
    expect(await host.gql(DOCUMENT, { input: input("r1") })).toBe(true);
    await until(() => first.events.length === 1, "the document result", 5000);
    expect(first.events[0]).toEqual({ requestId: "r1", context: { text: "Terms of the day" }, contextCharCount: 16, error: null });

    standIn.control.withholdDocuments({ count: 1 });
    const second = host.subscribe(DOCUMENT_DONE, { requestId: "r2" });
    await second.started;
    await host.gql(DOCUMENT, { input: input("r2") });
    await new Promise((resolve) => setTimeout(resolve, 200));
    expect(second.events).toEqual([]);
    expect(standIn.control.releaseDocuments({})).toBe(1);
    await until(() => second.events.length === 1, "the released result", 5000);
    first.close();
    second.close();
  });

  it("starts a worker some time after a scale-up", async () => {
    standIn.control.setWorkers({ startMs: 150 });
    expect(await host.gql(ECS)).toEqual({ desiredCount: 0, runningCount: 0, pendingCount: 0 });
    expect(await host.gql(SCALE, { input: { reason: "host_audio_start" } })).toEqual({ desiredCount: 1, runningCount: 0, pendingCount: 1, lastAction: "SCALE_UP" });
    await new Promise((resolve) => setTimeout(resolve, 250));
    expect(await host.gql(ECS)).toEqual({ desiredCount: 1, runningCount: 1, pendingCount: 0 });
  });
});
