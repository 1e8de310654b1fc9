// @vitest-environment node
// What the stand-in refuses or sends unasked, as the service does: rotated refresh tokens, the
// refresh flow the app client does not allow, duplicate subscription ids, the acks' timeout and
// events that carry only what their publishing mutation selected.
import { WebSocket } from "ws";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { DEMO_SESSION_ID, startStandIn } from "./index.mjs";
import { until } from "../support/until.mjs";
import { signInClient } from "./testClient.mjs";

let standIn;
let region;

const STATUS_ALL = `subscription OnSessionStatusUpdate($sessionId: String!) { onSessionStatusUpdate(sessionId: $sessionId) {
  sessionId type hostConnectionStatus sessionStatus audioStreamActive inputLanguage inputLanguageName hostLatencyMs expectedStartAt expectedEndAt timestamp } }`;
const USERS_ALL = `subscription OnSessionUsersUpdate($sessionId: String!) { onSessionUsersUpdate(sessionId: $sessionId) { sessionId user {
  cognitoUsername name selectedLanguage selectedLanguageName selectedLanguageFlag selectedVoice connectionStatus connectedAt lastActiveAt latencyMs isHost } } }`;
const LATENCY = "mutation ReportLatency($input: ReportLatencyInput!) { reportLatency(input: $input) }";
const JOIN = "mutation JoinViewerSession($input: JoinViewerSessionInput!) { joinViewerSession(input: $input) { connectionStatus } }";
const LEAVE = "mutation LeaveViewerSession($sessionId: String!, $connectionId: String!) { leaveViewerSession(sessionId: $sessionId, connectionId: $connectionId) }";

beforeAll(async () => {
  standIn = await startStandIn();
  region = standIn.regions.regions[standIn.regions.primary];
});
afterAll(() => standIn.close());
beforeEach(() => standIn.control.reset());

async function cognito(target, body) {
  const response = await fetch(region.cognitoEndpoint, {
    method: "POST",
    headers: { "content-type": "application/x-amz-json-1.1", "x-amz-target": `AWSCognitoIdentityProviderService.${target}` },
    body: JSON.stringify({ ClientId: region.cognitoClientId, ...body }),
  });
  return { status: response.status, body: await response.json() };
}
const refreshWith = (token) => cognito("GetTokensFromRefreshToken", { RefreshToken: token });

// A real-time socket past its connection_ack, whose messages a test reads and sends by hand.
async function realtimeSocket(accessToken) {
  const host = new URL(region.graphqlUrl).host;
  const header = Buffer.from(JSON.stringify({ Authorization: accessToken, host })).toString("base64url");
  const socket = new WebSocket(`${region.graphqlUrl.replace("https:", "wss:")}/realtime`, ["graphql-ws", `header-${header}`]);
  const messages = [];
  socket.on("message", (raw) => messages.push(JSON.parse(String(raw))));
  await new Promise((resolve, reject) => {
    socket.once("open", resolve);
    socket.once("error", reject);
  });
  socket.send(JSON.stringify({ type: "connection_init" }));
  await until(() => messages.some((m) => m.type === "connection_ack"), "connection_ack");
  const start = (id, query, variables) =>
    socket.send(JSON.stringify({ id, type: "start", payload: { data: JSON.stringify({ query, variables }), extensions: { authorization: { Authorization: accessToken, host } } } }));
  const of = (id, type) => messages.filter((m) => m.id === id && m.type === type);
  return { messages, start, of, close: () => socket.close() };
}

describe("refresh tokens", () => {
  it("rotates the refresh token; the old one works for the grace only, the new one for the rest of its life", async () => {
    const client = await signInClient(standIn, "host@demo.test", "demo-pass-1");
    const first = client.tokens.RefreshToken;
    const rotated = await refreshWith(first);
    expect(rotated.status).toBe(200);
    const second = rotated.body.AuthenticationResult.RefreshToken;
    expect(second).toEqual(expect.any(String));
    expect(second).not.toBe(first);
    // Within the grace a retry with the old token still succeeds.
    expect((await refreshWith(first)).status).toBe(200);

    standIn.control.setRefreshGrace({ seconds: 0 });
    expect(await refreshWith(first)).toEqual({
      status: 400,
      body: { __type: "RefreshTokenReuseException", message: "Refresh token has been invalidated by rotation." },
    });
    const third = await refreshWith(second);
    expect(third.status).toBe(200);
    expect(third.body.AuthenticationResult.RefreshToken).not.toBe(second);
    expect((await refreshWith(second)).body.__type).toBe("RefreshTokenReuseException");
  });

  it("refuses the REFRESH_TOKEN_AUTH flow of the app client", async () => {
    const client = await signInClient(standIn, "host@demo.test", "demo-pass-1");
    for (const flow of ["REFRESH_TOKEN_AUTH", "REFRESH_TOKEN"]) {
      expect(await cognito("InitiateAuth", { AuthFlow: flow, AuthParameters: { REFRESH_TOKEN: client.tokens.RefreshToken } })).toEqual({
        status: 400,
        body: { __type: "InvalidParameterException", message: "Auth flow not enabled for this client" },
      });
    }
  });
});

