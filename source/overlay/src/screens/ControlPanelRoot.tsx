import { reaction } from "mobx";
import { observer } from "mobx-react-lite";
import { useEffect, useState, type ReactElement, type ReactNode } from "react";
import { useTranslation } from "react-i18next";

import { appLogger } from "../services/appLogger";
import { errorMessage } from "../services/errors";
import { throwRaisedRenderFault } from "../services/testHandle";
import { addOpenSettingsHandler } from "../services/openSettingsHandlers";
import { forgetAccount } from "../stores/forgetAccount";
import type { SchedulesStore } from "../stores/schedulesStore";
import type { SessionSelectionStore } from "../stores/sessionSelectionStore";
import { hostGateReason, isProfileBusy, rootScreen, selectedSessionStatus } from "./controlPanelState";
import { protectedQuitFlow, type ProtectedQuitOptions } from "./quit/protectedQuitFlow";
import { QuitProtectionDialog } from "./quit/QuitProtectionDialog";
import { endAllAndQuit, exitHostingAndQuit, settleEach } from "./quit/quitRoutines";
import { ReportsView, type ReportRow, type ReportsHost } from "./reports/ReportsView";
import type { SessionActions } from "./sessionActions";
import type { SessionRow } from "./sessions/sessionsHost";
import {
  hostsAnotherSessionHere,
  makeSessionActions,
  SessionsView,
  userScope,
  useSelectedSessionWiring,
  type SessionsHost,
  type SessionsViewDeps,
} from "./SessionsView";
import { createKeepScreenOnController, type KeepScreenOnController } from "./settings/keepScreenOnController";
import { SettingsView, type FeedSettings } from "./settings/SettingsView";
import { AppShell, type ViewId } from "./shell/AppShell";
import { HostGate } from "./shell/HostGate";
import { CheckingSession, SessionExpiredNotice } from "./shell/SessionExpiredNotice";
import { SignInScreen, type SignInAuth, type SignInRegions } from "./shell/SignInScreen";
import { DeadlineDialog } from "./schedules/DeadlinePanels";
import { extendDeadline } from "./schedules/scheduleRunners";
import { SchedulesView } from "./schedules/SchedulesView";
import { useScheduleRunners } from "./schedules/useScheduleRunners";
import { TakeoverDialog } from "./workspace/TakeoverDialog";
import type { SessionController } from "./workspace/workspacePorts";
import "./shell/shell.css";

// The feed address the status strip shows until the feed server reports its own.
export const DEFAULT_FEED_URL = `http://127.0.0.1:${__DORVANE_FEED_PORT__}`;

export interface RootAuth extends SignInAuth {
  readonly hasChecked: boolean;
  readonly isAuthenticated: boolean;
  readonly sessionExpired: boolean;
  signOut(): Promise<unknown>;
}

export interface RootRegions extends SignInRegions {
  readonly currentRegion?: { frontendUrl?: string; country?: string } | null;
  readonly config: { readonly defaultFrontendUrl?: string };
  readonly capabilities: { readonly hostMonitorOutputs: boolean };
}

const NO_LAYOUTS = { hydrate: () => Promise.resolve(), list: () => [] };

// The host gate's web-app address when neither the region nor the regions file names one.
export const FALLBACK_FRONTEND_URL = "https://app.dorvane.invalid";

export interface RootProfile {
  readonly profile: {
    canHost?: boolean | null;
    betaAccess?: boolean | null;
    cognitoUsername?: string | null;
    name?: string | null;
  } | null;
  readonly isLoading: boolean;
  readonly error: string | null | undefined;
  // The service answered the last read, with a profile or with none.
  readonly answered: boolean;
  fetchProfile(): Promise<unknown>;
  reset(): void;
}

export interface RootHost extends ReportsHost, SessionsHost {
  readonly hostedSessions: ReadonlyArray<ReportRow & SessionRow>;
  readonly bootstrapLoading: boolean;
  readonly venuesAnswered: boolean;
  // A venue listing has settled since sign-in; absent counts as not yet.
  readonly venuesListed?: boolean;
  fetchMyVenues(): Promise<unknown>;
  reset(): void;
  // An automatic close of a session this computer does not hold; null when it failed.
  endSession(sessionId: string, connectionId: string): Promise<unknown>;
}

export interface RootController {
  readonly hasHostOwnership: boolean;
  readonly status: { phase: string; sessionId?: string | null };
  endSession(): Promise<unknown>;
  exitSession(): Promise<unknown>;
}

