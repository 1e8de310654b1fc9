// Tells the translation service which caption languages the overlays of a session need, as a host
// monitor set: joined, kept alive by a heartbeat, joined again when the service dropped it, left
// when no overlay needs any language. No operation fails towards its caller.

import { appLogger, type AppLogger } from "../services/appLogger";
import { errorMessage } from "../services/errors";
import { pageTimers, type TimerHandle, type Timers } from "../services/timers";
import { randomUuid } from "../services/uuid";
import { onVisibilityRegained } from "../services/visibility";
import type {
  HostMonitorEntry,
  HostMonitorHeartbeatAnswer as HeartbeatAnswer,
  HostMonitorScope,
} from "../services/cloud/graphql/types";

export type { HeartbeatAnswer, HostMonitorEntry, HostMonitorScope };

export const FIRST_RETRY_DELAY_MS = 5000;
export const LONGEST_RETRY_DELAY_MS = 30000;
export const HEARTBEAT_INTERVAL_MS = 30000;
export const SESSION_TERMINATED = "SESSION_TERMINATED";

// The host-monitor operations; each rejects when its request fails.
export interface HostMonitorOperations {
  sync(scope: HostMonitorScope, entries: HostMonitorEntry[], isJoin: boolean): Promise<boolean>;
  heartbeat(scope: HostMonitorScope, entries: HostMonitorEntry[]): Promise<HeartbeatAnswer>;
  leave(scope: HostMonitorScope): Promise<boolean>;
}

export interface ViewerDemand {
  ensure(sessionId: string, language: string): Promise<void>;
  release(sessionId: string, language: string): Promise<void>;
  reconcileNow(sessionId: string): Promise<void>;
}

export interface ViewerDemandOptions {
  makeInstanceId: () => string;
  makeConnectionId: () => string;
  intervalMs: number;
  onVisibilityRegained: (callback: () => void) => () => void;
  timers: Timers;
  logger: AppLogger;
}

interface SessionDemand {
  scope: HostMonitorScope;
  entries: Map<string, HostMonitorEntry>;
  joined: boolean;
  confirmedKey: string | null;
  heartbeatRunning: boolean;
  stopHeartbeat: () => void;
  queue: Promise<void>;
  retryTimer: TimerHandle | null;
  retryDelayMs: number;
}

function demandKey(demand: SessionDemand): string {
  return [...demand.entries.keys()].sort().join("|");
}

export class OverlayViewerDemand implements ViewerDemand {
  readonly instanceId: string;
  private readonly sessions = new Map<string, SessionDemand>();
  private readonly options: ViewerDemandOptions;

  constructor(
    private readonly hostMonitor: HostMonitorOperations,
    options: Partial<ViewerDemandOptions> = {},
  ) {
    this.options = {
      makeInstanceId: randomUuid,
      makeConnectionId: randomUuid,
      intervalMs: HEARTBEAT_INTERVAL_MS,
      onVisibilityRegained: (callback) => onVisibilityRegained(callback),
      timers: pageTimers,
      logger: appLogger,
      ...options,
    };
    this.instanceId = this.options.makeInstanceId();
  }

  private get log(): AppLogger {
    return this.options.logger;
  }

  async ensure(sessionId: string, language: string): Promise<void> {
    let demand = this.sessions.get(sessionId);
    if (!demand) {
      demand = {
        scope: {
          sessionId,
          instanceId: this.instanceId,
          monitorSetId: sessionId,
          connectionId: this.options.makeConnectionId(),
        },
        entries: new Map(),
        joined: false,
        confirmedKey: null,
        heartbeatRunning: false,
        stopHeartbeat: () => {},
        queue: Promise.resolve(),
        retryTimer: null,
        retryDelayMs: FIRST_RETRY_DELAY_MS,
      };
      this.sessions.set(sessionId, demand);
    }
    if (demand.entries.has(language) && demand.confirmedKey === demandKey(demand)) return;
    demand.entries.set(language, { outputId: language, language });
    this.log.info("overlayViewerDemand: registering translation demand", {
      sessionId,
      language,
      instanceId: this.instanceId,
      connectionId: demand.scope.connectionId,
    });
    await this.reconcile(demand);
  }

  async release(sessionId: string, language: string): Promise<void> {
    const demand = this.sessions.get(sessionId);
    if (!demand?.entries.delete(language)) return;
    await this.reconcile(demand);
  }

  async reconcileNow(sessionId: string): Promise<void> {
    const demand = this.sessions.get(sessionId);
    if (!demand || demand.entries.size === 0) return;
    if (demand.joined && demand.confirmedKey === demandKey(demand)) return;
    demand.retryDelayMs = FIRST_RETRY_DELAY_MS;
    await this.reconcile(demand);
  }

  // One session's reconciliations run one after another.
  private reconcile(demand: SessionDemand): Promise<void> {
    const run = demand.queue.then(() => this.reconcileOnce(demand));
    demand.queue = run.catch(() => {});
    return demand.queue;
  }

