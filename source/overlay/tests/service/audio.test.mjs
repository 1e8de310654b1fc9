// @vitest-environment node
// The "/audio" namespace with the real socket.io-client, and captions made from loud audio.
import { io } from "socket.io-client";
import { WebSocket } from "ws";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { until } from "../support/until.mjs";
import { DEMO_SESSION_ID, startStandIn } from "./index.mjs";

let standIn;
let sockets = [];

async function tokensOf(email, password) {
  const region = standIn.regions.regions["ap-southeast-2"];
  const response = await fetch(region.cognitoEndpoint, {
    method: "POST",
    headers: { "content-type": "application/x-amz-json-1.1", "x-amz-target": "AWSCognitoIdentityProviderService.InitiateAuth" },
    body: JSON.stringify({ AuthFlow: "USER_PASSWORD_AUTH", ClientId: region.cognitoClientId, AuthParameters: { USERNAME: email, PASSWORD: password } }),
  });
  return (await response.json()).AuthenticationResult;
}

function connect(token, options = {}) {
  const socket = io(`${standIn.urls.audio}/audio`, { transports: ["websocket"], upgrade: false, auth: { token }, reconnectionDelay: 100, reconnectionDelayMax: 200, ...options });
  sockets.push(socket);
  return socket;
}
const once = (socket, event) => new Promise((resolve) => socket.once(event, resolve));
const metadata = { sessionId: DEMO_SESSION_ID, language: "en", connectionId: "conn-1", sampleRate: 16000 };

// One block of 16-bit PCM with every sample at `amplitude` (0 to 1), alternating sign.
function block(samples, amplitude) {
  const bytes = Buffer.alloc(samples * 2);
  for (let i = 0; i < samples; i += 1) bytes.writeInt16LE(Math.round((i % 2 ? -1 : 1) * amplitude * 32767), i * 2);
  return bytes;
}

// A bare AppSync real-time client: answers the first `count` data payloads of one subscription.
function captions(accessToken, language, count) {
  const host = new URL(standIn.urls.graphql).host;
  const header = Buffer.from(JSON.stringify({ Authorization: accessToken, host })).toString("base64url");
  const socket = new WebSocket(standIn.urls.realtime, ["graphql-ws", `header-${header}`]);
  const received = [];
  const started = new Promise((resolve) => {
    socket.on("open", () => socket.send(JSON.stringify({ type: "connection_init" })));
    socket.on("message", (raw) => {
      const message = JSON.parse(String(raw));
      if (message.type === "connection_ack") {
        const query = "subscription OnViewerTranslationUpdate($sessionId: String!, $language: String!) { onViewerTranslationUpdate(sessionId: $sessionId, language: $language) { translatedText isPartial resultId language } }";
        socket.send(JSON.stringify({ id: "s1", type: "start", payload: { data: JSON.stringify({ query, variables: { sessionId: DEMO_SESSION_ID, language } }), extensions: { authorization: { Authorization: accessToken, host } } } }));
      }
      if (message.type === "start_ack") resolve();
      if (message.type === "data") received.push(message.payload.data.onViewerTranslationUpdate);
    });
  });
  const done = new Promise((resolve) => {
    const timer = setInterval(() => {
      if (received.length >= count) {
        clearInterval(timer);
        socket.close();
        resolve(received);
      }
    }, 20);
  });
  return { started, done };
}

beforeAll(async () => {
  standIn = await startStandIn();
});
afterAll(() => standIn.close());
beforeEach(() => standIn.control.reset());
afterEach(() => {
  for (const socket of sockets) socket.disconnect();
  sockets = [];
});