export interface RootMessages {
  readonly items: ReadonlyArray<{ id: string; message: string }>;
  readonly count: number;
  dismiss(id: string): void;
  clear(): void;
  push(message: string): unknown;
}

export interface ControlPanelDeps extends SessionsViewDeps {
  auth: RootAuth;
  regions: RootRegions;
  user: RootProfile;
  host: RootHost;
  feed: FeedSettings;
  messages: RootMessages;
  selection: SessionSelectionStore;
  // The overlay windows' records, of every session with windows here.
  overlays: SessionsViewDeps["overlays"] & { readonly overlays: ReadonlyArray<{ readonly sessionId: string }> };
  // The live-session controllers that hold host ownership or are being taken live, in order of
  // creation: a quit, sign-out or reload leaves each of them.
  ownedControllers: () => readonly RootController[];
  // The session's controller, made on first request; null while the controllers are not wired.
  controllerFor: (sessionId: string) => SessionController | null;
  wakeLock?: KeepScreenOnController;
  quit?: Pick<ProtectedQuitOptions, "events" | "closeToTray" | "invoke">;
  // Made only in the main window; without them the schedules view and runners stay out.
  schedules?: SchedulesStore;
  applyOverlayLayout?: (layoutId: string, sessionId: string) => Promise<unknown>;
  // A session this computer still hosts as the page starts again, to be opened and resumed.
  held?: RootHeld;
}

export interface RootHeld {
  readonly toResume: { sessionId: string; connectionId: string } | null;
  resumeTaken(sessionId: string): void;
  // The offered session's status could not be read: it is let go of.
  resumeFailed?(sessionId: string): Promise<void>;
  // Releases every held session not yet taken back, as leaving hosting does.
  release?(): Promise<void>;
  // The held sessions not yet taken back; each keeps quit protection on.
  notTakenBack?(): readonly string[];
}

// The sessions a quit would leave: the owned controllers' and the held ones not taken back.
function liveSessionCount(deps: Pick<ControlPanelDeps, "ownedControllers" | "held">): number {
  const owned = deps.ownedControllers();
  const ownedIds = new Set(owned.map((controller) => controller.status.sessionId));
  return owned.length + (deps.held?.notTakenBack?.() ?? []).filter((sessionId) => !ownedIds.has(sessionId)).length;
}

async function releaseHeld(deps: Pick<ControlPanelDeps, "held">): Promise<void> {
  try {
    await deps.held?.release?.();
  } catch (reason) {
    appLogger.warn("controlPanel: releasing a held session failed", { error: errorMessage(reason) });
  }
}

// Leaves each owned controller with `step`, then releases the held sessions not taken back;
// answers false, releasing nothing, while a controller still holds host ownership.
async function leaveEach(deps: Pick<ControlPanelDeps, "ownedControllers" | "held">, step: (controller: RootController) => Promise<unknown>): Promise<boolean> {
  if (!(await settleEach(deps.ownedControllers(), step))) return false;
  await releaseHeld(deps);
  return true;
}

// Releases everything this computer holds, then signs out; the overlay windows of every session,
// hosted here or not, close with the account. The resets run whatever failed.
export async function signOutEverywhere(deps: ControlPanelDeps): Promise<void> {
  const tornDown = new Set<string>();
  const teardown = async (sessionId: string, what: string) => {
    tornDown.add(sessionId);
    try {
      await deps.orchestration().teardownSession(sessionId);
    } catch (reason) {
      appLogger.warn(`controlPanel: closing the overlays of ${what} before sign-out failed`, { sessionId, error: errorMessage(reason) });
    }
  };
  for (const controller of deps.ownedControllers()) {
    const sessionId = controller.status.sessionId;
    try {
      await controller.exitSession();
    } catch (reason) {
      appLogger.warn("controlPanel: exiting a hosted session before sign-out failed", { error: errorMessage(reason) });
    }
    if (sessionId) await teardown(sessionId, "a hosted session");
  }
  // While the tokens still exist.
  await releaseHeld(deps);
  if (deps.selection.selectedSession?.mode === "host-viewer") {
    try {
      await deps.hostViewer.leave();
    } catch (reason) {
      appLogger.warn("controlPanel: leaving the host-viewer session before sign-out failed", { error: errorMessage(reason) });
    }
  }
  const selected = deps.selection.selectedSession?.sessionId;
  const others = new Set([...(selected ? [selected] : []), ...deps.overlays.overlays.map((overlay) => overlay.sessionId)]);
  for (const sessionId of others) if (!tornDown.has(sessionId)) await teardown(sessionId, "a session");
  try {
    await deps.auth.signOut();
  } catch (reason) {
    appLogger.warn("controlPanel: sign-out failed", { error: errorMessage(reason) });
  }
  forgetAccount(deps);
}

