// The host's connection to a session: the connection id, the hosting heartbeat with its latency
// grade, and the takeover protocol that hands hosting from one connection to another.

import { action, computed, makeObservable, observable, runInAction } from "mobx";

import { appLogger, type AppLogger } from "../services/appLogger";
import { errorTypeField } from "../services/cloud/graphql/client";
import { errorMessage } from "../services/errors";
import { pageTimers, type TimerHandle, type Timers } from "../services/timers";
import { randomUuid } from "../services/uuid";
import { onVisibilityRegained } from "../services/visibility";
import type {
  ClaimAnswer,
  ForceDisconnectRequestAnswer,
  HeartbeatAnswer,
  HeartbeatInput,
  HostConnection,
  ReportLatencyInput,
} from "../services/cloud/graphql/types";
import type { LatencyQuality } from "../services/cloud/liveSessionWiring";
import { gatewayNotConfigured } from "./gatewayPlaceholder";

export const HEARTBEAT_PERIOD_MS = 30000;
export const HOST_CONNECTION_STALE_MS = 30000;
export const HEARTBEAT_FAILING_AFTER = 3;
export const TAKEOVER_GRACE_S = 2;

export type UserType = "HOST" | "VIEWER";

// A force-disconnect event as the subscription delivers it; every member may be missing.
export interface ForceDisconnectPayload {
  sessionId?: string | null;
  type?: string | null;
  targetConnectionId?: string | null;
  requestingConnectionId?: string | null;
}

// The operations of the connection group that this store (and the go-live lifecycle through
// `api`) calls.
export interface SessionStoreApi {
  heartbeat(input: HeartbeatInput): Promise<HeartbeatAnswer | null | undefined>;
  reportLatency(input: ReportLatencyInput): Promise<unknown>;
  getMyHostConnection(sessionId: string): Promise<HostConnection | null | undefined>;
  claimHostSession(sessionId: string, connectionId: string): Promise<ClaimAnswer | null | undefined>;
  requestHostForceDisconnect(sessionId: string, connectionId: string): Promise<ForceDisconnectRequestAnswer | null | undefined>;
  confirmHostDisconnect(sessionId: string, requestingConnectionId: string): Promise<unknown>;
  updateHostAudioStreamStatus(sessionId: string, connectionId: string, active: boolean): Promise<unknown>;
}

export type TakeoverResult =
  | { kind: "not-found"; sessionId: string }
  | { kind: "claimed"; sessionId: string }
  | { kind: "force-disconnect-requested"; waitSeconds: number }
  | { kind: "cancelled"; sessionId: string };

export const placeholderSessionStoreApi: SessionStoreApi = {
  heartbeat: gatewayNotConfigured,
  reportLatency: gatewayNotConfigured,
  getMyHostConnection: gatewayNotConfigured,
  claimHostSession: gatewayNotConfigured,
  requestHostForceDisconnect: gatewayNotConfigured,
  confirmHostDisconnect: gatewayNotConfigured,
  updateHostAudioStreamStatus: gatewayNotConfigured,
};

export interface SessionStorePorts {
  api: SessionStoreApi;
  timers: Timers;
  // Monotonic milliseconds for round trips; wall-clock milliseconds for staleness.
  monotonicNow: () => number;
  now: () => number;
  onVisibilityRegained: (callback: () => void) => () => void;
  newId: () => string;
  logger: AppLogger;
}

export function latencyQualityOf(latencyMs: number): LatencyQuality {
  if (latencyMs < 150) return "excellent";
  if (latencyMs < 300) return "good";
  if (latencyMs < 500) return "fair";
  return "poor";
}

// Stale when the holder never reported activity or was last active more than 30000 ms ago.
export function isHostConnectionStale(connection: HostConnection, now: number): boolean {
  const lastActive = connection.hostLastActiveAt;
  if (typeof lastActive !== "number" || !Number.isFinite(lastActive)) return true;
  return now - lastActive > HOST_CONNECTION_STALE_MS;
}

