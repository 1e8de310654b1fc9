// The page's overlay orchestration: wired once by the main window's start-up, an inert substitute
// before that and in every other page.

import type { ObsServerStore } from "./obsServerStore";
import type { OverlayBridge } from "./overlayBridge";
import {
  OverlayOrchestration,
  toConfigFrame,
  type OrchestrationDependencies,
  type OverlayOrchestrationApi,
  type OverlaysAdapter,
  type SubscriptionRegistryLike,
} from "./overlayOrchestration";
import type { OverlaysStore } from "./overlaysStore";
import { OverlayViewerDemand, viewerDemandGate, type HostMonitorOperations } from "./overlayViewerDemand";

// Locked, demo and stats are not passed: a new overlay starts locked and not in demo mode.
export function overlaysAdapter(store: OverlaysStore): OverlaysAdapter {
  return {
    async create(input) {
      const record = await store.create({
        sessionId: input.sessionId,
        language: input.language,
        type: input.type,
        overlayId: input.overlayId,
        appearance: input.appearance,
        position: input.position,
        composition: input.composition,
        geometry: input.geometry,
        obsSize: input.obsSize,
        windowPosition: input.windowPosition,
      });
      return { overlayId: record.overlayId, sessionId: input.sessionId, language: input.language, config: toConfigFrame(record) };
    },
    remove: (overlayId) => store.remove(overlayId),
    subscribeToConfigChanges: (listener) => store.subscribeToConfigChanges(listener),
  };
}

export const UNCONFIGURED_OVERLAY_ID = "unconfigured";

export const inertOverlayOrchestration: OverlayOrchestrationApi = {
  addOverlay: async (sessionId, language) => ({ overlayId: UNCONFIGURED_OVERLAY_ID, sessionId, language }),
  removeOverlay: async () => {},
  teardownSession: async () => {},
  resyncViewerDemand: async () => {},
  sessionActivated: async () => {},
  teardownCount: () => 0,
  dispose: () => {},
};

let current: OverlayOrchestrationApi = inertOverlayOrchestration;

export function getOverlayOrchestration(): OverlayOrchestrationApi {
  return current;
}

// What the wiring takes from the cloud clients and the overlay stores.
export interface OrchestrationWiring {
  translationDocument: string;
  hostMonitor: HostMonitorOperations;
  hostMonitorOutputsEnabled: () => boolean;
  feed: ObsServerStore;
  store: OverlaysStore;
  bridge: OverlayBridge;
}

export function wireOverlayOrchestration(subscriptions: SubscriptionRegistryLike, wiring: OrchestrationWiring): OverlayOrchestrationApi {
  current.dispose();
  const feed = wiring.feed;
  void feed.init();
  const deps: OrchestrationDependencies = {
    subscriptions,
    translationDocument: wiring.translationDocument,
    overlays: overlaysAdapter(wiring.store),
    bridge: wiring.bridge,
    obs: feed,
    viewerDemand: viewerDemandGate(wiring.hostMonitorOutputsEnabled, () => new OverlayViewerDemand(wiring.hostMonitor)),
  };
  current = new OverlayOrchestration(deps);
  return current;
}
