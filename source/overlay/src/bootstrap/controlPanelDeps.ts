// What the control panel's screens get of the main window: its stores and controllers, through
// the root's deps. A screen never imports a store instance.

import { generateQr } from "../overlays/generateQr";
import { overlayOptionsFromItem } from "../overlays/overlayLayoutsStore";
import { copyToClipboard } from "../services/clipboard";
import { getOverlayOrchestration } from "../overlays/overlayOrchestrationAccess";
import type { ControlPanelDeps } from "../screens/ControlPanelRoot";
import { bindAudience, bindForceDisconnect, bindHostSession, forceDisconnectUser } from "../services/cloud/liveSessionWiring";
import { controllersToLeave, getLiveSessionController } from "../stores/liveSessionController";
import { readLastSessionDraft, saveLastSessionDraft } from "../stores/sessionPresetsStore";
import { applySessionSettingEdit, loadSessionSettings } from "../stores/sessionSettings";
import type { MainWindow } from "./mainWindow";

export function controlPanelDeps(page: MainWindow): ControlPanelDeps {
  return {
    auth: page.authStore,
    regions: page.regionStore,
    user: page.profileStore,
    host: page.hostStore,
    feed: page.obsServerStore,
    messages: page.messagesStore,
    selection: page.sessionSelectionStore,
    ownedControllers: () => controllersToLeave(),
    held: page.heldSessions,
    // Made on first request, so a session opened for the first time has its controller at once.
    controllerFor: (sessionId) => {
      try {
        return getLiveSessionController(sessionId);
      } catch {
        return null;
      }
    },
    hostViewer: page.hostViewerSession,
    wakeLock: page.keepScreenOnController(),
    session: page.sessionStore,
    live: page.liveSessionStore,
    presets: page.sessionPresetsStore,
    lastDrafts: { read: (venueId) => readLastSessionDraft(venueId), save: (venueId, draft) => saveLastSessionDraft(venueId, draft) },
    bindings: { bindHostSession, bindAudience, bindForceDisconnect, forceDisconnectUser },
    orchestration: getOverlayOrchestration,
    overlays: page.overlaysStore,
    generateQr,
    sessionSettings: { load: loadSessionSettings, apply: applySessionSettingEdit },
    overlayScreens: {
      overlays: page.overlaysStore,
      layouts: page.overlayLayoutsStore,
      bridge: page.overlayBridge,
      feedUrls: () => page.obsServerStore.urls(),
      copyText: (text) => copyToClipboard(text),
      orchestration: getOverlayOrchestration,
    },
    feedPanel: page.obsServerStore,
    deadlines: page.sessionDeadlinesStore(),
    schedules: page.schedulesStore(),
    // A schedule's saved layout is applied without a scope, each item added as it was saved.
    applyOverlayLayout: (layoutId, sessionId) =>
      page.overlayLayoutsStore.apply(layoutId, sessionId, (item) =>
        getOverlayOrchestration().addOverlay(sessionId, item.language, item.type, overlayOptionsFromItem(item)),
      ),
  };
}
