// The main window's page objects, made once, in dependency order, with their ports. The page-wide
// names other modules use (`hostStore`, `setHostStoreApi`, ...) are accessors onto the one window
// this page made; a new store is one constructor call in `createMainWindow`.

import { i18n } from "../i18n";
import { invoke, type InvokeCommand } from "../services/bridge";
import { exposeForTests, renderFault } from "../services/testHandle";
import { setCloudCallLimit } from "../services/cloud/cloudCallLimit";
import { connectionApi, hostApi, hostMonitor, sessionSettingsApi, viewerApi } from "../services/cloud/graphql/api";
import { OnViewerTranslationUpdate } from "../services/cloud/graphql/documents";
import type { HostApi, ConnectionApi, HostMonitor, SessionSettingsApi, ViewerApi } from "../services/cloud/graphql/api";
import { HostViewerSession } from "../services/cloud/hostViewerSession";
import { bindAudience, bindForceDisconnect, bindHostSession } from "../services/cloud/liveSessionWiring";
import { signInGateway, type SignInGateway } from "../services/cloud/signInGateway";
import type { SubscriptionRegistry } from "../services/cloud/subscriptionRegistry";
import type { KeyValueStorage } from "../services/cloud/tokenStorage";
import { ObsServerStore } from "../overlays/obsServerStore";
import { OverlayBridge } from "../overlays/overlayBridge";
import { rtlLanguageCodes } from "../overlays/overlayModel";
import { OverlayLayoutsStore, overlayOptionsFromItem } from "../overlays/overlayLayoutsStore";
import { getOverlayOrchestration, type OrchestrationWiring } from "../overlays/overlayOrchestrationAccess";
import { OverlaysStore } from "../overlays/overlaysStore";
import { quitProtectionAggregate } from "../audio/quitProtection";
import { forgetAccount } from "../stores/forgetAccount";
import { HeldSessions } from "../stores/heldSessions";
import { AuthStore } from "../stores/authStore";
import { HostStore, type HostStoreApi } from "../stores/hostStore";
import { getLiveSessionController, hostingControllers, liveSessionControllers } from "../stores/liveSessionController";
import { LiveSessionStore } from "../stores/liveSessionStore";
import { MessagesStore } from "../stores/messagesStore";
import { ProfileStore } from "../stores/profileStore";
import { RegionStore } from "../stores/regionStore";
import { systemTimeZone } from "../schedules/wallClock";
import { appLogger } from "../services/appLogger";
import { SchedulesStore } from "../stores/schedulesStore";
import { SessionDeadlinesStore } from "../stores/sessionDeadlinesStore";
import { pageStorage, SessionPresetsStore } from "../stores/sessionPresetsStore";
import { SessionSelectionStore } from "../stores/sessionSelectionStore";
import { SessionStore, type SessionStoreApi } from "../stores/sessionStore";
import { createKeepScreenOnController, type KeepScreenOnController } from "../screens/settings/keepScreenOnController";

// The cloud clients and the native bridge the window's objects talk through.
export interface MainWindowPorts {
  hostApi: HostApi;
  connectionApi: ConnectionApi;
  sessionSettingsApi: SessionSettingsApi;
  viewerApi: ViewerApi;
  hostMonitor: HostMonitor;
  signInGateway: SignInGateway;
  invoke: InvokeCommand;
}

// What the start-up steps hand on to later ones.
export interface StartedServices {
  storage?: KeyValueStorage;
  registry?: SubscriptionRegistry;
}

export function createMainWindow(ports: MainWindowPorts) {
  const regionStore = new RegionStore();
  // The stores below start on their "not configured" operations; the bootstrap installs the
  // cloud's at its step.
  const authStore = new AuthStore();
  const profileStore = new ProfileStore();
  const messagesStore = new MessagesStore();
  const sessionStore = new SessionStore();
  const liveSessionStore = new LiveSessionStore();
  const hostStore = new HostStore({
    applySessionStart: (startedAt, sessionId) => liveSessionStore.applySessionStart(startedAt as number | null, sessionId),
  });
  const sessionSelectionStore = new SessionSelectionStore();
  const sessionPresetsStore = new SessionPresetsStore();
  const overlaysStore = new OverlaysStore({ rtlLanguages: () => rtlLanguageCodes(hostStore.transcribeLanguages) });
  const obsServerStore = new ObsServerStore({ invoke: (cmd, args) => ports.invoke(cmd, args) });
  const overlayBridge = new OverlayBridge({ store: overlaysStore });
  const overlayLayoutsStore = new OverlayLayoutsStore();
  // Read at start: the sessions this computer still hosts when the page was loaded again.
  const heldSessions = new HeldSessions({
    aggregate: quitProtectionAggregate,
    exitHostSession: (sessionId, connectionId) => ports.hostApi.exitSession(sessionId, connectionId),
    translate: (key) => i18n.t(key),
  });
  const hostViewerSession = new HostViewerSession({ viewer: ports.viewerApi, heartbeat: { api: ports.connectionApi } });
  let keepScreenOn: KeepScreenOnController | null = null;
  // Made only when the control panel loads: overlay windows load this module too and must never
  // rewrite the stored schedules or deadlines.
  let schedules: SchedulesStore | null = null;
  let deadlines: SessionDeadlinesStore | null = null;
  const orchestrationWiring: OrchestrationWiring = {
    translationDocument: OnViewerTranslationUpdate,
    hostMonitor: ports.hostMonitor,
    hostMonitorOutputsEnabled: () => regionStore.capabilities.hostMonitorOutputs,
    feed: obsServerStore,
    store: overlaysStore,
    bridge: overlayBridge,
  };
  const started: StartedServices = {};
  return {
    ports,
    started,
    regionStore,
    authStore,
    profileStore,
    messagesStore,
    sessionStore,
    liveSessionStore,
    hostStore,
    sessionSelectionStore,
    sessionPresetsStore,
    overlaysStore,
    obsServerStore,
    overlayBridge,
    overlayLayoutsStore,
    heldSessions,
    hostViewerSession,
    // Made when the control panel loads: it takes the wake lock at once when the switch is on.
    keepScreenOnController: () => (keepScreenOn ??= createKeepScreenOnController()),
    schedulesStore: () => (schedules ??= new SchedulesStore({ storage: pageStorage(), logger: appLogger, currentZone: systemTimeZone })),
    sessionDeadlinesStore: () => (deadlines ??= new SessionDeadlinesStore({ storage: pageStorage(), logger: appLogger })),
    orchestrationWiring,
    // Sign-out and a region change forget the account's data through this one routine.
    forgetAccount: () => forgetAccount({ user: profileStore, host: hostStore, selection: sessionSelectionStore, messages: messagesStore }),
  };
}

