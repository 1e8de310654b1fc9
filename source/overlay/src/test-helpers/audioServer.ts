// A small Socket.IO "/audio" service for pipeline tests: checks the token of every handshake,
// answers a complete "audio-metadata" with "audio-ready" and records what it receives.

import { createServer, type Server as HttpServer } from "node:http";
import type { AddressInfo } from "node:net";

import { Server, type Socket } from "socket.io";

export interface ReceivedChunk {
  bytes: Buffer;
  connection: number;
}

export class AudioTestServer {
  readonly tokens: string[] = [];
  readonly metadata: Record<string, unknown>[] = [];
  readonly chunks: ReceivedChunk[] = [];
  readonly validTokens = new Set<string>();
  withholdReady = false;
  refuseHandshakes = false;
  private connections = 0;
  private sockets: Socket[] = [];

  private constructor(
    private readonly http: HttpServer,
    readonly io: Server,
    readonly url: string,
  ) {}

  static async start(): Promise<AudioTestServer> {
    const http = createServer();
    const io = new Server(http, { transports: ["websocket"] });
    await new Promise<void>((done) => http.listen(0, "127.0.0.1", done));
    const { port } = http.address() as AddressInfo;
    const server = new AudioTestServer(http, io, `http://127.0.0.1:${port}`);
    server.attach();
    return server;
  }

  private attach(): void {
    const audio = this.io.of("/audio");
    audio.use((socket, next) => {
      const token = (socket.handshake.auth as { token?: unknown }).token;
      this.tokens.push(String(token));
      if (this.refuseHandshakes || typeof token !== "string" || !this.validTokens.has(token)) {
        next(Object.assign(new Error("Unauthorized"), { data: { code: "UNAUTHORIZED" } }));
      } else next();
    });
    audio.on("connection", (socket) => {
      const connection = ++this.connections;
      this.sockets.push(socket);
      socket.on("audio-metadata", (meta: Record<string, unknown>) => {
        this.metadata.push(meta);
        const complete = ["sessionId", "language", "connectionId"].every((key) => typeof meta?.[key] === "string");
        if (complete && typeof meta.sampleRate === "number" && !this.withholdReady) socket.emit("audio-ready");
      });
      socket.on("audio-chunk", (bytes: Buffer) => this.chunks.push({ bytes, connection }));
    });
  }

  get latest(): Socket {
    const socket = this.sockets.at(-1);
    if (!socket) throw new Error("no connection yet");
    return socket;
  }

  // Drops the transport under the latest connection; the client reconnects by itself.
  dropTransport(): void {
    this.latest.conn.close();
  }

  async close(): Promise<void> {
    this.io.disconnectSockets(true);
    await new Promise<void>((done) => void this.io.close(() => done()));
    this.http.closeAllConnections?.();
  }
}