function useQuitFlow(deps: ControlPanelDeps) {
  const [flow] = useState(() =>
    protectedQuitFlow({
      ...deps.quit,
      liveSessionCount: () => liveSessionCount(deps),
      endAllAndQuit: () =>
        endAllAndQuit({
          invoke: deps.quit?.invoke,
          endSessions: () => leaveEach(deps, (controller) => controller.endSession()),
        }),
      exitHostingAndQuit: () =>
        exitHostingAndQuit({
          invoke: deps.quit?.invoke,
          exitSessions: () => leaveEach(deps, (controller) => controller.exitSession()),
        }),
    }),
  );
  useEffect(() => {
    flow.start();
    return () => flow.stop();
  }, [flow]);
  return flow;
}

// What the page puts between the root and its screens, so that a screen which fails to render
// leaves the quit flow, the runners and the selected session's bindings running. `leaveHosting`
// exits hosting of every session held here and answers whether none is held any more.
export type ScreensGuard = (screens: ReactNode, leaveHosting: () => Promise<boolean>) => ReactNode;

const unguarded: ScreensGuard = (screens) => screens;

export async function leaveHosting(deps: Pick<ControlPanelDeps, "ownedControllers" | "held">): Promise<boolean> {
  try {
    return await leaveEach(deps, (controller) => controller.exitSession());
  } catch (reason) {
    appLogger.warn("controlPanel: exiting hosting failed", { error: errorMessage(reason) });
    return false;
  }
}

// Holds what must outlive the screens: the quit flow and its dialog, the session actions, the
// selected session's bindings, the runners and the profile and venue reads.
export const ControlPanelRoot = observer(function ControlPanelRoot({ deps, guard = unguarded }: { deps: ControlPanelDeps; guard?: ScreensGuard }) {
  const { auth, regions, user, host, messages, selection } = deps;
  const quit = useQuitFlow(deps);
  const [actions] = useState(() => makeSessionActions(deps));
  useSelectedSessionWiring(deps);
  // The profile outlives a sign-out until the account is forgotten: the runners stop at once.
  const scope = auth.isAuthenticated ? userScope(regions, user) : null;
  useScheduleRunners({
    scope,
    hostBusy: host.bootstrapLoading,
    schedules: deps.schedules,
    deadlines: deps.deadlines,
    host,
    hasLocalSession: () => selection.selectedSession !== null || hostsAnotherSessionHere(deps),
    // The live figures follow the open session, whose status updates they read.
    sessionEnded: (sessionId) => deps.live.sessionId === sessionId && deps.live.isSessionTerminated,
    ownedControllers: deps.ownedControllers,
    connectionId: () => deps.session.connectionId ?? deps.session.initConnectionId(),
    openSession: (sessionId) => actions.openSession(sessionId),
    messages,
    applyOverlayLayout: deps.applyOverlayLayout,
  });

  useEffect(
    () =>
      reaction(
        () => auth.isAuthenticated,
        (authenticated) => {
          if (!authenticated) return;
          void user.fetchProfile();
          void host.fetchMyVenues();
        },
        { fireImmediately: true },
      ),
    [auth, user, host],
  );
  const [leave] = useState(() => () => leaveHosting(deps));
  useEffect(() => {
    const held = deps.held;
    if (!held) return;
    return reaction(
      () => held.toResume,
      (session) => {
        if (!session) return;
        held.resumeTaken(session.sessionId);
        void actions.resumeHeld(session.sessionId, session.connectionId).then((known) => {
          if (!known) return held.resumeFailed?.(session.sessionId);
        });
      },
      { fireImmediately: true },
    );
  }, [deps, actions]);

  return (
    <>
      {quit.open && (
        <QuitProtectionDialog
          liveSessionCount={quit.liveSessionCount}
          onMinimizeToTray={() => void quit.minimizeToTray()}
          onExitHostingAndQuit={() => void quit.exitHostingAndQuit()}
          onEndSessionsAndQuit={() => void quit.endSessionsAndQuit()}
          onCancel={() => quit.cancel()}
        />
      )}
      {guard(<ControlPanelScreens deps={deps} actions={actions} />, leave)}
    </>
  );
});

