// The session queries that hostApi and connectionApi both offer.

import * as doc from "./documents";
import { orDefault, rootValue, type Data } from "./operationResult";
import type { SessionInfo, SessionUserRecord } from "./types";

export async function fetchSessionInfo(sessionId: string): Promise<SessionInfo | null> {
  return orDefault(await rootValue<SessionInfo>(doc.GetSessionInfo, { sessionId }), null);
}

export async function getSessionUsers(sessionId: string, includeStale?: boolean): Promise<SessionUserRecord[]> {
  const variables: Data = includeStale === undefined ? { sessionId } : { sessionId, includeStale };
  return orDefault(await rootValue<SessionUserRecord[]>(doc.GetSessionUsers, variables), []);
}

export async function forceDisconnectUser(sessionId: string, cognitoUsername: string): Promise<boolean> {
  return orDefault(await rootValue<boolean>(doc.ForceDisconnectUser, { sessionId, cognitoUsername }), true);
}
