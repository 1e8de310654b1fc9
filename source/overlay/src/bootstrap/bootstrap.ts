// The main window's start-up: one ordered sequence of named steps. A step marked `waits` is
// awaited; any other step is started and the sequence goes straight on. A step that fails ends
// the sequence, because the steps after it rely on it, unless it is marked `continuesAfterFailure`.

import { Hub } from "aws-amplify/utils";
import { when } from "mobx";

import { i18n } from "../i18n";
import { appLogger, type AppLogger } from "../services/appLogger";
import { applyThemeVariables, brandPalette } from "../services/brandPalette";
import { errorMessage } from "../services/errors";
import { markStartup } from "../services/startupMarks";
import { runOpenSettingsHandlers } from "../services/openSettingsHandlers";
import { quitProtectionListeners } from "../services/quitProtectionListeners";
import { runQuitRequestedHandlers } from "../services/quitRequestedHandlers";
import { configureCloudClients, configureForRegion } from "../services/cloud/cloudConfig";
import { resetGraphqlClient } from "../services/cloud/graphql/client";
import { liveSessionOperations } from "../services/cloud/liveSessionOperations";
import { wireLiveSession } from "../services/cloud/liveSessionWiring";
import { listenConnectionState } from "../services/cloud/subscriptionRegistry";
import { createSecureStorage, KeychainStorage, migrateLegacyTokens } from "../services/cloud/tokenStorage";
import { quitProtectionAggregate } from "../audio/quitProtection";
import { getOverlayOrchestration, wireOverlayOrchestration } from "../overlays/overlayOrchestrationAccess";
import { sessionSettingsAudioHooks } from "../stores/liveSessionController";
import { wireLiveSessionControllers } from "../stores/liveSessionWiring";
import { installSessionSettingsDeps } from "../stores/sessionSettings";
import { mainWindow, type MainWindow, type StartedServices } from "./mainWindow";
import { createMainSubscriptionRegistry } from "./subscriptionRegistryWiring";

export interface BootstrapStep {
  name: string;
  waits: boolean;
  run: () => unknown;
  // Its failure is logged and the sequence goes on.
  continuesAfterFailure?: boolean;
}

// Resolves to true when every step ran; never rejects.
export async function runBootstrap(steps: readonly BootstrapStep[], logger: AppLogger = appLogger): Promise<boolean> {
  logger.info("bootstrap: starting", { steps: steps.length });
  for (const step of steps) {
    const failed = (reason: unknown) => logger.error("bootstrap: step failed", { step: step.name, error: errorMessage(reason) });
    try {
      const result = step.run();
      if (step.waits) {
        await result;
        markStartup(`bootstrap ${step.name}`);
      }
      // Not awaited: the sequence has gone on, so a late failure can only be reported.
      else if (result instanceof Promise) result.catch(failed);
    } catch (reason) {
      failed(reason);
      if (step.continuesAfterFailure) continue;
      return false;
    }
  }
  logger.info("bootstrap: finished");
  return true;
}

// The kept windows of a session taken back are fed again: each record is added to the overlay
// orchestration under its own id, which finds the window open and keeps its place.
async function adoptOverlays(overlays: MainWindow["overlaysStore"], sessionId: string): Promise<void> {
  const orchestration = getOverlayOrchestration();
  for (const record of overlays.listForSession(sessionId)) {
    const { overlayId, appearance, position, composition, geometry, obsSize } = record;
    await orchestration.addOverlay(sessionId, record.language, record.type, { overlayId, appearance, position, composition, geometry, obsSize });
  }
}

// What the steps hand on to later ones; the page's main window keeps its own.
export type BootstrapContext = StartedServices;

function required<T>(value: T | undefined, what: string): T {
  if (value === undefined) throw new Error(`bootstrap: ${what} is missing`);
  return value;
}

