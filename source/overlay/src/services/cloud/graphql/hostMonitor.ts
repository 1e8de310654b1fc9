// The host monitor: the overlay outputs this computer shows, reported to the service.

import { appLogger, type AppLogger } from "../../appLogger";
import { runQuery } from "./client";
import * as doc from "./documents";
import type { Data } from "./operationResult";
import type {
  HostMonitorEntry,
  HostMonitorHeartbeatAnswer,
  HostMonitorScope,
  Maybe,
} from "./types";

// Errors carried in a result the client handed over are logged and answered, not thrown; a
// failure of the client itself reaches the caller.
async function runMonitored(query: string, input: Data, logger: AppLogger): Promise<{ ok: boolean; data: Data }> {
  const result = await runQuery({ query, variables: { input } });
  const first = result.errors?.[0];
  if (first) {
    logger.error("hostMonitor: graphql operation returned errors", { message: first.message });
    return { ok: false, data: {} };
  }
  return { ok: true, data: result.data ?? {} };
}

function scopeMembers(scope: HostMonitorScope): HostMonitorScope {
  return { sessionId: scope.sessionId, instanceId: scope.instanceId, monitorSetId: scope.monitorSetId, connectionId: scope.connectionId };
}

function monitorSet(scope: HostMonitorScope, entries: readonly HostMonitorEntry[]): Data {
  return { ...scopeMembers(scope), entries: entries.map((entry) => ({ ...entry, purposes: ["OVERLAY"] })) };
}

export function createHostMonitor(logger: AppLogger = appLogger) {
  return {
    async sync(scope: HostMonitorScope, entries: readonly HostMonitorEntry[], join: boolean): Promise<boolean> {
      const query = join ? doc.JoinHostMonitor : doc.UpdateHostMonitor;
      return (await runMonitored(query, monitorSet(scope, entries), logger)).ok;
    },
    async heartbeat(scope: HostMonitorScope, entries: readonly HostMonitorEntry[]): Promise<HostMonitorHeartbeatAnswer> {
      const { ok, data } = await runMonitored(doc.HostMonitorHeartbeat, monitorSet(scope, entries), logger);
      if (!ok) return { success: false, status: "GRAPHQL_ERROR" };
      const answer = data.hostMonitorHeartbeat as Maybe<{ success?: Maybe<boolean>; status?: Maybe<string> }>;
      return { success: answer?.success ?? false, status: answer?.status ?? null };
    },
    async leave(scope: HostMonitorScope): Promise<boolean> {
      return (await runMonitored(doc.LeaveHostMonitor, { ...scopeMembers(scope) }, logger)).ok;
    },
  };
}

export const hostMonitor = createHostMonitor();

export type HostMonitor = typeof hostMonitor;
