// @vitest-environment node
// Heartbeats, the takeover protocol, the live session picture and the host-viewer connection
// through the real wrapper groups and real-time socket against the stand-in.
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { DEMO_SESSION_ID, type StandIn } from "../../tests/service/index.mjs";
import { connectionApi, hostApi, viewerApi } from "../services/cloud/graphql/api";
import * as doc from "../services/cloud/graphql/documents";
import type { ForceDisconnectEvent } from "../services/cloud/graphql/types";
import { HostViewerSession } from "../services/cloud/hostViewerSession";
import { liveSessionOperations } from "../services/cloud/liveSessionOperations";
import { bindAudience, unwireLiveSession, wireLiveSession } from "../services/cloud/liveSessionWiring";
import { createSubscriber, graphqlSubscribe, subscriptionPayload, SubscriptionRegistry } from "../services/cloud/subscriptionRegistry";
import { ManualTimers } from "../test-helpers/manualTimers";
import { recordingLogger } from "../test-helpers/recordingLogger";
import { eventually, signInFresh, standInForFile } from "../test-helpers/standInSession";
import { LiveSessionStore } from "./liveSessionStore";
import { SessionStore, type SessionStorePorts } from "./sessionStore";

let standIn: StandIn;
let registry: SubscriptionRegistry;
const stops: Array<() => void> = [];

standInForFile((started) => (standIn = started), { configure: true });
beforeEach(async () => {
  await signInFresh(standIn);
  registry = new SubscriptionRegistry({ ensureValidSession: async () => true, subscribe: createSubscriber(graphqlSubscribe), onSessionExpired: () => {} });
});
afterEach(() => {
  for (const stop of stops.splice(0)) stop();
  registry.unregisterAll();
  unwireLiveSession();
});

// A store whose "page became visible" a test triggers, to send a beat at once.
function connectionStore(ports: Partial<SessionStorePorts> = {}) {
  let regain = () => {};
  const logger = recordingLogger();
  const store = new SessionStore({
    api: connectionApi,
    logger,
    ...ports,
    onVisibilityRegained: (callback) => {
      regain = callback;
      return () => (regain = () => {});
    },
  });
  stops.push(() => store.stopHeartbeat());
  return { store, beat: () => regain(), logger };
}

const requests = (operation: string) => standIn.control.requests({ operation });
const started = (operation: string) => standIn.control.requests({ service: "realtime", operation }).filter((entry) => entry.status === "ok").length;

function followForceDisconnect(id: string, store: SessionStore, connectionId: string) {
  registry.register(id, doc.OnHostForceDisconnect, { sessionId: DEMO_SESSION_ID }, {
    next: (message) => {
      const payload = subscriptionPayload(message)?.onHostForceDisconnect as ForceDisconnectEvent | undefined;
      if (payload?.sessionId && payload.type) void store.handleForceDisconnectEvent(payload, connectionId);
    },
  });
}

