// @vitest-environment node
// The overlay orchestration and viewer demand against the stand-in service: the real subscription
// registry, GraphQL client and host-monitor operations; captions pushed by its control API.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { createLogger } from "../services/appLogger";
import { configureCloudClients } from "../services/cloud/cloudConfig";
import { createHostMonitor } from "../services/cloud/graphql/api";
import { resetGraphqlClient } from "../services/cloud/graphql/client";
import { OnViewerTranslationUpdate } from "../services/cloud/graphql/documents";
import { validateRegionsConfig } from "../services/cloud/regionsConfig";
import { signInGateway } from "../services/cloud/signInGateway";
import { createSubscriber, graphqlSubscribe, SubscriptionRegistry } from "../services/cloud/subscriptionRegistry";
import { memoryStorage } from "../services/cloud/tokenStorage";
import type { Timers } from "../services/timers";
import { AuthStore } from "../stores/authStore";
import { RecordingSink } from "../test-helpers/recordingSink";
import { overlayParts } from "../test-helpers/overlayParts";
import { startStandIn, type StandIn } from "../../tests/service/index.mjs";
import { OverlayOrchestration } from "./overlayOrchestration";
import { overlaysAdapter } from "./overlayOrchestrationAccess";
import { OverlayViewerDemand, viewerDemandGate } from "./overlayViewerDemand";

interface RequestEntry {
  service: string;
  operation: string;
  status: unknown;
  variables?: { input?: { entries?: Array<{ outputId: string; language: string; purposes: string[] }>; connectionId?: string } };
}

interface Control {
  requests(filter: { service?: string; operation?: string }): unknown[];
  terminateSession(argument: { sessionId: string }): unknown;
  refuseNextHostMonitorHeartbeat(argument: { sessionId: string; status: string }): unknown;
}

const HOST = { email: "host@demo.test", password: "demo-pass-1" };
const SESSION = "session-demo";
const MONITOR_OPERATIONS = ["JoinHostMonitor", "UpdateHostMonitor", "HostMonitorHeartbeat", "LeaveHostMonitor"];

let standIn: StandIn;
let auth: AuthStore;

const control = () => standIn.control as unknown as Control;
const monitorRequests = () =>
  (control().requests({ service: "graphql" }) as RequestEntry[]).filter((entry) => MONITOR_OPERATIONS.includes(entry.operation));

// Retry delays are recorded and cut short; the heartbeat interval stays real but short.
function quickTimers(delays: number[]): Timers {
  return {
    startRepeating: (callback, periodMs) => setInterval(callback, periodMs),
    stopRepeating: (handle) => clearInterval(handle),
    startOnce: (callback, delayMs) => {
      delays.push(delayMs);
      return setTimeout(callback, 10);
    },
    cancelOnce: (handle) => clearTimeout(handle),
  };
}

function setup(options: { demandOn: boolean; delays?: number[] }) {
  const logger = createLogger(new RecordingSink());
  const registry = new SubscriptionRegistry({
    ensureValidSession: (force) => auth.ensureValidSession(force),
    subscribe: createSubscriber(graphqlSubscribe),
    onSessionExpired: () => auth.markSessionExpired(),
  });
  const frames: Array<Record<string, unknown>> = [];
  const { emits, store, feed, bridge } = overlayParts(logger, async (cmd, args = {}) => {
    if (cmd === "obs_publish_frame") frames.push(args.frame as Record<string, unknown>);
    return null;
  });
  const hostMonitor = createHostMonitor(logger);
  const viewerDemand = viewerDemandGate(
    () => options.demandOn,
    () =>
      new OverlayViewerDemand(hostMonitor, {
        intervalMs: 300,
        timers: quickTimers(options.delays ?? []),
        onVisibilityRegained: () => () => {},
        logger,
      }),
  );
  const orchestration = new OverlayOrchestration({
    subscriptions: registry,
    translationDocument: OnViewerTranslationUpdate,
    overlays: overlaysAdapter(store),
    bridge,
    obs: feed,
    viewerDemand,
    logger,
  });
  return { orchestration, registry, emits, frames };
}

beforeAll(async () => {
  standIn = await startStandIn({ hostMonitorOutputs: true });
});

afterAll(async () => {
  await standIn.close();
});

beforeEach(async () => {
  standIn.control.reset({});
  const regions = validateRegionsConfig(standIn.regions)!;
  expect(regions.capabilities.hostMonitorOutputs).toBe(true);
  resetGraphqlClient();
  configureCloudClients(regions.regions["ap-southeast-2"], "ap-southeast-2", memoryStorage());
  auth = new AuthStore(signInGateway);
  await auth.initiateAuth(HOST.email);
  await auth.signInWithPassword(HOST.email, HOST.password);
  expect(auth.isAuthenticated).toBe(true);
});