export function takeoverKey(sessionId: string, connectionId: string): string {
  return `${sessionId}:${connectionId}`;
}

interface TakeoverWaiter {
  resolve: (result: TakeoverResult) => void;
  reject: (reason: unknown) => void;
}

const finiteOr = (value: unknown, fallback: number): number =>
  typeof value === "number" && Number.isFinite(value) ? value : fallback;

export class SessionStore {
  connectionId: string | null = null;
  currentSessionId: string | null = null;
  currentConnectionId: string | null = null;
  isHeartbeatRejected = false;
  isSessionTerminated = false;
  heartbeatFailing = false;
  currentLatencyMs: number | null = null;
  latencyQuality: LatencyQuality | null = null;
  isDisplaced = false;
  displacedSessionId: string | null = null;

  api: SessionStoreApi;
  private readonly ports: SessionStorePorts;
  private heartbeatTimer: TimerHandle | null = null;
  private stopVisibilityWatch: (() => void) | null = null;
  private consecutiveHeartbeatFailures = 0;
  private heartbeatGeneration = 0;
  private readonly takeoverWaiters = new Map<string, TakeoverWaiter>();
  private readonly takeoverTimers = new Map<string, TimerHandle>();
  private takeoverCancelled = false;

  constructor(ports: Partial<SessionStorePorts> = {}) {
    this.ports = {
      api: placeholderSessionStoreApi,
      timers: pageTimers,
      monotonicNow: () => performance.now(),
      now: Date.now,
      onVisibilityRegained: (callback) => onVisibilityRegained(callback),
      newId: randomUuid,
      logger: appLogger,
      ...ports,
    };
    this.api = this.ports.api;
    makeObservable<SessionStore, "applyHeartbeatAnswer" | "countHeartbeatFailure">(this, {
      connectionId: observable,
      currentSessionId: observable,
      currentConnectionId: observable,
      isHeartbeatRejected: observable,
      isSessionTerminated: observable,
      heartbeatFailing: observable,
      currentLatencyMs: observable,
      latencyQuality: observable,
      isDisplaced: observable,
      displacedSessionId: observable,
      effectiveConnectionId: computed,
      startHeartbeat: action,
      stopHeartbeat: action,
      initConnectionId: action,
      adoptConnectionId: action,
      applyHeartbeatAnswer: action,
      countHeartbeatFailure: action,
    });
  }

  // The connection id other parts use: the heartbeat's, else the minted one, else empty.
  get effectiveConnectionId(): string {
    return this.currentConnectionId ?? this.connectionId ?? "";
  }

  setSessionStoreApi(api: SessionStoreApi): void {
    this.api = api;
  }

  initConnectionId(): string {
    const next = this.ports.newId();
    this.ports.logger.info("initConnectionId: minted", { previous: this.connectionId, next });
    this.connectionId = next;
    return next;
  }

  // The connection a session is still hosted with from this computer, taken back as it was.
  adoptConnectionId(connectionId: string): void {
    this.ports.logger.info("adoptConnectionId: taken back", { previous: this.connectionId, next: connectionId });
    this.connectionId = connectionId;
  }

  startHeartbeat(sessionId: string, connectionId: string, userType: UserType): void {
    this.stopHeartbeat();
    this.currentSessionId = sessionId;
    this.currentConnectionId = connectionId;
    this.isHeartbeatRejected = false;
    this.isSessionTerminated = false;
    this.heartbeatFailing = false;
    this.isDisplaced = false;
    this.displacedSessionId = null;
    this.consecutiveHeartbeatFailures = 0;
    this.ports.logger.info("startHeartbeat", { sessionId, connectionId, userType });
    const input: HeartbeatInput = { sessionId, connectionId, userType };
    void this.sendHeartbeat(input);
    this.heartbeatTimer = this.ports.timers.startRepeating(() => void this.sendHeartbeat(input), HEARTBEAT_PERIOD_MS);
    this.stopVisibilityWatch = this.ports.onVisibilityRegained(() => {
      this.ports.logger.info("heartbeat: catch-up on visibility regain", { sessionId, connectionId });
      void this.sendHeartbeat(input);
    });
  }