describe("the hosting heartbeat at the stand-in", () => {
  it("beats as HOST, grades the latency and keeps the holder fresh", async () => {
    await hostApi.startSession(DEMO_SESSION_ID, "holder");
    const { store } = connectionStore();
    store.startHeartbeat(DEMO_SESSION_ID, "holder", "HOST");
    await eventually(() => store.latencyQuality !== null);
    expect(requests("Heartbeat")[0].variables).toEqual({ input: { sessionId: DEMO_SESSION_ID, connectionId: "holder", userType: "HOST" } });
    await eventually(() => requests("ReportLatency").length === 1);
    expect(requests("ReportLatency")[0].variables?.input).toMatchObject({ sessionId: DEMO_SESSION_ID, userType: "HOST", totalRttMs: store.currentLatencyMs });
    const connection = await connectionApi.getMyHostConnection(DEMO_SESSION_ID);
    expect(connection).toMatchObject({ hostConnectionId: "holder", hostConnectionStatus: "ONLINE" });
    expect(Date.now() - (connection?.hostLastActiveAt ?? 0)).toBeLessThan(5000);
  });

  it("a refused beat marks the connection displaced; a terminated session only terminated", async () => {
    await hostApi.startSession(DEMO_SESSION_ID, "holder");
    const { store, beat } = connectionStore();
    store.startHeartbeat(DEMO_SESSION_ID, "holder", "HOST");
    await eventually(() => store.latencyQuality !== null);
    standIn.control.refuseNextHeartbeat({ sessionId: DEMO_SESSION_ID, status: "CONNECTION_REPLACED" });
    beat();
    await eventually(() => store.isHeartbeatRejected);
    expect([store.isDisplaced, store.displacedSessionId, store.isSessionTerminated, store.currentSessionId]).toEqual([true, DEMO_SESSION_ID, false, null]);

    store.startHeartbeat(DEMO_SESSION_ID, "holder", "HOST");
    standIn.control.terminateSession({ sessionId: DEMO_SESSION_ID });
    beat();
    await eventually(() => store.isSessionTerminated);
    expect([store.isHeartbeatRejected, store.isDisplaced]).toEqual([false, false]);
  });

  // Each beat goes out only once the client has taken the answer before it, and every wait is on
  // the store's own state, so a slow machine only makes the test slower.
  it("counts failed sends and clears the failing mark with the next answer", async () => {
    const settled = 60_000;
    await hostApi.startSession(DEMO_SESSION_ID, "holder");
    standIn.control.failNext({ operation: "Heartbeat", mode: "graphql-error", count: 3 });
    // The 30 s beat never comes: only the test's beats go out.
    const { store, beat, logger } = connectionStore({ timers: new ManualTimers() });
    const failures = () => logger.lines().filter((line) => line.startsWith("warn heartbeat: send failed")).length;
    store.startHeartbeat(DEMO_SESSION_ID, "holder", "HOST");
    for (const counted of [1, 2]) {
      await eventually(() => failures() === counted, settled);
      expect(store.heartbeatFailing).toBe(false);
      beat();
    }
    await eventually(() => failures() === 3, settled);
    expect(store.heartbeatFailing).toBe(true);
    expect(store.latencyQuality).toBeNull();
    beat();
    await eventually(() => store.latencyQuality !== null, settled);
    expect([store.heartbeatFailing, failures()]).toEqual([false, 3]);
  }, 180_000);
});

describe("takeover at the stand-in", () => {
  it("a fresh holder yields on request and the requester claims", async () => {
    await hostApi.startSession(DEMO_SESSION_ID, "holder");
    const holder = connectionStore();
    const requester = connectionStore();
    holder.store.startHeartbeat(DEMO_SESSION_ID, "holder", "HOST");
    await eventually(() => holder.store.latencyQuality !== null);
    followForceDisconnect("holder", holder.store, "holder");
    followForceDisconnect("requester", requester.store, "requester");
    await eventually(() => started("OnHostForceDisconnect") === 2);

    const result = await requester.store.waitForTakeover(DEMO_SESSION_ID, "requester");
    expect(result).toEqual({ kind: "claimed", sessionId: DEMO_SESSION_ID });
    expect([holder.store.isDisplaced, holder.store.displacedSessionId, holder.store.currentSessionId]).toEqual([true, DEMO_SESSION_ID, null]);
    expect(requests("ConfirmHostDisconnect")[0].variables).toEqual({ sessionId: DEMO_SESSION_ID, requestingConnectionId: "requester" });
    const order = standIn.control.requests({ service: "graphql" }).map((entry) => entry.operation).filter((name) => /Disconnect|Claim/.test(name));
    expect(order).toEqual(["RequestHostForceDisconnect", "ConfirmHostDisconnect", "ClaimHostSession"]);
    expect(standIn.control.session({ sessionId: DEMO_SESSION_ID }).hostConnectionId).toBe("requester");
  });

  it("without a confirmation it asks again after waitSeconds + 2 s and answers that step", async () => {
    standIn.control.setWaitSeconds({ seconds: 0 });
    await hostApi.startSession(DEMO_SESSION_ID, "holder");
    const requester = connectionStore();
    const asked = Date.now();
    const result = await requester.store.waitForTakeover(DEMO_SESSION_ID, "requester");
    expect(result).toEqual({ kind: "force-disconnect-requested", waitSeconds: 0 });
    expect(Date.now() - asked).toBeGreaterThanOrEqual(2000);
    expect(requests("GetMyHostConnection")).toHaveLength(2);
  });

  it("claims at once when nobody holds the session", async () => {
    const requester = connectionStore();
    expect(await requester.store.takeOverSession(DEMO_SESSION_ID, "requester")).toEqual({ kind: "claimed", sessionId: DEMO_SESSION_ID });
    expect(requests("RequestHostForceDisconnect")).toHaveLength(0);
  });
});