const ControlPanelScreens = observer(function ControlPanelScreens({ deps, actions }: { deps: ControlPanelDeps; actions: SessionActions }) {
  throwRaisedRenderFault();
  const { auth, regions, user, host, feed, messages, selection } = deps;
  const [activeView, setActiveView] = useState<ViewId>("sessions");
  const [wakeLock] = useState(() => deps.wakeLock ?? createKeepScreenOnController());
  const { t } = useTranslation();
  const scope = auth.isAuthenticated ? userScope(regions, user) : null;
  useEffect(() => addOpenSettingsHandler(() => setActiveView("settings")), []);

  const gate = hostGateReason(user.profile?.canHost, user.profile?.betaAccess, host.venues.length, regions.environment);
  const screen = rootScreen({
    hasChecked: auth.hasChecked,
    isAuthenticated: auth.isAuthenticated,
    sessionExpired: auth.sessionExpired,
    // Only the first venue listing holds the screen; a retry or refresh runs behind what it shows.
    profileBusy: isProfileBusy(user.isLoading, host.bootstrapLoading && host.venuesListed !== true, user.profile !== null, user.answered),
    gate,
  });
  const signOut = () => void signOutEverywhere(deps);
  const selected = selection.selectedSession;
  // A host-viewer selection has no controller: its chip follows the viewer connection.
  const phase = selected && selected.mode !== "host-viewer" ? deps.controllerFor(selected.sessionId)?.status.phase : undefined;
  const inProgress = phase !== undefined && phase !== "idle" && phase !== "ended";
  const frontendUrl = regions.currentRegion?.frontendUrl;
  // Only a warning of the signed-in user's own deadlines shows, and only in the signed-in frame.
  const warning = scope && screen === "frame" ? (deps.deadlines?.warningIn(scope.environment, scope.region, scope.userId) ?? null) : null;

  const views: Record<ViewId, () => ReactElement> = {
    sessions: () => <SessionsView deps={deps} actions={actions} />,
    schedules: () =>
      deps.schedules ? (
        <div className="control-panel-content">
          <SchedulesView
            host={host}
            schedules={deps.schedules}
            layouts={deps.overlayScreens?.layouts ?? NO_LAYOUTS}
            environment={regions.environment}
            region={regions.currentRegionCode}
            userId={user.profile?.cognitoUsername ?? ""}
            onBack={() => setActiveView("sessions")}
            onCreated={(session) => {
              setActiveView("sessions");
              actions.openSession(session.sessionId);
            }}
            hostsAnotherSession={() => hostsAnotherSessionHere(deps)}
            applyOverlayLayout={deps.applyOverlayLayout}
          />
        </div>
      ) : (
        <div className="control-panel-content" />
      ),
    reports: () => <ReportsView host={host} frontendUrl={frontendUrl} onBack={() => setActiveView("sessions")} />,
    settings: () => <SettingsView feed={feed} wakeLock={wakeLock} alerts={messages} onBack={() => setActiveView("sessions")} />,
  };

  return (
    <div className="control-panel">
      {warning && deps.deadlines && (
        <DeadlineDialog
          key={warning.sessionId}
          deadline={warning}
          closing={deps.deadlines.isClosing(warning.sessionId)}
          onExtend={(minutes) => extendDeadline(deps.deadlines!, warning.sessionId, minutes, messages, t)}
          onDismiss={() => deps.deadlines?.dismissWarning(warning.sessionId)}
          onShown={(shown) => deps.deadlines?.markWarningSeen(shown)}
        />
      )}
      {actions.takeoverWaiting && !selected && (
        <TakeoverDialog waitSeconds={actions.takeoverWaitSeconds} onCancel={() => actions.cancelTakeover()} />
      )}
      {screen === "frame" ? (
        <AppShell
          activeView={activeView}
          onViewChange={setActiveView}
          environment={regions.environment}
          feedUrl={feed.localUrl || DEFAULT_FEED_URL}
          alertCount={messages.count}
          messages={messages.items}
          onDismiss={(id) => messages.dismiss(id)}
          chipStatus={selectedSessionStatus(selected, inProgress, deps.hostViewer.disconnected)}
          onOpenSession={() => setActiveView("sessions")}
        >
          {views[activeView]()}
        </AppShell>
      ) : (
        <main className="control-panel-content control-panel-content--fullscreen">
          {screen === "session-expired" && <SessionExpiredNotice onSignInAgain={signOut} />}
          {screen === "checking" && <CheckingSession />}
          {screen === "host-gate" && (
            <HostGate reason={gate} frontendUrl={frontendUrl} defaultFrontendUrl={regions.config.defaultFrontendUrl ?? FALLBACK_FRONTEND_URL} onSignOut={signOut} />
          )}
          {screen === "sign-in" && <SignInScreen auth={auth} regions={regions} />}
        </main>
      )}
    </div>
  );
});