  stopHeartbeat(): void {
    this.heartbeatGeneration += 1;
    if (this.heartbeatTimer !== null) {
      this.ports.logger.info("stopHeartbeat", { sessionId: this.currentSessionId, connectionId: this.currentConnectionId });
      this.ports.timers.stopRepeating(this.heartbeatTimer);
      this.heartbeatTimer = null;
    }
    this.stopVisibilityWatch?.();
    this.stopVisibilityWatch = null;
    this.currentSessionId = null;
  }

  private async sendHeartbeat(input: HeartbeatInput): Promise<void> {
    const generation = this.heartbeatGeneration;
    const sentAt = this.ports.monotonicNow();
    let answer: HeartbeatAnswer;
    try {
      const reply = await this.api.heartbeat(input);
      if (!reply || typeof reply !== "object") throw new Error("GraphQL returned no data");
      answer = reply;
    } catch (reason) {
      if (generation !== this.heartbeatGeneration) return;
      this.ports.logger.warn("heartbeat: send failed", {
        sessionId: input.sessionId,
        connectionId: input.connectionId,
        error: errorMessage(reason),
        ...errorTypeField(reason),
      });
      this.countHeartbeatFailure();
      return;
    }
    if (generation !== this.heartbeatGeneration) return;
    const totalRttMs = Math.round(this.ports.monotonicNow() - sentAt);
    const received = finiteOr(answer.serverReceivedAt, NaN);
    const responded = finiteOr(answer.serverRespondedAt, NaN);
    const serverProcessingMs = Number.isNaN(received) || Number.isNaN(responded) ? 0 : responded - received;
    this.applyHeartbeatAnswer(totalRttMs);
    this.api
      .reportLatency({ sessionId: input.sessionId, totalRttMs, serverProcessingMs, userType: input.userType })
      .catch(() => {});
    if (answer.success !== false) return;
    const fields = { sessionId: input.sessionId, connectionId: input.connectionId };
    runInAction(() => {
      if (answer.status === "SESSION_TERMINATED") {
        this.ports.logger.warn("heartbeat: session terminated", fields);
        this.isSessionTerminated = true;
      } else {
        this.ports.logger.warn("heartbeat: rejected", { ...fields, status: answer.status });
        this.isHeartbeatRejected = true;
        this.isDisplaced = true;
        this.displacedSessionId = input.sessionId;
      }
      this.stopHeartbeat();
    });
  }

  private applyHeartbeatAnswer(totalRttMs: number): void {
    this.consecutiveHeartbeatFailures = 0;
    this.heartbeatFailing = false;
    this.currentLatencyMs = totalRttMs;
    this.latencyQuality = latencyQualityOf(totalRttMs);
  }

  private countHeartbeatFailure(): void {
    this.consecutiveHeartbeatFailures += 1;
    if (this.consecutiveHeartbeatFailures >= HEARTBEAT_FAILING_AFTER) this.heartbeatFailing = true;
  }

  // One takeover step. A failing service call fails the step.
  async takeOverSession(sessionId: string, connectionId: string): Promise<TakeoverResult> {
    const connection = await this.api.getMyHostConnection(sessionId);
    if (!connection) {
      this.ports.logger.info("takeOverSession: not-found", { sessionId, connectionId });
      return { kind: "not-found", sessionId };
    }
    if (isHostConnectionStale(connection, this.ports.now())) {
      const claim = await this.api.claimHostSession(sessionId, connectionId);
      this.ports.logger.info("takeOverSession: claimed (stale existing connection)", {
        sessionId,
        connectionId,
        hostLastActiveAt: connection.hostLastActiveAt,
      });
      return { kind: "claimed", sessionId: claim?.sessionId ?? sessionId };
    }
    const request = await this.api.requestHostForceDisconnect(sessionId, connectionId);
    const waitSeconds = Math.max(0, Math.trunc(finiteOr(request?.waitSeconds, 0)));
    this.ports.logger.info("takeOverSession: force-disconnect-requested (existing connection still fresh)", {
      sessionId,
      connectionId,
      waitSeconds,
    });
    return { kind: "force-disconnect-requested", waitSeconds };
  }