describe("audio namespace", () => {
  it("takes only an id token at the handshake", async () => {
    const { IdToken, AccessToken } = await tokensOf("host@demo.test", "demo-pass-1");
    for (const token of [undefined, "not-a-token", AccessToken]) {
      const error = await once(connect(token, { reconnection: false }), "connect_error");
      expect(error.message).toBe("Unauthorized");
    }
    await once(connect(IdToken), "connect");
  });

  it("answers complete metadata with audio-ready, records blocks and turns a loud second into a partial and a final caption", async () => {
    const { IdToken, AccessToken } = await tokensOf("host@demo.test", "demo-pass-1");
    const listener = captions(AccessToken, "es", 2);
    await listener.started;
    const socket = connect(IdToken);
    await once(socket, "connect");
    let ready = false;
    socket.on("audio-ready", () => (ready = true));
    socket.emit("audio-metadata", { ...metadata, sampleRate: undefined });
    socket.emit("audio-chunk", block(4096, 0.5)); // before audio-ready: recorded, never captioned
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(ready).toBe(false);
    socket.emit("audio-metadata", metadata);
    await once(socket, "audio-ready");
    socket.emit("audio-chunk", block(4096, 0.001)); // quiet
    for (let i = 0; i < 4; i += 1) socket.emit("audio-chunk", block(4096, 0.25)); // 16384 loud samples ≥ 1 s at 16 kHz
    const [partial, final] = await listener.done;
    expect(partial).toMatchObject({ isPartial: true, language: "es" });
    expect(final).toMatchObject({ isPartial: false, translatedText: "Caption 1", resultId: partial.resultId });
    const [stream] = standIn.control.audioStreams({});
    expect(stream).toMatchObject({ sessionId: DEMO_SESSION_ID, sampleRate: 16000, ready: true, blockCount: 6, blockSizes: [8192] });
    expect(stream.maxLevel).toBeCloseTo(0.5, 2);
  });

  it("withholds audio-ready, ends the namespace, drops the transport, refuses a handshake and sends errors on request", async () => {
    const { IdToken } = await tokensOf("host@demo.test", "demo-pass-1");
    standIn.control.withholdAudioReady({ count: 1 });
    const socket = connect(IdToken);
    await once(socket, "connect");
    socket.emit("audio-metadata", metadata);
    await new Promise((resolve) => setTimeout(resolve, 100));
    const ready = once(socket, "audio-ready");
    expect(standIn.control.releaseAudioReady({})).toBe(1);
    await ready;

    const soniox = once(socket, "soniox-error");
    standIn.control.sendAudioError({ event: "soniox-error", code: "E1", message: "engine" });
    expect(await soniox).toEqual({ code: "E1", message: "engine" });

    standIn.control.refuseAudioHandshakes({ count: 1 });
    const dropped = once(socket, "disconnect");
    expect(standIn.control.dropAudioTransport({})).toBe(1);
    expect(await dropped).toBe("transport close");
    expect((await once(socket, "connect_error")).message).toBe("Handshake refused");

    const again = connect(IdToken);
    await once(again, "connect");
    const ended = once(again, "disconnect");
    expect(standIn.control.endAudioNamespace({})).toBe(1);
    expect(await ended).toBe("io server disconnect");
    expect(() => standIn.control.sendAudioError({ event: "other" })).toThrow(/event must be/);
  });

  it("records every handshake with the id token's jti and keeps the bytes of the latest blocks", async () => {
    const issued = await standIn.control.issueIdToken({ email: "host@demo.test" });
    const revoked = await standIn.control.issueIdToken({ email: "host@demo.test" });
    standIn.control.revokeTokens({ email: "host@demo.test" });
    const refused = await once(connect(revoked.idToken, { reconnection: false }), "connect_error");
    expect([refused.message, refused.data]).toEqual(["Unauthorized", { code: "UNAUTHORIZED" }]);
    const fresh = await standIn.control.issueIdToken({ email: "host@demo.test" });
    expect(fresh.tokenId).not.toBe(issued.tokenId);
    const socket = connect(fresh.idToken);
    await once(socket, "connect");
    socket.emit("audio-metadata", metadata);
    await once(socket, "audio-ready");
    for (let i = 0; i < 514; i += 1) socket.emit("audio-chunk", block(4, i / 1000));
    await until(() => standIn.control.audioStreams({})[0]?.blockCount === 514, "the blocks");
    const { username } = standIn.control.account({ email: "host@demo.test" });
    expect(standIn.control.audioHandshakes({}).map(({ status, username: who, tokenId }) => [status, who, tokenId])).toEqual([
      ["unauthorized", null, null],
      ["ok", username, fresh.tokenId],
    ]);
    const { blocks } = standIn.control.audioStreams({ blocks: true, bytes: true })[0];
    expect(blocks.slice(0, 3).map((entry) => entry.bytes)).toEqual([null, null, expect.any(String)]);
    expect(Buffer.from(blocks.at(-1).bytes, "base64")).toEqual(block(4, 0.513));
    expect(standIn.control.audioStreams({ blocks: true })[0].blocks[2]).not.toHaveProperty("bytes");
  });

  it("aims the stream controls at one stream by its id", async () => {
    const { idToken } = await standIn.control.issueIdToken({ email: "host@demo.test" });
    const [first, second] = [connect(idToken), connect(idToken)];
    await Promise.all([once(first, "connect"), once(second, "connect")]);
    await until(() => standIn.control.audioStreams({}).length === 2, "both streams");
    const secondId = standIn.control.audioStreams({}).find((stream) => stream.id === second.id)?.id;
    const received = [];
    for (const socket of [first, second]) socket.on("error", (payload) => received.push([socket === first ? "first" : "second", payload]));
    expect(standIn.control.sendAudioError({ event: "error", payload: "not an object", streamId: secondId })).toBe(1);
    await until(() => received.length === 1, "the error");
    expect(received).toEqual([["second", "not an object"]]);
    const ended = once(second, "disconnect");
    expect(standIn.control.endAudioNamespace({ streamId: secondId })).toBe(1);
    await ended;
    expect(first.connected).toBe(true);
    expect(standIn.control.dropAudioTransport({ streamId: secondId })).toBe(0);
    expect(() => standIn.control.releaseAudioReady({ streamId: "nobody" })).toThrow(/no stream nobody/);
  });
});
