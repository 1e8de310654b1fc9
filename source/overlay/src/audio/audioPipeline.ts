// The client of the region's audio service: handshake, readiness, block sending, automatic
// reconnection and failures. Blocks are sent at once or dropped, never queued.

import { appLogger } from "../services/appLogger";
import { errorMessage } from "../services/errors";
import { pageTimers, type TimerHandle, type Timers } from "../services/timers";
import { audioNamespaceUrl, audioSocketOptions, type AudioAuth, type AudioSocket, type AudioSocketFactory } from "./audioSocket";
import type { InvokeCommand } from "../services/bridge";
import { quitProtectionAggregate, type HostedSession, type QuitProtectionAggregate } from "./quitProtection";
import { isBinary } from "./workletEvents";

export const READY_LIMIT_MS = 10000;

export interface AudioConnectParams {
  audioUrl: string;
  sessionId: string;
  language: string;
  connectionId: string;
  sampleRate: number;
}

export class AudioStreamError extends Error {
  override name = "AudioStreamError";
  // `transient`: the connection was lost on the way (the network, a token that could not be had),
  // not refused or ended by the service, so a later attempt may succeed.
  constructor(
    readonly code: string,
    message: string,
    readonly transient = false,
  ) {
    super(message);
  }
}

export type AudioTransportState = "reconnecting" | "ready";

export interface HostAudioApi {
  updateHostAudioStreamStatus(sessionId: string, connectionId: string, active: boolean): Promise<unknown>;
}

export interface RestartAudioRequest {
  sessionId: string;
  connectionId: string;
  language?: string | null;
  stopCapture: () => unknown;
  startCapture: () => unknown;
}

export interface AudioPipelineDeps {
  socketFactory: AudioSocketFactory;
  getIdToken: () => Promise<string | null | undefined>;
  hostAudio?: HostAudioApi;
  onError?: (error: AudioStreamError) => void;
  invoke?: InvokeCommand;
  aggregate?: QuitProtectionAggregate;
  timers?: Timers;
}

const text = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);

// An error of the service or of the client; empty or missing fields take the fallback.
function streamError(payload: unknown, fallback: string): AudioStreamError {
  const record = typeof payload === "object" && payload !== null ? (payload as Record<string, unknown>) : {};
  const data = typeof record.data === "object" && record.data !== null ? (record.data as Record<string, unknown>) : {};
  return new AudioStreamError(text(record.code) ?? text(data.code) ?? fallback, text(record.message) ?? fallback);
}

export class AudioPipeline {
  isReady = false;
  captureActive = false;
  hostOwnershipActive = false;
  socket: AudioSocket | null = null;
  lastConnect: AudioConnectParams | null = null;
  private readyTimer: TimerHandle | null = null;
  private restartAudioInFlight = false;
  private connectGeneration = 0;
  private cancelPendingHandshake: (() => void) | null = null;
  private readonly failureHandlers = new Set<(error: AudioStreamError) => void>();
  private readonly stateHandlers = new Set<(state: AudioTransportState) => void>();
  private readonly aggregate: QuitProtectionAggregate;
  private readonly timers: Timers;

  constructor(private readonly deps: AudioPipelineDeps) {
    this.aggregate = deps.aggregate ?? quitProtectionAggregate;
    this.timers = deps.timers ?? pageTimers;
  }

  onTransportFailure(handler: (error: AudioStreamError) => void): () => void {
    this.failureHandlers.add(handler);
    return () => this.failureHandlers.delete(handler);
  }

  onTransportStateChange(handler: (state: AudioTransportState) => void): () => void {
    this.stateHandlers.add(handler);
    return () => this.stateHandlers.delete(handler);
  }