  private cancelRetry(demand: SessionDemand): void {
    if (demand.retryTimer !== null) {
      this.options.timers.cancelOnce(demand.retryTimer);
      demand.retryTimer = null;
    }
  }

  private async reconcileOnce(demand: SessionDemand): Promise<void> {
    const { sessionId } = demand.scope;
    if (this.sessions.get(sessionId) !== demand) return;
    this.cancelRetry(demand);
    if (demand.entries.size === 0) {
      this.sessions.delete(sessionId);
      demand.stopHeartbeat();
      if (!demand.joined) return;
      try {
        if (await this.hostMonitor.leave(demand.scope)) {
          this.log.info("overlayViewerDemand: released all translation demand for session", {
            sessionId,
            connectionId: demand.scope.connectionId,
          });
        }
      } catch (reason) {
        this.log.warn("overlayViewerDemand: leave failed", { sessionId, error: errorMessage(reason) });
      }
      return;
    }
    const key = demandKey(demand);
    if (demand.joined && demand.confirmedKey === key) return;
    let confirmed = false;
    try {
      confirmed = await this.hostMonitor.sync(demand.scope, [...demand.entries.values()], !demand.joined);
      if (!confirmed) this.log.warn("overlayViewerDemand: sync returned false", { sessionId, key });
    } catch (reason) {
      this.log.warn("overlayViewerDemand: sync failed", { sessionId, key, error: errorMessage(reason) });
    }
    if (!confirmed) {
      this.scheduleRetry(demand);
      return;
    }
    demand.joined = true;
    demand.confirmedKey = key;
    demand.retryDelayMs = FIRST_RETRY_DELAY_MS;
    if (demand.entries.size > 0 && !demand.heartbeatRunning) this.startHeartbeat(demand);
  }

  // Waits 5, 10, 20, 30, 30, … seconds until a success resets the delay.
  private scheduleRetry(demand: SessionDemand): void {
    if (demand.retryTimer !== null || demand.entries.size === 0) return;
    const delayMs = demand.retryDelayMs;
    demand.retryDelayMs = Math.min(delayMs * 2, LONGEST_RETRY_DELAY_MS);
    this.log.info("overlayViewerDemand: retrying unconfirmed demand later", { sessionId: demand.scope.sessionId, delayMs });
    demand.retryTimer = this.options.timers.startOnce(() => {
      demand.retryTimer = null;
      void this.reconcile(demand);
    }, delayMs);
  }

  private startHeartbeat(demand: SessionDemand): void {
    const { sessionId } = demand.scope;
    let stopped = false;
    demand.heartbeatRunning = true;
    this.log.info("overlayViewerDemand: starting heartbeat", { sessionId, connectionId: demand.scope.connectionId });

    const beat = async () => {
      if (stopped || demand.entries.size === 0) return;
      let answer: HeartbeatAnswer;
      try {
        answer = await this.hostMonitor.heartbeat(demand.scope, [...demand.entries.values()]);
      } catch (reason) {
        if (!stopped) this.log.warn("overlayViewerDemand: heartbeat send failed", { sessionId, error: errorMessage(reason) });
        return;
      }
      if (stopped || answer.success) return;
      stop();
      demand.joined = false;
      demand.confirmedKey = null;
      if (answer.status === SESSION_TERMINATED) {
        this.log.warn("overlayViewerDemand: session terminated, dropping local demand", { sessionId });
        this.cancelRetry(demand);
        if (this.sessions.get(sessionId) === demand) this.sessions.delete(sessionId);
        return;
      }
      this.log.warn("overlayViewerDemand: heartbeat rejected, re-joining", { sessionId, status: answer.status });
      this.scheduleRetry(demand);
    };

    const interval = this.options.timers.startRepeating(() => void beat(), this.options.intervalMs);
    const stopVisibility = this.options.onVisibilityRegained(() => {
      if (stopped) return;
      this.log.info("overlayViewerDemand: heartbeat catch-up on visibility regain", { sessionId });
      void beat();
    });
    const stop = () => {
      if (stopped) return;
      stopped = true;
      demand.heartbeatRunning = false;
      this.options.timers.stopRepeating(interval);
      stopVisibility();
    };
    demand.stopHeartbeat = stop;
    void beat();
  }
}

// Creates the demand object on first use while the switch is on; `release` reaches an existing
// object whatever the switch says.
export function viewerDemandGate(isEnabled: () => boolean, factory: () => ViewerDemand): ViewerDemand {
  let demand: ViewerDemand | null = null;
  const active = () => {
    if (!isEnabled()) return null;
    demand ??= factory();
    return demand;
  };
  return {
    ensure: async (sessionId, language) => active()?.ensure(sessionId, language),
    release: async (sessionId, language) => demand?.release(sessionId, language),
    reconcileNow: async (sessionId) => active()?.reconcileNow(sessionId),
  };
}
