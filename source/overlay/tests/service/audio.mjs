// The audio streaming endpoint: a Socket.IO "/audio" namespace. The id token is checked at every
// handshake and every handshake is recorded; "audio-ready" follows a complete "audio-metadata";
// each "audio-chunk" block is recorded (size, arrival time, level, and the bytes of the latest
// ones), and every second of audio above the caption level turns into the next caption (partial,
// then final) on OnViewerTranslationUpdate.
import { randomUUID } from "node:crypto";
import { Server } from "socket.io";

import { BadInput } from "./model.mjs";

const BLOCK_LIMIT = 20_000;
// Blocks whose bytes are kept, per stream (the latest ones).
const BYTES_LIMIT = 512;
const HANDSHAKE_LIMIT = 2000;
export const CAPTION_LEVEL = 0.02;

// Mean absolute amplitude (0 to 1) of 16-bit signed little-endian PCM.
export function pcmLevel(bytes) {
  const samples = Math.floor(bytes.length / 2);
  if (samples === 0) return 0;
  let sum = 0;
  for (let i = 0; i < samples; i += 1) sum += Math.abs(bytes.readInt16LE(i * 2)) / 32768;
  return sum / samples;
}

const completeMetadata = (m) =>
  m !== null && typeof m === "object" && ["sessionId", "language", "connectionId"].every((key) => typeof m[key] === "string" && m[key] !== "") &&
  typeof m.sampleRate === "number" && m.sampleRate > 0;

