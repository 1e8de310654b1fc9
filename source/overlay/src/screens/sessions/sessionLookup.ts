// One session's record as the hosting store knows it: the hosted-session row, else the session
// created here when its id matches.

import type { SessionRecordsHost, SessionRow } from "./sessionsHost";

export const UNKNOWN_STATUS = "UNKNOWN";

export interface SessionLookup {
  record: SessionRow | null;
  name: string;
  venueId: string | undefined;
  status: string;
}

export function lookupSession(host: SessionRecordsHost, sessionId: string): SessionLookup {
  const row = host.hostedSessions.find((candidate) => candidate.sessionId === sessionId) ?? null;
  const created = host.createdSession?.sessionId === sessionId ? host.createdSession : null;
  const record = row ?? created;
  return {
    record,
    name: record?.sessionName || sessionId,
    venueId: row?.venueId || created?.venueId || undefined,
    status: record?.sessionStatus || UNKNOWN_STATUS,
  };
}