  // A takeover that waits for the holder's confirmation, or for (waitSeconds + 2) s and then one
  // more step. A failing step, also the one after the wait, fails the call.
  async waitForTakeover(sessionId: string, connectionId: string): Promise<TakeoverResult> {
    this.takeoverCancelled = false;
    const first = await this.takeOverSession(sessionId, connectionId);
    if (this.takeoverCancelled) return { kind: "cancelled", sessionId };
    if (first.kind !== "force-disconnect-requested") return first;
    const key = takeoverKey(sessionId, connectionId);
    // A wait already pending under this key would otherwise never end.
    this.takeoverWaiters.get(key)?.resolve({ kind: "cancelled", sessionId });
    this.clearTakeoverTimer(key);
    return new Promise<TakeoverResult>((resolve, reject) => {
      this.takeoverWaiters.set(key, { resolve, reject });
      const timer = this.ports.timers.startOnce(() => {
        this.takeoverTimers.delete(key);
        this.ports.logger.info("waitForTakeover: wait elapsed, retrying", { sessionId, connectionId });
        this.takeOverSession(sessionId, connectionId).then(
          (result) => this.resolveTakeoverWait(sessionId, connectionId, result),
          (reason) => this.endTakeoverWait(key)?.reject(reason),
        );
      }, (first.waitSeconds + TAKEOVER_GRACE_S) * 1000);
      this.takeoverTimers.set(key, timer);
    });
  }

  cancelTakeover(): void {
    this.takeoverCancelled = true;
    for (const key of [...this.takeoverWaiters.keys()]) {
      const sessionId = key.slice(0, key.indexOf(":"));
      this.endTakeoverWait(key)?.resolve({ kind: "cancelled", sessionId });
    }
  }

  // A key without a pending wait is ignored.
  resolveTakeoverWait(sessionId: string, connectionId: string, result: TakeoverResult): void {
    this.endTakeoverWait(takeoverKey(sessionId, connectionId))?.resolve(result);
  }

  // Events for another connection, or without a session or type, are ignored. A failing confirm or
  // claim fails the handler; the pending wait then stays open with its timer.
  async handleForceDisconnectEvent(event: ForceDisconnectPayload, connectionId: string): Promise<void> {
    if (event.targetConnectionId !== connectionId || !event.sessionId || !event.type) return;
    const sessionId = event.sessionId;
    if (event.type === "DISCONNECT_REQUEST") {
      this.ports.logger.info("handleForceDisconnectEvent: DISCONNECT_REQUEST for this connection", { sessionId, connectionId });
      runInAction(() => {
        this.stopHeartbeat();
        this.isDisplaced = true;
        this.displacedSessionId = sessionId;
      });
      if (event.requestingConnectionId) await this.api.confirmHostDisconnect(sessionId, event.requestingConnectionId);
    } else if (event.type === "DISCONNECT_CONFIRMED") {
      this.ports.logger.info("handleForceDisconnectEvent: DISCONNECT_CONFIRMED, claiming", { sessionId, connectionId });
      const claim = await this.api.claimHostSession(sessionId, connectionId);
      this.resolveTakeoverWait(sessionId, connectionId, { kind: "claimed", sessionId: claim?.sessionId ?? sessionId });
    }
  }

  private endTakeoverWait(key: string): TakeoverWaiter | undefined {
    const waiter = this.takeoverWaiters.get(key);
    if (!waiter) return undefined;
    this.clearTakeoverTimer(key);
    this.takeoverWaiters.delete(key);
    return waiter;
  }

  private clearTakeoverTimer(key: string): void {
    const timer = this.takeoverTimers.get(key);
    if (timer === undefined) return;
    this.ports.timers.cancelOnce(timer);
    this.takeoverTimers.delete(key);
  }
}