export function createAudio({ model, verifyIdToken, log }) {
  let io = null;
  let state;
  const fresh = () => ({
    streams: [], // one per namespace connection
    handshakes: [], // {at, status, username, tokenId}: tokenId is the jti of an accepted id token
    withheldReady: 0,
    refusedHandshakes: 0,
    captionLevel: CAPTION_LEVEL,
    captionTexts: [], // queued {originalText, translatedText}
    captionCount: 0,
  });
  state = fresh();

  function nextCaption(stream) {
    const session = model.state.sessions.get(stream.sessionId);
    if (!session) return;
    state.captionCount += 1;
    const text = state.captionTexts.shift() ?? { originalText: `Spoken ${state.captionCount}`, translatedText: `Caption ${state.captionCount}` };
    const resultId = randomUUID();
    const languages = new Set(model.subscribedLanguages(stream.sessionId));
    for (const language of languages) {
      const event = (isPartial, translatedText) => ({
        sessionId: stream.sessionId,
        originalText: text.originalText,
        translatedText,
        sourceLanguage: stream.language,
        targetLanguage: language,
        language,
        isPartial,
        resultId,
        timestamp: Date.now(),
      });
      const words = text.translatedText.split(" ");
      model.publish("onViewerTranslationUpdate", event(true, words.slice(0, Math.max(1, Math.ceil(words.length / 2))).join(" ")));
      model.publish("onViewerTranslationUpdate", event(false, text.translatedText));
    }
    stream.captions.push({ resultId, ...text, languages: [...languages] });
  }

  function onConnection(socket) {
    const stream = {
      id: socket.id,
      username: socket.data.username,
      connectedAt: Date.now(),
      metadata: [],
      sessionId: null,
      language: null,
      connectionId: null,
      sampleRate: null,
      ready: false,
      blocks: [],
      loudSamples: 0,
      captions: [],
      disconnectReason: null,
    };
    state.streams.push(stream);
    const entry = { service: "audio", username: stream.username };
    log({ ...entry, operation: "connect", status: "ok" });

    socket.on("audio-metadata", (metadata) => {
      stream.metadata.push(metadata);
      log({ ...entry, operation: "audio-metadata", variables: metadata, status: completeMetadata(metadata) ? "ok" : "incomplete" });
      if (!completeMetadata(metadata)) return;
      Object.assign(stream, { sessionId: metadata.sessionId, language: metadata.language, connectionId: metadata.connectionId, sampleRate: metadata.sampleRate });
      if (state.withheldReady > 0) {
        state.withheldReady -= 1;
        return;
      }
      stream.ready = true;
      socket.emit("audio-ready", { sessionId: metadata.sessionId });
    });

    socket.on("audio-chunk", (data) => {
      const bytes = Buffer.isBuffer(data) ? data : data instanceof ArrayBuffer ? Buffer.from(data) : null;
      if (!bytes) return;
      const level = pcmLevel(bytes);
      stream.blocks.push({ size: bytes.length, at: Date.now(), level, ready: stream.ready, bytes });
      if (stream.blocks.length > BYTES_LIMIT) delete stream.blocks[stream.blocks.length - 1 - BYTES_LIMIT].bytes;
      if (stream.blocks.length > BLOCK_LIMIT) stream.blocks.shift();
      if (!stream.ready || !stream.sampleRate) return;
      if (level > state.captionLevel) {
        stream.loudSamples += bytes.length / 2;
        while (stream.loudSamples >= stream.sampleRate) {
          stream.loudSamples -= stream.sampleRate;
          nextCaption(stream);
        }
      }
    });

    socket.on("disconnect", (reason) => {
      stream.ready = false;
      stream.disconnectReason = reason;
      stream.disconnectedAt = Date.now();
      log({ ...entry, operation: "disconnect", status: reason });
    });
  }

  // The connected sockets: all, or the one of the stream `streamId` names (none once it has ended).
  const liveSockets = (streamId) => {
    if (streamId !== undefined && !state.streams.some((stream) => stream.id === streamId)) throw new BadInput(`no stream ${streamId}`);
    const sockets = io ? [...io.of("/audio").sockets.values()] : [];
    return streamId === undefined ? sockets : sockets.filter((socket) => socket.id === streamId);
  };

  const recordHandshake = (status, account = null, tokenId = null) => {
    state.handshakes.push({ at: Date.now(), status, username: account?.username ?? null, tokenId });
    if (state.handshakes.length > HANDSHAKE_LIMIT) state.handshakes.shift();
  };

  const fullBlocks = (stream, bytes) =>
    stream.blocks.map(({ bytes: kept, ...block }) => (bytes ? { ...block, bytes: kept?.toString("base64") ?? null } : block));

  const summary = (stream) => ({
    ...stream,
    blocks: undefined,
    blockCount: stream.blocks.length,
    blockSizes: [...new Set(stream.blocks.map((b) => b.size))],
    firstBlockAt: stream.blocks[0]?.at ?? null,
    lastBlockAt: stream.blocks.at(-1)?.at ?? null,
    maxLevel: stream.blocks.reduce((max, b) => Math.max(max, b.level), 0),
  });

  return {
    attach(server) {
      io = new Server(server, { path: "/socket.io/", cors: { origin: true }, serveClient: false });
      const namespace = io.of("/audio");
      namespace.use(async (socket, next) => {
        const token = socket.handshake.auth?.token;
        if (state.refusedHandshakes > 0) {
          state.refusedHandshakes -= 1;
          recordHandshake("refused");
          log({ service: "audio", operation: "handshake", status: "refused" });
          return next(new Error("Handshake refused"));
        }
        const verified = await verifyIdToken(token);
        if (!verified) {
          recordHandshake("unauthorized");
          log({ service: "audio", operation: "handshake", status: "unauthorized" });
          return next(Object.assign(new Error("Unauthorized"), { data: { code: "UNAUTHORIZED" } }));
        }
        recordHandshake("ok", verified.account, verified.tokenId);
        socket.data.username = verified.account.username;
        next();
      });
      namespace.on("connection", onConnection);
    },
    control: {
      // Recorded streams, newest last; blocks summarised, or in full with `blocks: true`, and with
      // `bytes: true` also their bytes (base64; null for blocks older than the latest BYTES_LIMIT).
      audioStreams({ blocks = false, bytes = false } = {}) {
        const flag = (value) => value === true || value === "true";
        return state.streams.map((stream) => (flag(blocks) ? { ...stream, blocks: fullBlocks(stream, flag(bytes)) } : summary(stream)));
      },
      // Every namespace handshake, oldest first: "ok", "refused" (on request) or "unauthorized".
      audioHandshakes() {
        return state.handshakes.map((handshake) => ({ ...handshake }));
      },
      withholdAudioReady({ count = 1 } = {}) {
        if (!Number.isInteger(count) || count < 0) throw new BadInput("count must be a non-negative integer");
        state.withheldReady = count;
        return true;
      },
      // Sends "audio-ready" to every connected stream (or the one `streamId` names) that has
      // complete metadata and is not ready.
      releaseAudioReady({ streamId } = {}) {
        let released = 0;
        for (const socket of liveSockets(streamId)) {
          const stream = state.streams.find((s) => s.id === socket.id);
          if (stream && !stream.ready && stream.sessionId) {
            stream.ready = true;
            socket.emit("audio-ready", { sessionId: stream.sessionId });
            released += 1;
          }
        }
        return released;
      },
      refuseAudioHandshakes({ count = 1 } = {}) {
        if (!Number.isInteger(count) || count < 0) throw new BadInput("count must be a non-negative integer");
        state.refusedHandshakes = count;
        return true;
      },
      // Closes the transport under every stream (or the one `streamId` names): the clients see a
      // drop and reconnect.
      dropAudioTransport({ streamId } = {}) {
        const sockets = liveSockets(streamId);
        for (const socket of sockets) socket.conn.close();
        return sockets.length;
      },
      // Ends the namespace connections (or the one of `streamId`) from the service side ("io server disconnect").
      endAudioNamespace({ streamId } = {}) {
        const sockets = liveSockets(streamId);
        for (const socket of sockets) socket.disconnect(true);
        return sockets.length;
      },
      // Sends {code, message} (the fields given), or `payload` as it is, to every connected stream
      // (or the one `streamId` names).
      sendAudioError({ event = "error", code, message, payload, streamId } = {}) {
        if (event !== "error" && event !== "soniox-error") throw new BadInput('event must be "error" or "soniox-error"');
        let sent = payload;
        if (sent === undefined) {
          sent = {};
          if (code !== undefined) sent.code = String(code);
          if (message !== undefined) sent.message = String(message);
        }
        const sockets = liveSockets(streamId);
        for (const socket of sockets) socket.emit(event, sent);
        return sockets.length;
      },
      // The texts of the next captions made from audio, and the level above which audio counts.
      audioCaptions({ texts, level } = {}) {
        if (texts !== undefined) {
          if (!Array.isArray(texts) || !texts.every((t) => t && typeof t.translatedText === "string")) throw new BadInput("texts must be a list of {translatedText, originalText?}");
          state.captionTexts.push(...texts.map((t) => ({ originalText: String(t.originalText ?? ""), translatedText: t.translatedText })));
        }
        if (level !== undefined) {
          if (typeof level !== "number" || !(level >= 0 && level <= 1)) throw new BadInput("level must be a number from 0 to 1");
          state.captionLevel = level;
        }
        return { level: state.captionLevel, queued: state.captionTexts.length };
      },
    },
    reset() {
      state = fresh();
    },
    close() {
      io?.close();
    },
  };
}
