// @vitest-environment node
// The stand-in's disruptions on the real-time socket, seen by a bare AppSync client: the service's
// error on open subscriptions (on demand and when their token expires), a refused handshake and an
// outage; and a whole-service outage seen by a bare audio client too.
import { io } from "socket.io-client";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { WebSocket } from "ws";

import { DEMO_SESSION_ID, startStandIn } from "./index.mjs";
import { until } from "../support/until.mjs";
import { signInClient } from "./testClient.mjs";

const HOST = { email: "host@demo.test", password: "demo-pass-1" };
const CAPTIONS = `subscription OnViewerTranslationUpdate($sessionId: String!, $language: String!) {
  onViewerTranslationUpdate(sessionId: $sessionId, language: $language) { translatedText }
}`;

let standIn;

// One socket with one subscription "1"; every message it gets is kept.
async function openSubscription() {
  const client = await signInClient(standIn, HOST.email, HOST.password);
  const region = standIn.regions.regions[standIn.regions.primary];
  const accessToken = client.tokens.AccessToken;
  const host = new URL(region.graphqlUrl).host;
  const header = Buffer.from(JSON.stringify({ Authorization: accessToken, host })).toString("base64url");
  const socket = new WebSocket(`${region.graphqlUrl.replace("https:", "wss:")}/realtime`, ["graphql-ws", `header-${header}`]);
  const messages = [];
  const closed = new Promise((done) => socket.on("close", done));
  socket.on("error", () => {});
  socket.on("open", () => socket.send(JSON.stringify({ type: "connection_init" })));
  socket.on("message", (raw) => {
    const message = JSON.parse(String(raw));
    messages.push(message);
    if (message.type === "connection_ack") {
      const payload = { data: JSON.stringify({ query: CAPTIONS, variables: { sessionId: DEMO_SESSION_ID, language: "fr" } }), extensions: { authorization: { Authorization: accessToken, host } } };
      socket.send(JSON.stringify({ id: "1", type: "start", payload }));
    }
  });
  const of = (type) => messages.filter((message) => message.type === type);
  return { socket, messages, closed, of };
}

beforeAll(async () => {
  standIn = await startStandIn();
});
afterAll(async () => {
  await standIn.close();
});
beforeEach(() => {
  standIn.control.reset();
});

describe("open subscriptions", () => {
  it.each([
    ["on demand", () => standIn.control.failSubscriptions({})],
    ["when the token they started with expires", () => {}],
  ])("get the service's UnauthorizedException %s and no event after it", async (caseName, fail) => {
    if (caseName.startsWith("when")) standIn.control.setTokenLifetimes({ accessSeconds: 2 });
    const live = await openSubscription();
    await until(() => live.of("start_ack").length === 1, "the start_ack");
    fail();
    await until(() => live.of("error").length === 1, "the subscription's error", 6000);
    expect(live.of("error")[0]).toEqual({ type: "error", id: "1", payload: { errors: [{ errorType: "UnauthorizedException", message: "Token has expired." }] } });
    standIn.control.pushCaption({ sessionId: DEMO_SESSION_ID, language: "fr", translatedText: "trop tard" });
    await new Promise((done) => setTimeout(done, 300));
    expect(live.of("data")).toEqual([]);
    live.socket.close();
  });

  it("answers how many it failed", async () => {
    const first = await openSubscription();
    const second = await openSubscription();
    await until(() => first.of("start_ack").length + second.of("start_ack").length === 2, "both start_acks");
    expect(standIn.control.failSubscriptions({ errorType: "InternalFailure", message: "boom" })).toBe(2);
    expect(standIn.control.failSubscriptions({})).toBe(0);
    first.socket.close();
    second.socket.close();
  });
});

describe("handshakes", () => {
  it("refuses the next one with connection_error 401, and only that one", async () => {
    standIn.control.refuseNextHandshake({});
    const refused = await openSubscription();
    await refused.closed;
    expect(refused.of("connection_error")[0].payload.errors[0]).toMatchObject({ errorType: "UnauthorizedException", errorCode: 401 });
    const accepted = await openSubscription();
    await until(() => accepted.of("start_ack").length === 1, "the start_ack");
    accepted.socket.close();
  });

  it("drops sockets and refuses every request of the region servers during an outage, then serves again", async () => {
    const live = await openSubscription();
    await until(() => live.of("start_ack").length === 1, "the start_ack");
    expect(standIn.control.outage({ seconds: 1 })).toBe(1);
    await live.closed;
    await expect(signInClient(standIn, HOST.email, HOST.password)).rejects.toThrow();
    await new Promise((done) => setTimeout(done, 1100));
    const again = await openSubscription();
    await until(() => again.of("start_ack").length === 1, "the start_ack after the outage");
    again.socket.close();
  });
});

// An audio client that tries again every 200 ms.
const audioClient = (client) =>
  io(`${standIn.urls.audio}/audio`, {
    transports: ["websocket"],
    upgrade: false,
    auth: { token: client.tokens.IdToken },
    reconnectionDelay: 200,
    reconnectionDelayMax: 200,
    randomizationFactor: 0,
  });

describe("a whole-service outage", () => {
  it("cuts the audio stream and refuses audio connections until it ends, with the region servers", async () => {
    const client = await signInClient(standIn, HOST.email, HOST.password);
    const events = [];
    const audio = audioClient(client);
    for (const name of ["connect", "disconnect", "connect_error"]) audio.on(name, () => events.push(name));
    try {
      await until(() => audio.connected, "the audio connection");
      const live = await openSubscription();
      await until(() => live.of("start_ack").length === 1, "the start_ack");
      const startedAt = Date.now();
      expect(standIn.control.serviceOutage({ seconds: 2 })).toEqual({ realtime: 1, audio: 1 });
      await live.closed;
      await until(() => events.filter((name) => name === "connect_error").length >= 2, "refused audio reconnections");
      expect(audio.connected).toBe(false);
      await expect(signInClient(standIn, HOST.email, HOST.password)).rejects.toThrow();
      await until(() => audio.connected, "the audio connection after the outage", 10_000);
      expect(Date.now() - startedAt).toBeGreaterThanOrEqual(2000);
      expect(events.filter((name) => name === "connect")).toHaveLength(2);
    } finally {
      audio.disconnect();
    }
  });

  it("can keep the audio endpoint out after the region servers are back, until it is ended", async () => {
    const client = await signInClient(standIn, HOST.email, HOST.password);
    const connects = [];
    const audio = audioClient(client);
    audio.on("connect", () => connects.push(Date.now()));
    try {
      await until(() => audio.connected, "the audio connection");
      standIn.control.serviceOutage({ seconds: 1, audioSeconds: 600 });
      await until(() => !audio.connected, "the audio cut");
      await new Promise((done) => setTimeout(done, 1500));
      await signInClient(standIn, HOST.email, HOST.password);
      expect(audio.connected).toBe(false);
      expect(standIn.control.endOutage({})).toBe(true);
      await until(() => audio.connected, "the audio connection once the outage is ended", 10_000);
      expect(connects).toHaveLength(2);
    } finally {
      audio.disconnect();
    }
  });
});