export type MainWindow = ReturnType<typeof createMainWindow>;

export const applicationPorts: MainWindowPorts = {
  hostApi,
  connectionApi,
  sessionSettingsApi,
  viewerApi,
  hostMonitor,
  signInGateway,
  invoke: (cmd, args) => invoke(cmd, args),
};

// The page's main window. Pages other than the main window make it too but never start it.
export const mainWindow: MainWindow = createMainWindow(applicationPorts);

// The test variant's one handle, window.__dorvaneStores; the shipped build compiles it away.
exposeForTests({
  authStore: mainWindow.authStore,
  regionStore: mainWindow.regionStore,
  profileStore: mainWindow.profileStore,
  messagesStore: mainWindow.messagesStore,
  sessionStore: mainWindow.sessionStore,
  liveSessionStore: mainWindow.liveSessionStore,
  hostStore: mainWindow.hostStore,
  overlaysStore: mainWindow.overlaysStore,
  overlayLayoutsStore: mainWindow.overlayLayoutsStore,
  overlayOptionsFromItem,
  obsServerStore: mainWindow.obsServerStore,
  overlayBridge: mainWindow.overlayBridge,
  hostViewerSession: mainWindow.hostViewerSession,
  sessionSelectionStore: mainWindow.sessionSelectionStore,
  liveSessionControllers: { get: getLiveSessionController, hosting: hostingControllers, all: liveSessionControllers },
  liveSessionBindings: { bindAudience, bindHostSession, bindForceDisconnect },
  get subscriptionRegistry() {
    return mainWindow.started.registry;
  },
  get overlayOrchestration() {
    return getOverlayOrchestration();
  },
  get sessionDeadlinesStore() {
    return mainWindow.sessionDeadlinesStore();
  },
  cloudCallLimit: { set: setCloudCallLimit },
  renderFault,
});

// The page-wide names, onto the page's main window.
/** The sign-in store; `setAuthGateway` installs the region's gateway. */
export const authStore = mainWindow.authStore;
/** The chosen service region. */
export const regionStore = mainWindow.regionStore;
/** The signed-in user's profile; the bootstrap installs `hostApi` as its operations. */
export const profileStore = mainWindow.profileStore;
/** User-facing messages, newest first. */
export const messagesStore = mainWindow.messagesStore;
/** The hosting connection: heartbeat, latency and takeover. */
export const sessionStore = mainWindow.sessionStore;
/** The monitored live session: users, status and subscriptions. */
export const liveSessionStore = mainWindow.liveSessionStore;
/** Hosting data: venues, sessions and transcription languages. */
export const hostStore = mainWindow.hostStore;
/** The session the control panel works on. */
export const sessionSelectionStore = mainWindow.sessionSelectionStore;
/** The overlay windows of the hosted sessions. */
export const overlaysStore = mainWindow.overlaysStore;
/** Saved sets of overlays, per venue and per account. */
export const overlayLayoutsStore = mainWindow.overlayLayoutsStore;
/** The browser-source feed client. */
export const obsServerStore = mainWindow.obsServerStore;
/** The host-viewer connection. */
export const hostViewerSession = mainWindow.hostViewerSession;
/** Replaces the operations `hostStore` calls; the bootstrap installs `hostApi` this way. */
export const setHostStoreApi = (api: HostStoreApi): void => mainWindow.hostStore.setHostStoreApi(api);
/** Installs the operations `sessionStore` calls; the bootstrap installs `connectionApi` this way. */
export const setSessionStoreApi = (api: SessionStoreApi): void => mainWindow.sessionStore.setSessionStoreApi(api);
/** Installs the region's sign-in gateway into `authStore`. */
export const setAuthGateway = (gateway: SignInGateway): void => mainWindow.authStore.setGateway(gateway);