  // Answers true once the service has confirmed the stream; false on any failure, on the ready
  // limit, or when a newer connect or a disconnect overtakes it. A failing token source or
  // socket factory rejects.
  async connect(params: AudioConnectParams): Promise<boolean> {
    this.disconnect();
    const generation = this.connectGeneration;
    this.lastConnect = params;
    const token = await this.deps.getIdToken();
    if (generation !== this.connectGeneration) return false;
    if (!token) {
      this.reportError(new AudioStreamError("AUTH_REQUIRED", "Not authenticated"));
      return false;
    }

    let socket: AudioSocket | null = null;
    const current = () => generation === this.connectGeneration && socket !== null && this.socket === socket;
    let everReady = false;
    let reconnectingReported = false;
    let firstToken: string | null = token;

    // The first handshake presents the token just read; every later one asks again.
    const auth: AudioAuth = (answer) => {
      if (firstToken !== null) {
        const record = { token: firstToken };
        firstToken = null;
        answer(record);
        return;
      }
      void this.deps
        .getIdToken()
        .catch(() => null)
        .then((fresh) => {
          if (!current()) return;
          if (fresh) answer({ token: fresh });
          else {
            this.raiseTransportFailure(new AudioStreamError("AUTH_REQUIRED", "Not authenticated", true));
            this.disconnect();
          }
        });
    };

    socket = this.deps.socketFactory(audioNamespaceUrl(params.audioUrl), { ...audioSocketOptions, auth });
    this.socket = socket;
    const connection = socket;

    return new Promise<boolean>((resolve) => {
      let settled = false;
      const settle = (value: boolean) => {
        if (settled) return;
        settled = true;
        if (current()) {
          this.clearReadyTimer();
          this.cancelPendingHandshake = null;
        }
        resolve(value);
      };
      this.cancelPendingHandshake = () => settle(false);

      this.startReadyTimer(() => {
        if (!current() || this.isReady) return;
        this.reportError(new AudioStreamError("TIMEOUT", "Connection timeout"));
        this.disconnect();
        settle(false);
      });

      const when =
        <A extends unknown[]>(handler: (...args: A) => void) =>
        (...args: A) => {
          if (current()) handler(...args);
        };

      connection.on(
        "connect",
        when(() => {
          if (everReady) {
            this.startReadyTimer(() => {
              if (!current() || this.isReady) return;
              this.raiseTransportFailure(new AudioStreamError("TIMEOUT", "Audio reconnection timed out", true));
              this.disconnect();
            });
          }
          connection.emit("audio-metadata", {
            sessionId: params.sessionId,
            language: params.language,
            connectionId: params.connectionId,
            sampleRate: params.sampleRate,
          });
        }),
      );

      connection.on(
        "audio-ready",
        when(() => {
          this.isReady = true;
          everReady = true;
          this.clearReadyTimer();
          if (reconnectingReported) {
            reconnectingReported = false;
            this.reportState("ready");
          }
          settle(true);
        }),
      );

      connection.on(
        "disconnect",
        when((reason: unknown) => {
          this.isReady = false;
          if (reason === "io server disconnect") {
            this.raiseTransportFailure(new AudioStreamError("SERVER_DISCONNECT", "Audio server disconnected"));
            settle(false);
          } else if (everReady && !reconnectingReported) {
            reconnectingReported = true;
            this.reportState("reconnecting");
          }
        }),
      );

      connection.on(
        "reconnect_failed",
        when(() => {
          this.raiseTransportFailure(new AudioStreamError("RECONNECT_FAILED", "Audio connection lost", true));
          settle(false);
        }),
      );

      connection.on(
        "error",
        when((payload: unknown) => {
          const error = streamError(payload, "UNKNOWN");
          if (everReady && !this.isReady) {
            this.raiseTransportFailure(error);
            this.disconnect();
            return;
          }
          this.reportError(error);
          if (!this.isReady) {
            this.disconnect();
            settle(false);
          }
        }),
      );

      connection.on(
        "soniox-error",
        when((payload: unknown) => this.reportError(streamError(payload, "SONIOX_ERROR"))),
      );

      connection.on(
        "connect_error",
        when((failure: unknown) => {
          this.reportError(streamError(failure, "CONNECT_ERROR"));
          if (!everReady && !this.isReady) {
            this.disconnect();
            settle(false);
          } else if (connection.active === false) {
            // The service refused the handshake of a reconnection: the client has given up.
            this.raiseTransportFailure(new AudioStreamError("RECONNECT_FAILED", "Audio connection lost"));
            this.disconnect();
          }
        }),
      );
    });
  }