describe("real-time socket", () => {
  it("names its connection timeout in both acks and refuses a second start of a running id", async () => {
    const client = await signInClient(standIn, "host@demo.test", "demo-pass-1");
    const socket = await realtimeSocket(client.tokens.AccessToken);
    try {
      expect(socket.messages.find((m) => m.type === "connection_ack")).toEqual({ type: "connection_ack", payload: { connectionTimeoutMs: 300000 } });
      socket.start("s1", STATUS_ALL, { sessionId: DEMO_SESSION_ID });
      await until(() => socket.of("s1", "start_ack").length === 1, "start_ack");
      expect(socket.of("s1", "start_ack")[0]).toEqual({ type: "start_ack", id: "s1", payload: { connectionTimeoutMs: 300000 } });

      socket.start("s1", STATUS_ALL, { sessionId: DEMO_SESSION_ID });
      await until(() => socket.of("s1", "error").length === 1, "the duplicate's error");
      expect(socket.of("s1", "error")[0].payload).toEqual({
        errors: [{ errorType: "DuplicatedOperationError", message: "Duplicated operation with id s1" }],
      });
      // The running subscription stays and delivers once.
      standIn.control.pushStatus({ sessionId: DEMO_SESSION_ID, type: "WIFI_UPDATE" });
      await until(() => socket.of("s1", "data").length === 1, "the event");
      await new Promise((resolve) => setTimeout(resolve, 100));
      expect(socket.of("s1", "data")).toHaveLength(1);
      expect(socket.of("s1", "start_ack")).toHaveLength(1);
    } finally {
      socket.close();
    }
  });

  // An application killed in the middle of a start must not leave the stand-in's process running:
  // a subscription's token-expiry timer lasts as long as its token.
  it("starts no timer for a subscription whose socket closed while its start was delayed", async () => {
    const client = await signInClient(standIn, "host@demo.test", "demo-pass-1");
    const socket = await realtimeSocket(client.tokens.AccessToken);
    // Long enough for the close to reach the stand-in before the delayed start goes on, however
    // busy the machine.
    standIn.control.delayNext({ operation: "OnSessionStatusUpdate", ms: 1500 });
    socket.start("s1", STATUS_ALL, { sessionId: DEMO_SESSION_ID });
    await until(() => standIn.control.delayedCalls().includes("OnSessionStatusUpdate"), "the delayed start");
    const timers = vi.spyOn(globalThis, "setTimeout");
    try {
      socket.close();
      await until(() => standIn.control.delayedCalls().length === 0, "the end of the delay", 5000);
      // The handler goes on from the delay's end in the next turns.
      await new Promise((resolve) => setTimeout(resolve, 100));
      expect(socket.of("s1", "start_ack")).toHaveLength(0);
      expect(timers.mock.calls.filter(([, ms]) => ms > 60_000)).toEqual([]);
    } finally {
      timers.mockRestore();
    }
  });
});

describe("subscription events", () => {
  it("carry the fields their publishing mutation selected and null for the rest", async () => {
    const client = await signInClient(standIn, "host@demo.test", "demo-pass-1");
    standIn.control.createAccount({ email: "viewer@demo.test", password: "viewer-pass" });
    const viewer = await signInClient(standIn, "viewer@demo.test", "viewer-pass");
    const socket = await realtimeSocket(client.tokens.AccessToken);
    try {
      socket.start("status", STATUS_ALL, { sessionId: DEMO_SESSION_ID });
      socket.start("users", USERS_ALL, { sessionId: DEMO_SESSION_ID });
      await until(() => socket.messages.filter((m) => m.type === "start_ack").length === 2, "both start_acks");

      await client.gql(LATENCY, { input: { sessionId: DEMO_SESSION_ID, totalRttMs: 42, serverProcessingMs: 1, userType: "HOST" } });
      await until(() => socket.of("status", "data").length === 1, "the latency event");
      const latency = socket.of("status", "data")[0].payload.data.onSessionStatusUpdate;
      expect(latency).toEqual({
        sessionId: DEMO_SESSION_ID,
        type: "HOST_LATENCY",
        hostLatencyMs: 42,
        timestamp: expect.any(Number),
        hostConnectionStatus: null,
        sessionStatus: null,
        audioStreamActive: null,
        inputLanguage: null,
        inputLanguageName: null,
        expectedStartAt: null,
        expectedEndAt: null,
      });

      await viewer.gql(JOIN, { input: { sessionId: DEMO_SESSION_ID, connectionId: "V1", selectedLanguage: "es" } });
      await viewer.gql(LEAVE, { sessionId: DEMO_SESSION_ID, connectionId: "V1" });
      await until(() => socket.of("users", "data").length === 2, "the join and the leave");
      const [joined, left] = socket.of("users", "data").map((m) => m.payload.data.onSessionUsersUpdate.user);
      expect(joined).toMatchObject({ connectionStatus: "ACTIVE", selectedLanguage: "es", name: expect.any(String) });
      expect(left).toEqual({
        cognitoUsername: joined.cognitoUsername,
        connectionStatus: "DISCONNECTED",
        lastActiveAt: joined.lastActiveAt,
        name: null,
        selectedLanguage: null,
        selectedLanguageName: null,
        selectedLanguageFlag: null,
        selectedVoice: null,
        connectedAt: null,
        latencyMs: null,
        isHost: null,
      });
    } finally {
      socket.close();
    }
  });
});
