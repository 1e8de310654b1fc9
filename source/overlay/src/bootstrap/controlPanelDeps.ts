// What the control panel's screens get of the main window: its stores and controllers, through
// the root's deps. A screen never imports a store instance.

import type { ControlPanelDeps } from "../screens/ControlPanelRoot";
import { hostingControllers, liveSessionControllers } from "../stores/liveSessionController";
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
    ownedControllers: () => hostingControllers(),
    // Reading never creates a controller: a session without one is not in progress.
    controllerFor: (sessionId) => liveSessionControllers.get(sessionId) ?? null,
    hostViewer: page.hostViewerSession,
    wakeLock: page.keepScreenOnController(),
  };
}
