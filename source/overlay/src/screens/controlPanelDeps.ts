// The page-wide stores and services the control panel root works on by default.

import { generateQr } from "../overlays/generateQr";
import { getOverlayOrchestration } from "../overlays/overlayOrchestrationAccess";
import { obsServerStore } from "../overlays/obsServerStore";
import { overlaysStore } from "../overlays/overlaysStore";
import { bindAudience, bindForceDisconnect, bindHostSession, forceDisconnectUser } from "../services/cloud/liveSessionWiring";
import { authStore } from "../stores/authStore";
import { hostStore } from "../stores/hostStore";
import { getLiveSessionController, hostingControllers } from "../stores/liveSessionController";
import { liveSessionStore } from "../stores/liveSessionStore";
import { messagesStore } from "../stores/messagesStore";
import { profileStore } from "../stores/profileStore";
import { regionStore } from "../stores/regionStore";
import { readLastSessionDraft, saveLastSessionDraft, sessionPresetsStore } from "../stores/sessionPresetsStore";
import { sessionSelectionStore } from "../stores/sessionSelectionStore";
import { applySessionSettingEdit, loadSessionSettings } from "../stores/sessionSettings";
import { sessionStore } from "../stores/sessionStore";
import type { ControlPanelDeps } from "./ControlPanelRoot";

export function defaultControlPanelDeps(hostViewer: ControlPanelDeps["hostViewer"]): ControlPanelDeps {
  return {
    auth: authStore,
    regions: regionStore,
    user: profileStore,
    host: hostStore,
    feed: obsServerStore,
    messages: messagesStore,
    selection: sessionSelectionStore,
    ownedControllers: () => hostingControllers(),
    // Made on first request, so a session opened for the first time has its controller at once.
    controllerFor: (sessionId) => {
      try {
        return getLiveSessionController(sessionId);
      } catch {
        return null;
      }
    },
    hostViewer,
    session: sessionStore,
    live: liveSessionStore,
    presets: sessionPresetsStore,
    lastDrafts: { read: (venueId) => readLastSessionDraft(venueId), save: (venueId, draft) => saveLastSessionDraft(venueId, draft) },
    bindings: { bindHostSession, bindAudience, bindForceDisconnect, forceDisconnectUser },
    orchestration: getOverlayOrchestration,
    overlays: overlaysStore,
    generateQr,
    sessionSettings: { load: loadSessionSettings, apply: applySessionSettingEdit },
  };
}