  disconnect(): void {
    this.connectGeneration++;
    this.clearReadyTimer();
    if (this.captureActive) {
      this.setCaptureActive(false).catch((reason: unknown) =>
        appLogger.warn("audioPipeline: quit protection update failed", { error: errorMessage(reason) }),
      );
    }
    const socket = this.socket;
    this.socket = null;
    socket?.disconnect();
    this.isReady = false;
    const cancel = this.cancelPendingHandshake;
    this.cancelPendingHandshake = null;
    cancel?.();
  }

  sendChunk(bytes: ArrayBuffer): void {
    if (this.isReady && this.socket) this.socket.emit("audio-chunk", bytes);
  }

  ingestWorkletMessage(message: unknown): void {
    if (typeof message !== "object" || message === null) return;
    const record = message as Record<string, unknown>;
    if (record.type === "audio-data" && isBinary(record.buffer) && typeof record.level === "number") {
      this.sendChunk(record.buffer);
    }
  }

  async restartAudio(request: RestartAudioRequest): Promise<boolean> {
    if (!this.lastConnect || this.restartAudioInFlight) return false;
    this.restartAudioInFlight = true;
    try {
      await request.stopCapture();
      await this.setCaptureActive(false);
      const params = request.language ? { ...this.lastConnect, language: request.language } : this.lastConnect;
      if (!(await this.connect(params))) return false;
      const generation = this.connectGeneration;
      // Succeeds only with the stream still ready: a loss on the way reaches no one else.
      const streaming = () => generation === this.connectGeneration && this.isReady;
      await this.deps.hostAudio?.updateHostAudioStreamStatus(request.sessionId, request.connectionId, true);
      if (!streaming()) return false;
      await request.startCapture();
      if (!streaming()) {
        await request.stopCapture();
        return false;
      }
      await this.setCaptureActive(true);
      return true;
    } finally {
      this.restartAudioInFlight = false;
    }
  }

  // `startInFlight`, when given, switches the start mark in the same reconciliation.
  async setHostOwnershipActive(value: boolean, startInFlight?: boolean): Promise<void> {
    if (value !== this.hostOwnershipActive) {
      this.hostOwnershipActive = value;
      if (value) this.aggregate.hosting.add(this);
      else this.aggregate.hosting.delete(this);
    }
    if (startInFlight !== undefined) this.markStart(startInFlight);
    await this.aggregate.reconcile(this.deps.invoke);
  }

  // The session and connection this pipeline's controller holds HOST ownership with (null: none);
  // sent with the next change of quit protection.
  noteHostedSession(session: HostedSession | null): void {
    this.aggregate.noteHosted(this, session);
  }

  // True while a go-live's start call of this pipeline's session is unanswered.
  async setStartInFlight(value: boolean): Promise<void> {
    this.markStart(value);
    await this.aggregate.reconcile(this.deps.invoke);
  }

  private markStart(value: boolean): void {
    if (value) this.aggregate.starting.add(this);
    else this.aggregate.starting.delete(this);
  }

  async setCaptureActive(value: boolean): Promise<void> {
    if (value === this.captureActive) return;
    this.captureActive = value;
    if (value) this.aggregate.capturing.add(this);
    else this.aggregate.capturing.delete(this);
    await this.aggregate.reconcile(this.deps.invoke);
  }

  private startReadyTimer(onExpiry: () => void): void {
    this.clearReadyTimer();
    this.readyTimer = this.timers.startOnce(() => {
      this.readyTimer = null;
      onExpiry();
    }, READY_LIMIT_MS);
  }

  private clearReadyTimer(): void {
    if (this.readyTimer !== null) this.timers.cancelOnce(this.readyTimer);
    this.readyTimer = null;
  }

  private reportError(error: AudioStreamError): void {
    this.deps.onError?.(error);
  }

  private reportState(state: AudioTransportState): void {
    for (const handler of [...this.stateHandlers]) handler(state);
  }

  private raiseTransportFailure(error: AudioStreamError): void {
    this.isReady = false;
    this.reportError(error);
    for (const handler of [...this.failureHandlers]) handler(error);
  }
}
