// Binds the session screens' subscriptions to the live-session and connection stores. Until the
// bootstrap gives the wiring, every binding does nothing.

import { reaction } from "mobx";

import * as doc from "./graphql/documents";
import type { ForceDisconnectEvent, SessionStatusEvent, SessionUserRecord, SessionUsersUpdate } from "./graphql/types";
import { subscriptionPayload, type SubscriptionRegistry } from "./subscriptionRegistry";
import { isRecord } from "../isRecord";

// The connection store's grade of the host's round trips.
export type LatencyQuality = "excellent" | "good" | "fair" | "poor";

// Users as the live session store keeps them.
export interface ReducedSessionUser {
  cognitoUsername: string;
  name: string | null;
  selectedLanguage: SessionUserRecord["selectedLanguage"];
  selectedLanguageName: string | null;
  selectedLanguageFlag: string | null;
  selectedVoice: string | null;
  connectionStatus: SessionUserRecord["connectionStatus"];
  connectedAt?: number;
  lastActiveAt?: number;
  latencyMs: number | null;
  isHost: boolean | null;
}

export interface SessionInfoSummary {
  sessionId: string;
  sessionStatus?: string | null;
  terminationReason: string | null;
  startedAt: number | null;
}

export interface LiveSessionOperations {
  getSessionUsers: (sessionId: string, includeStale?: boolean) => Promise<ReducedSessionUser[]>;
  fetchSessionInfo: (sessionId: string) => Promise<SessionInfoSummary | null>;
  forceDisconnectUser: (sessionId: string, cognitoUsername: string) => Promise<boolean>;
}

// The live session store's operations that the bindings call.
export interface LiveSessionStorePort {
  setApi(api: Pick<LiveSessionOperations, "getSessionUsers" | "fetchSessionInfo">): void;
  setLatencyQualitySource(source: () => LatencyQuality | null): void;
  setSubscriptionUnregister(unregister: (id: string) => boolean): void;
  enterSession(sessionId: string): void;
  leaveSession(): void;
  handleSessionUsersUpdate(event: SessionUsersUpdate): void;
  handleSessionStatusUpdate(event: SessionStatusEvent): void;
  trackSubscription(id: string): void;
  untrackSubscription(id: string): void;
}

// The connection store's part: its connection ids (observable) and the takeover handler.
export interface ConnectionStorePort {
  readonly currentConnectionId: string | null;
  readonly connectionId: string | null;
  handleForceDisconnectEvent(event: ForceDisconnectEvent, connectionId: string): void;
}

export interface LiveSessionWiring {
  subscriptions: Pick<SubscriptionRegistry, "register" | "unregister">;
  api: LiveSessionOperations;
  getLatencyQuality: () => LatencyQuality | null;
  liveSession: LiveSessionStorePort;
  connection: ConnectionStorePort;
}

export type Disposer = () => void;

let wiring: LiveSessionWiring | null = null;

export function wireLiveSession(next: LiveSessionWiring): void {
  wiring = next;
  next.liveSession.setApi({ getSessionUsers: next.api.getSessionUsers, fetchSessionInfo: next.api.fetchSessionInfo });
  next.liveSession.setLatencyQualitySource(next.getLatencyQuality);
  next.liveSession.setSubscriptionUnregister((id) => next.subscriptions.unregister(id));
}

// Forgets the wiring (tests and page teardown).
export function unwireLiveSession(): void {
  wiring = null;
}

function once(dispose: () => void): Disposer {
  let done = false;
  return () => {
    if (done) return;
    done = true;
    dispose();
  };
}

const nothing: Disposer = () => {};

function rootPayload(message: unknown, root: string): Record<string, unknown> | undefined {
  const payload = subscriptionPayload(message)?.[root];
  return isRecord(payload) ? payload : undefined;
}

const usersId = (sessionId: string) => `live-users-${sessionId}`;
const statusId = (sessionId: string) => `live-status-${sessionId}`;
const forceDisconnectId = (sessionId: string) => `host-force-disconnect-${sessionId}`;

function bindSessionUpdates(current: LiveSessionWiring, sessionId: string): Disposer {
  const { subscriptions, liveSession } = current;
  subscriptions.register(usersId(sessionId), doc.OnSessionUsersUpdate, { sessionId }, {
    next: (message) => {
      const payload = rootPayload(message, "onSessionUsersUpdate");
      if (payload && payload.sessionId) liveSession.handleSessionUsersUpdate(payload as unknown as SessionUsersUpdate);
    },
  });
  liveSession.trackSubscription(usersId(sessionId));
  subscriptions.register(statusId(sessionId), doc.OnSessionStatusUpdate, { sessionId }, {
    next: (message) => {
      const payload = rootPayload(message, "onSessionStatusUpdate");
      if (payload && payload.type) liveSession.handleSessionStatusUpdate(payload as unknown as SessionStatusEvent);
    },
  });
  liveSession.trackSubscription(statusId(sessionId));
  return () => {
    subscriptions.unregister(usersId(sessionId));
    liveSession.untrackSubscription(usersId(sessionId));
    subscriptions.unregister(statusId(sessionId));
    liveSession.untrackSubscription(statusId(sessionId));
  };
}

function bindForceDisconnectWith(current: LiveSessionWiring, sessionId: string, connectionId: string): Disposer {
  const id = forceDisconnectId(sessionId);
  current.subscriptions.register(id, doc.OnHostForceDisconnect, { sessionId }, {
    next: (message) => {
      const payload = rootPayload(message, "onHostForceDisconnect");
      if (payload && payload.sessionId && payload.type) {
        current.connection.handleForceDisconnectEvent(payload as unknown as ForceDisconnectEvent, connectionId);
      }
    },
  });
  return once(() => current.subscriptions.unregister(id));
}

export function bindAudience(sessionId: string): Disposer {
  const current = wiring;
  if (!current) return nothing;
  current.liveSession.enterSession(sessionId);
  const endUpdates = bindSessionUpdates(current, sessionId);
  return once(() => {
    endUpdates();
    current.liveSession.leaveSession();
  });
}

function effectiveConnectionId(connection: ConnectionStorePort): string {
  return connection.currentConnectionId || connection.connectionId || "";
}

export function bindHostSession(sessionId: string): Disposer {
  const current = wiring;
  if (!current) return nothing;
  const endAudience = bindAudience(sessionId);
  let endForceDisconnect: Disposer = nothing;
  const stopFollowing = reaction(
    () => effectiveConnectionId(current.connection),
    (connectionId) => {
      endForceDisconnect();
      endForceDisconnect = connectionId ? bindForceDisconnectWith(current, sessionId, connectionId) : nothing;
    },
    { fireImmediately: true },
  );
  return once(() => {
    stopFollowing();
    endForceDisconnect();
    endAudience();
  });
}

export function bindForceDisconnect(sessionId: string, connectionId: string): Disposer {
  const current = wiring;
  if (!current) return nothing;
  return bindForceDisconnectWith(current, sessionId, connectionId);
}

export async function forceDisconnectUser(sessionId: string, cognitoUsername: string): Promise<boolean> {
  const current = wiring;
  if (!current?.api.forceDisconnectUser) return false;
  return current.api.forceDisconnectUser(sessionId, cognitoUsername);
}
