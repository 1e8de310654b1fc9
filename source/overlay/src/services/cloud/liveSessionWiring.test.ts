import { makeAutoObservable } from "mobx";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { ForceDisconnectEvent } from "./graphql/types";
import {
  bindAudience,
  bindForceDisconnect,
  bindHostSession,
  forceDisconnectUser,
  unwireLiveSession,
  wireLiveSession,
  type ConnectionStorePort,
  type LiveSessionStorePort,
} from "./liveSessionWiring";
import type { SubscriptionHandlers } from "./subscriptionRegistry";

// A registry that keeps the handlers of what is registered, by id.
function fakeRegistry() {
  const entries = new Map<string, { variables: Record<string, unknown>; handlers: SubscriptionHandlers }>();
  const log: string[] = [];
  return {
    entries,
    log,
    register: (id: string, _query: string, variables: Record<string, unknown>, handlers: SubscriptionHandlers) => {
      log.push(`register ${id}`);
      entries.set(id, { variables, handlers });
    },
    unregister: (id: string) => {
      log.push(`unregister ${id}`);
      return entries.delete(id);
    },
  };
}

function liveSessionStore(log: string[]): LiveSessionStorePort {
  return {
    setApi: vi.fn(),
    setLatencyQualitySource: vi.fn(),
    setSubscriptionUnregister: vi.fn(),
    enterSession: (id) => void log.push(`enter ${id}`),
    leaveSession: () => void log.push("leave"),
    handleSessionUsersUpdate: vi.fn(),
    handleSessionStatusUpdate: vi.fn(),
    trackSubscription: (id) => void log.push(`track ${id}`),
    untrackSubscription: (id) => void log.push(`untrack ${id}`),
  };
}

class ConnectionStore implements ConnectionStorePort {
  currentConnectionId: string | null = null;
  connectionId: string | null = null;
  readonly events: [ForceDisconnectEvent, string][] = [];
  constructor() {
    makeAutoObservable(this, { events: false });
  }
  handleForceDisconnectEvent(event: ForceDisconnectEvent, connectionId: string) {
    this.events.push([event, connectionId]);
  }
}

function wired() {
  const registry = fakeRegistry();
  const liveSession = liveSessionStore(registry.log);
  const connection = new ConnectionStore();
  const api = { getSessionUsers: vi.fn(), fetchSessionInfo: vi.fn(), forceDisconnectUser: vi.fn(async () => true) };
  const getLatencyQuality = () => "good" as const;
  wireLiveSession({ subscriptions: registry, api, getLatencyQuality, liveSession, connection });
  return { registry, liveSession, connection, api, getLatencyQuality };
}

afterEach(() => unwireLiveSession());

describe("before the wiring", () => {
  it("binds nothing and answers false", async () => {
    expect(bindAudience("s1")).toBeTypeOf("function");
    bindHostSession("s1")();
    bindForceDisconnect("s1", "c1")();
    await expect(forceDisconnectUser("s1", "u1")).resolves.toBe(false);
  });
});

describe("wireLiveSession", () => {
  it("gives the live session store its api, latency source and unregister", () => {
    const { liveSession, api, getLatencyQuality, registry } = wired();
    expect(liveSession.setApi).toHaveBeenCalledWith({ getSessionUsers: api.getSessionUsers, fetchSessionInfo: api.fetchSessionInfo });
    expect(liveSession.setLatencyQualitySource).toHaveBeenCalledWith(getLatencyQuality);
    registry.entries.set("x", {} as never);
    const unregister = vi.mocked(liveSession.setSubscriptionUnregister).mock.calls[0][0];
    expect(unregister("x")).toBe(true);
  });
});

describe("bindAudience", () => {
  it("enters, registers and tracks both subscriptions, and undoes it once in order", () => {
    const { registry } = wired();
    const dispose = bindAudience("s1");
    dispose();
    dispose();
    expect(registry.log).toEqual([
      "enter s1",
      "register live-users-s1",
      "track live-users-s1",
      "register live-status-s1",
      "track live-status-s1",
      "unregister live-users-s1",
      "untrack live-users-s1",
      "unregister live-status-s1",
      "untrack live-status-s1",
      "leave",
    ]);
  });

  it("hands on only payloads with their key", () => {
    const { registry, liveSession } = wired();
    bindAudience("s1");
    const users = registry.entries.get("live-users-s1")!.handlers;
    const status = registry.entries.get("live-status-s1")!.handlers;
    users.next({ data: { onSessionUsersUpdate: { user: { cognitoUsername: "u" } } } });
    users.next({ data: { onSessionUsersUpdate: { sessionId: "s1", user: { cognitoUsername: "u" } } } });
    users.next("garbage");
    status.next({ data: { onSessionStatusUpdate: { sessionId: "s1" } } });
    status.next({ onSessionStatusUpdate: { sessionId: "s1", type: "SESSION_ENDING_SOON" } });
    expect(liveSession.handleSessionUsersUpdate).toHaveBeenCalledExactlyOnceWith({ sessionId: "s1", user: { cognitoUsername: "u" } });
    expect(liveSession.handleSessionStatusUpdate).toHaveBeenCalledExactlyOnceWith({ sessionId: "s1", type: "SESSION_ENDING_SOON" });
    expect(registry.entries.get("live-users-s1")!.variables).toEqual({ sessionId: "s1" });
  });
});

describe("bindHostSession", () => {
  it("follows the connection id: remade on a change, none while it is empty", () => {
    const { registry, connection } = wired();
    connection.connectionId = "c1";
    const dispose = bindHostSession("s1");
    const handlers = () => registry.entries.get("host-force-disconnect-s1")?.handlers;
    handlers()!.next({ data: { onHostForceDisconnect: { sessionId: "s1", type: "DISCONNECT_REQUEST" } } });
    connection.currentConnectionId = "c2";
    handlers()!.next({ data: { onHostForceDisconnect: { sessionId: "s1", type: "DISCONNECT_CONFIRMED" } } });
    handlers()!.next({ data: { onHostForceDisconnect: { sessionId: "s1" } } });
    expect(connection.events.map(([event, id]) => [event.type, id])).toEqual([
      ["DISCONNECT_REQUEST", "c1"],
      ["DISCONNECT_CONFIRMED", "c2"],
    ]);
    connection.currentConnectionId = null;
    connection.connectionId = null;
    expect(handlers()).toBeUndefined();
    connection.connectionId = "c3";
    expect(handlers()).toBeDefined();
    dispose();
    expect([...registry.entries.keys()]).toEqual([]);
    connection.connectionId = "c4";
    expect([...registry.entries.keys()]).toEqual([]);
  });

  it("shares its id with bindForceDisconnect, whose later registration replaces it", () => {
    const { registry, connection } = wired();
    connection.connectionId = "c1";
    bindHostSession("s1");
    const dispose = bindForceDisconnect("s1", "c9");
    registry.entries.get("host-force-disconnect-s1")!.handlers.next({ data: { onHostForceDisconnect: { sessionId: "s1", type: "DISCONNECT_REQUEST" } } });
    expect(connection.events[0][1]).toBe("c9");
    dispose();
    expect(registry.entries.has("host-force-disconnect-s1")).toBe(false);
  });
});

describe("forceDisconnectUser", () => {
  it("answers the api's answer once wired", async () => {
    const { api } = wired();
    await expect(forceDisconnectUser("s1", "u1")).resolves.toBe(true);
    expect(api.forceDisconnectUser).toHaveBeenCalledWith("s1", "u1");
  });
});
