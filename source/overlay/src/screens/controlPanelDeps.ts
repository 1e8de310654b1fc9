// The page-wide stores and services the control panel root works on by default.

import { obsServerStore } from "../overlays/obsServerStore";
import { authStore } from "../stores/authStore";
import { hostStore } from "../stores/hostStore";
import { hostingControllers, liveSessionControllers } from "../stores/liveSessionController";
import { messagesStore } from "../stores/messagesStore";
import { profileStore } from "../stores/profileStore";
import { regionStore } from "../stores/regionStore";
import { sessionSelectionStore } from "../stores/sessionSelectionStore";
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
    // Reading never creates a controller: a session without one is not in progress.
    controllerFor: (sessionId) => liveSessionControllers.get(sessionId) ?? null,
    hostViewer,
  };
}
