// The live session store's operations over `hostApi`, with the records reduced to what the store
// keeps: users to their listed fields (absent texts and flags as null, times only when numbers),
// session info to its id, status, termination reason and numeric start time.

import type { HostApi } from "./graphql/api";
import type { SessionInfo, SessionUserRecord } from "./graphql/types";
import type { LiveSessionOperations, SessionInfoSummary, ReducedSessionUser } from "./liveSessionWiring";

const numeric = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

export function reduceSessionUser(record: SessionUserRecord): ReducedSessionUser {
  const user: ReducedSessionUser = {
    cognitoUsername: record.cognitoUsername,
    name: record.name ?? null,
    selectedLanguage: record.selectedLanguage,
    selectedLanguageName: record.selectedLanguageName ?? null,
    selectedLanguageFlag: record.selectedLanguageFlag ?? null,
    selectedVoice: record.selectedVoice ?? null,
    connectionStatus: record.connectionStatus,
    latencyMs: record.latencyMs ?? null,
    isHost: record.isHost ?? null,
  };
  if (numeric(record.connectedAt)) user.connectedAt = record.connectedAt;
  if (numeric(record.lastActiveAt)) user.lastActiveAt = record.lastActiveAt;
  return user;
}

export function summarizeSessionInfo(info: SessionInfo | null | undefined): SessionInfoSummary | null {
  if (!info) return null;
  return {
    sessionId: info.sessionId,
    sessionStatus: info.sessionStatus,
    terminationReason: info.terminationReason ?? null,
    startedAt: numeric(info.startedAt) ? info.startedAt : null,
  };
}

export function liveSessionOperations(api: Pick<HostApi, "getSessionUsers" | "fetchSessionInfo" | "forceDisconnectUser">): LiveSessionOperations {
  return {
    getSessionUsers: async (sessionId, includeStale) =>
      (await api.getSessionUsers(sessionId, includeStale)).filter((record) => record !== null && typeof record === "object").map(reduceSessionUser),
    fetchSessionInfo: async (sessionId) => summarizeSessionInfo(await api.fetchSessionInfo(sessionId)),
    forceDisconnectUser: (sessionId, cognitoUsername) => api.forceDisconnectUser(sessionId, cognitoUsername),
  };
}