afterEach(async () => {
  await signInGateway.signOut().catch(() => {});
});

describe("overlays against the stand-in", () => {
  it("routes pushed captions to the window and feed of their exact language and tells the service the demand", async () => {
    const { orchestration, registry, emits, frames } = setup({ demandOn: true });
    try {
      const br = await orchestration.addOverlay(SESSION, "pt-BR");
      const pt = await orchestration.addOverlay(SESSION, "pt-PT");
      await vi.waitFor(
        () => {
          standIn.control.pushCaption({ sessionId: SESSION, language: "pt-br", translatedText: "Bom dia", resultId: "r-br" });
          expect(frames.some((frame) => frame.resultId === "r-br")).toBe(true);
        },
        { timeout: 10_000, interval: 300 },
      );
      expect(emits.named(`overlay-translation:${br.overlayId}`).length).toBeGreaterThan(0);
      expect(emits.named(`overlay-translation:${pt.overlayId}`)).toEqual([]);
      expect(new Set(frames.filter((frame) => frame.type === "translation").map((frame) => frame.overlayId))).toEqual(
        new Set([br.overlayId]),
      );

      await vi.waitFor(() => expect(monitorRequests().map((entry) => entry.operation)).toContain("UpdateHostMonitor"), {
        timeout: 10_000,
      });
      const [join] = monitorRequests();
      expect(join.operation).toBe("JoinHostMonitor");
      expect(join.variables?.input?.entries).toEqual([{ outputId: "pt-br", language: "pt-br", purposes: ["OVERLAY"] }]);
      const update = monitorRequests().find((entry) => entry.operation === "UpdateHostMonitor");
      expect(update?.variables?.input?.entries?.map((entry) => entry.language)).toEqual(["pt-br", "pt-pt"]);

      await orchestration.removeOverlay(br.overlayId);
      await orchestration.removeOverlay(pt.overlayId);
      expect(registry.size).toBe(0);
      await vi.waitFor(() => expect(monitorRequests().at(-1)?.operation).toBe("LeaveHostMonitor"), { timeout: 10_000 });
    } finally {
      await orchestration.teardownSession(SESSION);
      registry.unregisterAll();
    }
  }, 40_000);

  it("drops the demand once the service reports the session terminated", async () => {
    const { orchestration, registry } = setup({ demandOn: true });
    try {
      await orchestration.addOverlay(SESSION, "de");
      await vi.waitFor(() => expect(monitorRequests().map((entry) => entry.operation)).toContain("HostMonitorHeartbeat"), {
        timeout: 10_000,
      });
      control().terminateSession({ sessionId: SESSION });
      await vi.waitFor(
        () => {
          const beats = (control().requests({ operation: "HostMonitorHeartbeat" }) as RequestEntry[]).length;
          expect(beats).toBeGreaterThanOrEqual(2);
        },
        { timeout: 10_000 },
      );
      const settled = monitorRequests().length;
      await new Promise((resolve) => setTimeout(resolve, 1000));
      expect(monitorRequests()).toHaveLength(settled);
      expect(monitorRequests().at(-1)?.operation).toBe("HostMonitorHeartbeat");
    } finally {
      await orchestration.teardownSession(SESSION);
      registry.unregisterAll();
    }
  }, 40_000);

  it("joins again after a rejected heartbeat", async () => {
    const delays: number[] = [];
    const { orchestration, registry } = setup({ demandOn: true, delays });
    try {
      control().refuseNextHostMonitorHeartbeat({ sessionId: SESSION, status: "NOT_JOINED" });
      await orchestration.addOverlay(SESSION, "de");
      await vi.waitFor(
        () => expect(monitorRequests().filter((entry) => entry.operation === "JoinHostMonitor")).toHaveLength(2),
        { timeout: 10_000 },
      );
      expect(delays).toEqual([5000]);
      const joins = monitorRequests().filter((entry) => entry.operation === "JoinHostMonitor");
      expect(joins[1].variables?.input?.connectionId).toBe(joins[0].variables?.input?.connectionId);
      await orchestration.teardownSession(SESSION);
      await vi.waitFor(() => expect(monitorRequests().at(-1)?.operation).toBe("LeaveHostMonitor"), { timeout: 10_000 });
    } finally {
      await orchestration.teardownSession(SESSION);
      registry.unregisterAll();
    }
  }, 40_000);

  it("sends no host-monitor operation while the capability is off", async () => {
    const { orchestration, registry } = setup({ demandOn: false });
    try {
      await orchestration.addOverlay(SESSION, "de");
      await orchestration.resyncViewerDemand(SESSION);
      await orchestration.sessionActivated(SESSION);
      await orchestration.teardownSession(SESSION);
      expect(monitorRequests()).toEqual([]);
    } finally {
      registry.unregisterAll();
    }
  });
});
