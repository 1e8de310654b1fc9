// The page's overlay orchestration: wired once by the main window's start-up, an inert substitute
// before that and in every other page.

import { invoke } from "../services/bridge";
import { exposeForTests } from "../services/testHandle";
import { hostMonitor } from "../services/cloud/graphql/api";
import { OnViewerTranslationUpdate } from "../services/cloud/graphql/documents";
import { hostStore } from "../stores/hostStore";
import { regionStore } from "../stores/regionStore";
import { obsServerStore, type ObsServerStore } from "./obsServerStore";
import { OverlayBridge } from "./overlayBridge";
import { setTranscribeLanguagesReader, type TranscribeLanguageLike } from "./overlayModel";
import {
  OverlayOrchestration,
  toConfigFrame,
  type OrchestrationDependencies,
  type OverlayOrchestrationApi,
  type OverlaysAdapter,
  type SubscriptionRegistryLike,
} from "./overlayOrchestration";
import { overlaysStore, type OverlaysStore } from "./overlaysStore";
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

export const overlayBridge = new OverlayBridge({ store: overlaysStore });
exposeForTests("overlayBridge", overlayBridge);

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

// What the wiring takes from the cloud clients and the overlay stores; tests replace them.
export interface OrchestrationWiring {
  translationDocument: string;
  hostMonitor: HostMonitorOperations;
  hostMonitorOutputsEnabled: () => boolean;
  // The hosting store's transcription languages, for the records' right-to-left codes.
  transcribeLanguages: () => readonly TranscribeLanguageLike[];
  feed: ObsServerStore;
  store: OverlaysStore;
}

const pageWiring = (): OrchestrationWiring => ({
  translationDocument: OnViewerTranslationUpdate,
  hostMonitor,
  hostMonitorOutputsEnabled: () => regionStore.capabilities.hostMonitorOutputs,
  transcribeLanguages: () => hostStore.transcribeLanguages,
  feed: obsServerStore,
  store: overlaysStore,
});

export function wireOverlayOrchestration(
  subscriptions: SubscriptionRegistryLike,
  overrides: Partial<OrchestrationWiring> = {},
): OverlayOrchestrationApi {
  current.dispose();
  const wiring = { ...pageWiring(), ...overrides };
  setTranscribeLanguagesReader(wiring.transcribeLanguages);
  const feed = wiring.feed;
  feed.setInvoke((cmd, args) => invoke(cmd, args));
  void feed.init();
  const deps: OrchestrationDependencies = {
    subscriptions,
    translationDocument: wiring.translationDocument,
    overlays: overlaysAdapter(wiring.store),
    bridge: overlayBridge,
    obs: feed,
    viewerDemand: viewerDemandGate(wiring.hostMonitorOutputsEnabled, () => new OverlayViewerDemand(wiring.hostMonitor)),
  };
  current = new OverlayOrchestration(deps);
  exposeForTests("overlayOrchestration", current);
  return current;
}
