// The audio test page (audio-page/, built with the application's settings) served beside a
// Socket.IO "/audio" namespace on one origin, so the production policy's 'self' covers the socket.
// The namespace accepts the token "id-token" and records what arrives, with arrival times.

import { fileURLToPath } from "node:url";

import { Server } from "socket.io";
import { build } from "vite";

import { productionPolicy } from "../support/securityPolicy.mjs";
import { serveDirectory } from "./harness.mjs";

const PAGE_ROOT = fileURLToPath(new URL("./audio-page", import.meta.url));
const CONFIG = fileURLToPath(new URL("../../vite.config.ts", import.meta.url));
// The production policy, with extra addresses the page may connect to (another service).
const policyWith = (connectSources) => productionPolicy().replace("connect-src 'self'", ["connect-src 'self'", ...connectSources].join(" "));
export const PAGE_TOKEN = "id-token";

export async function buildAudioPage(outDir) {
  await build({ root: PAGE_ROOT, configFile: CONFIG, logLevel: "warn", build: { outDir, emptyOutDir: true } });
}

export async function startAudioPageService(root, { connectSources = [] } = {}) {
  const site = await serveDirectory(root, "index.html", policyWith(connectSources));
  const io = new Server(site.server, { transports: ["websocket"] });
  const received = { tokens: [], metadata: [], chunks: [] };
  const audio = io.of("/audio");
  audio.use((socket, next) => {
    received.tokens.push(socket.handshake.auth?.token);
    next(socket.handshake.auth?.token === PAGE_TOKEN ? undefined : new Error("Unauthorized"));
  });
  audio.on("connection", (socket) => {
    socket.on("audio-metadata", (meta) => {
      received.metadata.push(meta);
      socket.emit("audio-ready");
    });
    socket.on("audio-chunk", (bytes) => received.chunks.push({ bytes, at: Date.now() }));
  });
  return {
    origin: site.origin,
    received,
    // Closing the namespace's server closes the HTTP server as well.
    close: async () => {
      await new Promise((done) => io.close(() => done()));
      await site.close();
    },
  };
}