// In this order: token storage, legacy-token migration, region clients, theme variables, region
// runtime, operation groups, native event listeners, subscription registry, connection state,
// live session wiring, overlay orchestration, overlay windows, session settings, region
// transition, sign-in check. The steps start the objects `page` made.
export function mainWindowSteps(context: BootstrapContext = mainWindow.started, page: MainWindow = mainWindow): BootstrapStep[] {
  const { authStore, heldSessions, hostStore, liveSessionStore, messagesStore, overlaysStore, profileStore, regionStore, sessionStore } = page;
  const { hostApi, connectionApi, sessionSettingsApi, signInGateway } = page.ports;
  const storage = () => required(context.storage, "the token storage");
  const registry = () => required(context.registry, "the subscription registry");
  return [
    // First, so that every hydrate of the overlay windows waits for what is still hosted.
    {
      name: "readHeldSessions",
      waits: false,
      run: () => overlaysStore.keepSessions(heldSessions.start().then((held) => held.map((session) => session.sessionId))),
    },
    {
      name: "createSecureStorage",
      waits: true,
      run: () => {
        const storage = createSecureStorage();
        context.storage = storage;
        if (!(storage instanceof KeychainStorage)) return;
        authStore.setSecretStore(storage);
        // A session the secret store could not keep lasts this run only; the host is told.
        storage.onHeldInMemory(() => void page.messagesStore.push(i18n.t("auth.sessionNotRemembered")));
      },
    },
    // A failed migration leaves the remaining keys in local storage for the next start.
    { name: "migrateLegacyTokens", waits: true, continuesAfterFailure: true, run: () => migrateLegacyTokens(storage()) },
    {
      name: "configureForRegion",
      waits: false,
      run: () =>
        configureForRegion({
          region: required(regionStore.currentRegion, "the current region"),
          awsRegion: regionStore.currentRegionCode,
          storage: storage(),
          configure: configureCloudClients,
          gateway: signInGateway,
          setGateway: (gateway) => authStore.setGateway(gateway),
        }),
    },
    { name: "applyThemeVariables", waits: false, run: () => applyThemeVariables(brandPalette, document.documentElement) },
    {
      name: "regionRuntime",
      waits: false,
      run: () =>
        regionStore.setRuntime({ clear: () => page.forgetAccount() }),
    },
    {
      name: "operationGroups",
      waits: false,
      run: () => {
        profileStore.setApi(hostApi);
        hostStore.setHostStoreApi(hostApi);
        sessionStore.setSessionStoreApi(connectionApi);
      },
    },
    { name: "quitProtectionListeners", waits: false, run: () => quitProtectionListeners({ onOpenSettings: runOpenSettingsHandlers, onQuitRequested: runQuitRequestedHandlers }) },
    // A page loaded again after a crash sends what it holds whatever the ended page left on: the
    // sessions still hosted keep protection on, and nothing else is held yet.
    { name: "quitProtectionResend", waits: false, run: () => heldSessions.read.then(() => quitProtectionAggregate.resend()) },
    {
      name: "subscriptionRegistry",
      waits: false,
      run: () => {
        context.registry = createMainSubscriptionRegistry(page);
      },
    },
    {
      name: "listenConnectionState",
      waits: false,
      run: () => {
        const target = registry();
        listenConnectionState((channel, callback) => Hub.listen(channel as "api", callback), (state) => target.handleConnectionState(state));
      },
    },
    {
      name: "wireLiveSession",
      waits: false,
      run: () =>
        wireLiveSession({
          subscriptions: registry(),
          api: liveSessionOperations(hostApi),
          getLatencyQuality: () => sessionStore.latencyQuality,
          liveSession: liveSessionStore,
          connection: sessionStore,
        }),
    },
    { name: "wireOverlayOrchestration", waits: false, run: () => void wireOverlayOrchestration(registry(), page.orchestrationWiring) },
    { name: "hydrateOverlays", waits: true, run: () => overlaysStore.hydrate() },
    { name: "startListeningForWindowMoves", waits: false, run: () => void overlaysStore.startListeningForWindowMoves() },
    { name: "startSupervisingWindows", waits: false, run: () => void overlaysStore.startSupervisingWindows() },
    // The go-live controllers of the hosted sessions get their ports; each is made on first request.
    { name: "liveSessionControllers", waits: false, run: () => wireLiveSessionControllers({ ...page, ...page.ports }) },
    {
      name: "installSessionSettingsDeps",
      waits: false,
      run: () =>
        installSessionSettingsDeps({
          fetchSessionInfo: (sessionId) => hostApi.fetchSessionInfo(sessionId),
          updateSessionWifi: (input) => sessionSettingsApi.updateSessionWifi(input),
          updateSessionSchedule: (input) => sessionSettingsApi.updateSessionSchedule(input),
          updateHostSessionLanguage: (sessionId, connectionId, language) =>
            sessionSettingsApi.updateHostSessionLanguage(sessionId, connectionId, language),
          // Fields the edit leaves out stay out of the call.
          updateSessionContext: (update) =>
            sessionSettingsApi.updateSessionContext({
              sessionId: update.sessionId,
              sessionContext: update.sessionContext,
              sessionContextName: update.sessionContextName,
              sessionContextTemplateId: update.sessionContextTemplateId,
              sessionContextDefaultId: update.sessionContextDefaultId,
            }),
          updateSessionEndpointDelay: (sessionId, delayMs) => sessionSettingsApi.updateSessionEndpointDelay(sessionId, delayMs),
          getConnectionId: () => sessionStore.effectiveConnectionId,
          ...sessionSettingsAudioHooks(),
        }),
    },
    {
      name: "regionTransition",
      waits: false,
      run: () => {
        const target = registry();
        const tokens = storage();
        regionStore.setTransition({
          signOut: () => authStore.signOut(),
          onChange: (region, code) => {
            target.unregisterAll();
            resetGraphqlClient();
            configureCloudClients(region, code, tokens);
          },
        });
      },
    },
    { name: "checkAuthenticated", waits: true, run: () => authStore.checkAuthenticated() },
    // Each session still hosted is taken back by the control panel, or let go of.
    {
      name: "settleHeldSessions",
      waits: false,
      run: () =>
        heldSessions.settle({
          signedIn: authStore.isAuthenticated,
          signInUnreachable: authStore.signInUnreachable,
          signInSettled: () =>
            when(() => authStore.isAuthenticated || !authStore.signInUnreachable).then(() => authStore.isAuthenticated),
          getMyHostConnection: (sessionId) => sessionStore.api.getMyHostConnection(sessionId),
          adoptOverlays: (sessionId) => adoptOverlays(overlaysStore, sessionId),
          closeOverlays: (sessionId) => overlaysStore.closeSession(sessionId),
          pushMessage: (text) => messagesStore.push(text),
        }),
    },
  ];
}
