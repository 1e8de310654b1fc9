// The periodic heartbeat and latency report of one connection. Only an explicit refusal (`success`
// exactly false) ends it; transport failures are logged and the next beat comes on time.

import { appLogger, type AppLogger } from "../appLogger";
import { errorMessage } from "../errors";
import { pageTimers, type Timers } from "../timers";
import { onVisibilityRegained } from "../visibility";
import { errorTypeField } from "./graphql/client";

export type ConnectionUserType = "HOST" | "VIEWER";

export interface ConnectionHeartbeatApi {
  heartbeat(input: { sessionId: string; connectionId: string; userType: ConnectionUserType }): Promise<{
    success?: boolean | null;
    serverReceivedAt?: number | null;
    serverRespondedAt?: number | null;
    status?: string | null;
  } | null | undefined>;
  reportLatency(input: { sessionId: string; totalRttMs: number; serverProcessingMs: number; userType: ConnectionUserType }): Promise<unknown>;
}

export interface ConnectionHeartbeatOptions {
  api: ConnectionHeartbeatApi;
  intervalMs?: number;
  onVisibilityRegained?: (callback: () => void) => () => void;
  timers?: Timers;
  monotonicNow?: () => number;
  logger?: AppLogger;
}

export interface ConnectionHeartbeatHandle {
  stop(): void;
}

export const CONNECTION_HEARTBEAT_INTERVAL_MS = 30000;

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

export function connectionHeartbeat(
  sessionId: string,
  connectionId: string,
  userType: ConnectionUserType,
  onRejected: (status: string | null | undefined) => void,
  options: ConnectionHeartbeatOptions,
): ConnectionHeartbeatHandle {
  const {
    api,
    intervalMs = CONNECTION_HEARTBEAT_INTERVAL_MS,
    onVisibilityRegained: watchVisibility = (callback: () => void) => onVisibilityRegained(callback),
    timers = pageTimers,
    monotonicNow = () => performance.now(),
    logger = appLogger,
  } = options;
  const fields = { sessionId, connectionId, userType };
  let stopped = false;

  const beat = async () => {
    if (stopped) return;
    const sentAt = monotonicNow();
    let answer: Awaited<ReturnType<ConnectionHeartbeatApi["heartbeat"]>>;
    try {
      answer = await api.heartbeat({ sessionId, connectionId, userType });
    } catch (reason) {
      if (!stopped) logger.warn("connectionHeartbeat: send failed", { ...fields, error: errorMessage(reason), ...errorTypeField(reason) });
      return;
    }
    if (stopped) return;
    const totalRttMs = Math.round(monotonicNow() - sentAt);
    const serverProcessingMs =
      finite(answer?.serverRespondedAt) && finite(answer?.serverReceivedAt) ? answer.serverRespondedAt - answer.serverReceivedAt : 0;
    api.reportLatency({ sessionId, totalRttMs, serverProcessingMs, userType }).catch(() => {});
    if (answer?.success === false) {
      logger.warn("connectionHeartbeat: rejected", { ...fields, status: answer.status });
      handle.stop();
      onRejected(answer.status);
    }
  };

  logger.info("connectionHeartbeat: starting", fields);
  void beat();
  const interval = timers.startRepeating(() => void beat(), intervalMs);
  const stopWatching = watchVisibility(() => {
    logger.info("connectionHeartbeat: catch-up on visibility regain", fields);
    void beat();
  });

  const handle: ConnectionHeartbeatHandle = {
    stop() {
      if (stopped) return;
      stopped = true;
      logger.info("connectionHeartbeat: stopping", fields);
      timers.stopRepeating(interval);
      stopWatching();
    },
  };
  return handle;
}
