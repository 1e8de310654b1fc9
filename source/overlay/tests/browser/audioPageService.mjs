// The audio test page (audio-page/, built with the application's settings) served beside a
// Socket.IO "/audio" namespace on one origin, so the production policy's 'self' covers the socket.
// The namespace accepts the token "id-token" and records what arrives, with arrival times.

import { existsSync, readFileSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { extname, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";

import { Server } from "socket.io";
import { build } from "vite";

const PAGE_ROOT = fileURLToPath(new URL("./audio-page", import.meta.url));
const CONFIG = fileURLToPath(new URL("../../vite.config.ts", import.meta.url));
const POLICY = "default-src 'self'; script-src 'self'; style-src 'self'";
// The production policy, with extra addresses the page may connect to (another service).
const policyWith = (connectSources) =>
  connectSources.length === 0 ? POLICY : `${POLICY}; connect-src 'self' ${connectSources.join(" ")}`;
const MIME = { ".html": "text/html", ".js": "text/javascript" };
export const PAGE_TOKEN = "id-token";

export async function buildAudioPage(outDir) {
  await build({ root: PAGE_ROOT, configFile: CONFIG, logLevel: "warn", build: { outDir, emptyOutDir: true } });
}

export async function startAudioPageService(root, { connectSources = [] } = {}) {
  const http = createServer((request, response) => {
    const path = normalize(new URL(request.url, "http://x").pathname);
    const file = resolve(root, `.${path === "/" ? "/index.html" : path}`);
    if (!file.startsWith(root + sep) || !existsSync(file) || !statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "Content-Type": MIME[extname(file)] ?? "application/octet-stream", "Content-Security-Policy": policyWith(connectSources) });
    response.end(readFileSync(file));
  });
  const io = new Server(http, { transports: ["websocket"] });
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
  await new Promise((done) => http.listen(0, "127.0.0.1", done));
  return {
    origin: `http://127.0.0.1:${http.address().port}`,
    received,
    close: () => new Promise((done) => io.close(() => done())),
  };
}