describe("the live session picture at the stand-in", () => {
  it("follows the audience and cleans up when the service ends the session", async () => {
    const live = new LiveSessionStore();
    const { store } = connectionStore();
    wireLiveSession({ subscriptions: registry, api: liveSessionOperations(hostApi), getLatencyQuality: () => store.latencyQuality, liveSession: live, connection: store });
    stops.push(bindAudience(DEMO_SESSION_ID));
    await eventually(() => started("OnSessionUsersUpdate") === 1 && started("OnSessionStatusUpdate") === 1);
    expect(live.trackedSubscriptionCount).toBe(2);

    standIn.control.audienceJoin({ sessionId: DEMO_SESSION_ID, name: "Ana", language: "es" });
    standIn.control.audienceJoin({ sessionId: DEMO_SESSION_ID, name: "Ben", language: "de" });
    standIn.control.audienceJoin({ sessionId: DEMO_SESSION_ID, name: "Cai", language: "es" });
    await eventually(() => live.viewerCount === 3);
    expect(live.languageBreakdown.map((share) => [share.language, share.count])).toEqual([
      ["es", 2],
      ["de", 1],
    ]);

    standIn.control.terminateSession({ sessionId: DEMO_SESSION_ID, reason: "ADMIN" });
    await eventually(() => live.isSessionTerminated && live.terminationReason !== null);
    expect([live.sessionStatus, live.requiresTeardown, live.terminationReason, live.trackedSubscriptionCount, registry.size]).toEqual([
      "TERMINATED",
      true,
      "ADMIN",
      0,
      0,
    ]);
  });
});

describe("the host-viewer connection at the stand-in", () => {
  function viewerSession() {
    let regain = () => {};
    const session = new HostViewerSession({
      viewer: viewerApi,
      heartbeat: {
        api: connectionApi,
        onVisibilityRegained: (callback) => {
          regain = callback;
          return () => (regain = () => {});
        },
      },
    });
    stops.push(() => void session.leave());
    return { session, beat: () => regain() };
  }

  it("joins as a viewer, beats as VIEWER and lives through a network error until the service refuses it", async () => {
    const { session, beat } = viewerSession();
    expect(await session.join(DEMO_SESSION_ID, "es")).toBe(true);
    const viewer = standIn.control.session({ sessionId: DEMO_SESSION_ID }).users.find((user: { viewerConnectionId?: string }) => user.viewerConnectionId === session.connectionId);
    expect(viewer).toMatchObject({ selectedLanguage: "es", connectionStatus: "ACTIVE" });
    await eventually(() => requests("Heartbeat").length === 1);
    expect(requests("Heartbeat")[0].variables?.input).toMatchObject({ userType: "VIEWER", connectionId: session.connectionId });

    standIn.control.failNext({ operation: "Heartbeat", mode: "graphql-error" });
    beat();
    await eventually(() => requests("Heartbeat").length === 2);
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect([session.sessionId, session.disconnected]).toEqual([DEMO_SESSION_ID, false]);

    standIn.control.refuseNextHeartbeat({ sessionId: DEMO_SESSION_ID, status: "NOT_CONNECTED" });
    beat();
    await eventually(() => session.disconnected);
    expect([session.sessionId, session.connectionId]).toEqual([null, null]);
    expect(requests("LeaveViewerSession")).toHaveLength(0);
  });

  it("leaves its connection at the stand-in; a join of an ended session answers false", async () => {
    const { session } = viewerSession();
    await session.join(DEMO_SESSION_ID, "de");
    const connectionId = session.connectionId;
    await session.leave();
    expect(requests("LeaveViewerSession")[0].variables).toEqual({ sessionId: DEMO_SESSION_ID, connectionId });
    const users = standIn.control.session({ sessionId: DEMO_SESSION_ID }).users;
    expect(users.every((user: { connectionStatus: string }) => user.connectionStatus !== "ACTIVE")).toBe(true);
    standIn.control.terminateSession({ sessionId: DEMO_SESSION_ID });
    expect(await session.join(DEMO_SESSION_ID, "de")).toBe(false);
  });
});
