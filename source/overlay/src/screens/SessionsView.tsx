// The "sessions" view of the control panel: the host-viewer workspace, the session workspace, or
// the list with its create dialog; and the wiring the root starts for the selected session.

import { observer } from "mobx-react-lite";
import { reaction } from "mobx";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";

import { bindSelectedSession, type BindSelectedSessionDependencies } from "../overlays/bindSelectedSession";
import type { LayoutScope } from "../overlays/overlayLayoutsStore";
import type { HostVenue } from "../services/cloud/graphql/types";
import { hostsAnotherSession } from "../stores/liveSessionController";
import type { SessionSelectionStore } from "../stores/sessionSelectionStore";
import type { TakeoverResult } from "../stores/sessionStore";
import { SessionActions } from "./sessionActions";
import { CreateSessionDialog } from "./sessions/CreateSessionDialog";
import { HostedSessionList } from "./sessions/HostedSessionList";
import type { LastDrafts, SessionPresets } from "./sessions/SessionCreationForm";
import { lookupSession } from "./sessions/sessionLookup";
import type { SessionFormHost, SessionListHost } from "./sessions/sessionsHost";
import type { FeedState } from "./overlays/ObsPanel";
import type { OverlayScreenDeps } from "./overlays/overlayScreenDeps";
import { HostViewerWorkspace } from "./workspace/HostViewerWorkspace";
import { buildJoinUrl } from "./workspace/joinUrl";
import type { SessionDeadlinesStore } from "../stores/sessionDeadlinesStore";
import { SessionWorkspace } from "./workspace/SessionWorkspace";
import type {
  QrMaker,
  SessionController,
  SessionSettingsPort,
  WorkspaceConnection,
  WorkspaceHost,
  WorkspaceLive,
} from "./workspace/workspacePorts";
import "./sessions/sessions.css";

export interface SessionsHost extends SessionFormHost, SessionListHost, WorkspaceHost {
  readonly venues: readonly HostVenue[];
  lookUpSession(sessionId: string): Promise<unknown>;
}

export interface SessionsConnection extends WorkspaceConnection {
  readonly isHeartbeatRejected: boolean;
  readonly isDisplaced: boolean;
  readonly displacedSessionId: string | null;
  initConnectionId(): string;
  adoptConnectionId?(connectionId: string): void;
  waitForTakeover(sessionId: string, connectionId: string): Promise<TakeoverResult>;
  cancelTakeover(): void;
}

export interface SessionsRegions {
  readonly environment: string;
  readonly currentRegionCode: string;
  readonly currentRegion?: { frontendUrl?: string; country?: string } | null;
  readonly capabilities: { readonly hostMonitorOutputs: boolean };
}

export interface SessionBindings {
  bindHostSession(sessionId: string): () => void;
  bindAudience(sessionId: string): () => void;
  bindForceDisconnect(sessionId: string, connectionId: string): () => void;
  forceDisconnectUser(sessionId: string, cognitoUsername: string): Promise<unknown>;
}

export interface SessionsOrchestration {
  teardownSession(sessionId: string): Promise<unknown>;
  sessionActivated(sessionId: string): Promise<unknown>;
}

// What the view and its wiring take from the page; the root hands its deps through.
export interface SessionsViewDeps {
  host: SessionsHost;
  regions: SessionsRegions;
  user: { readonly profile: { name?: string | null; cognitoUsername?: string | null } | null };
  session: SessionsConnection;
  live: WorkspaceLive;
  selection: SessionSelectionStore;
  presets: SessionPresets;
  lastDrafts: LastDrafts;
  bindings: SessionBindings;
  // Read at each call: the start-up wires the orchestration after the root may have drawn.
  orchestration: () => SessionsOrchestration;
  overlays: BindSelectedSessionDependencies["overlays"] & { hydrate(): Promise<unknown> };
  generateQr: QrMaker;
  sessionSettings: SessionSettingsPort;
  controllerFor: (sessionId: string) => SessionController | null;
  ownedControllers: () => ReadonlyArray<{ readonly hasHostOwnership: boolean; readonly status: { sessionId?: string | null } }>;
  hostViewer: { readonly disconnected: boolean; join(sessionId: string, language: string): Promise<boolean>; leave(): Promise<unknown> };
  // The overlay screens, the feed client and the deadlines; the workspaces leave their places empty without them.
  overlayScreens?: OverlayScreenDeps;
  feedPanel?: FeedState;
  deadlines?: SessionDeadlinesStore;
}

// The signed-in user's scope while a profile is held: it keys the deadlines, layouts and schedules.
export function userScope(regions: Pick<SessionsRegions, "environment" | "currentRegionCode">, user: SessionsViewDeps["user"]): LayoutScope | null {
  const profile = user.profile;
  if (!profile) return null;
  return { environment: regions.environment, region: regions.currentRegionCode, userId: profile.cognitoUsername ?? "" };
}

// Without an id: whether any session is hosted here.
export function hostsAnotherSessionHere(deps: Pick<SessionsViewDeps, "ownedControllers">, sessionId?: string): boolean {
  const owned = deps.ownedControllers();
  return sessionId === undefined ? owned.length > 0 : hostsAnotherSession(owned, sessionId);
}

export function makeSessionActions(deps: SessionsViewDeps): SessionActions {
  return new SessionActions({
    host: deps.host,
    session: deps.session,
    selection: deps.selection,
    hostViewer: deps.hostViewer,
    hostViewerAvailable: () => deps.regions.capabilities.hostMonitorOutputs,
    bindForceDisconnect: (sessionId, connectionId) => deps.bindings.bindForceDisconnect(sessionId, connectionId),
    hostsAnotherSession: (sessionId) => hostsAnotherSessionHere(deps, sessionId),
  });
}

// Started once by the root: the overlays' hydrate when nothing is selected, the selected-session
// binding, and the end of a host-viewer selection whose connection the service dropped.
export function useSelectedSessionWiring(deps: SessionsViewDeps): void {
  useEffect(() => {
    if (!deps.selection.selectedSession) void deps.overlays.hydrate().catch(() => {});
  }, [deps]);
  useEffect(() => {
    const { host, regions, session } = deps;
    return bindSelectedSession({
      selection: () => deps.selection.selectedSession,
      bindHostSession: (sessionId) => deps.bindings.bindHostSession(sessionId),
      bindAudience: (sessionId) => deps.bindings.bindAudience(sessionId),
      live: deps.live,
      heartbeatRejected: () => session.isHeartbeatRejected,
      sessionActive: (sessionId) => lookupSession(host, sessionId).status === "ACTIVE",
      onSessionActive: (sessionId) => deps.orchestration().sessionActivated(sessionId),
      lifecycleFor: (sessionId) => deps.controllerFor(sessionId),
      teardownSession: (sessionId) => deps.orchestration().teardownSession(sessionId),
      sessionName: (sessionId) => lookupSession(host, sessionId).name,
      joinUrl: (sessionId) => buildJoinUrl(regions.currentRegion?.frontendUrl, sessionId, regions.currentRegion?.country),
      generateQr: deps.generateQr,
      overlays: deps.overlays,
    });
  }, [deps]);
  useEffect(
    () =>
      reaction(
        () => {
          const selected = deps.selection.selectedSession;
          return selected?.mode === "host-viewer" && deps.hostViewer.disconnected ? selected.sessionId : null;
        },
        (sessionId) => {
          if (sessionId) deps.selection.clear(sessionId);
        },
        { fireImmediately: true },
      ),
    [deps],
  );
}

export const SessionsView = observer(function SessionsView({ deps, actions }: { deps: SessionsViewDeps; actions: SessionActions }) {
  const { t } = useTranslation();
  const [creating, setCreating] = useState(false);
  const { host, selection } = deps;
  const selected = selection.selectedSession;
  const availableLanguages = host.transcribeLanguages.map((language) => ({ code: language.code, name: language.name || language.code }));
  const scope = userScope(deps.regions, deps.user);

  if (selected?.mode === "host-viewer") {
    return (
      <div className="control-panel-content">
        <HostViewerWorkspace
          host={host}
          sessionId={selected.sessionId}
          availableLanguages={availableLanguages}
          scope={scope}
          overlayScreens={deps.overlayScreens}
          feed={deps.feedPanel}
          onBack={() => {
            void deps.hostViewer.leave().finally(() => selection.clear(selected.sessionId));
          }}
        />
      </div>
    );
  }
  if (selected) {
    const sessionId = selected.sessionId;
    return (
      <div className="control-panel-content">
        <SessionWorkspace
          key={sessionId}
          host={host}
          session={deps.session}
          sessionId={sessionId}
          takeoverOutcome={actions.takeoverOutcome}
          lifecycle={deps.controllerFor(sessionId)}
          claimAutoResume={actions.claimAutoResume}
          availableLanguages={availableLanguages}
          live={deps.live}
          region={deps.regions.currentRegion}
          orchestrator={deps.orchestration}
          forceDisconnectUser={(user) => deps.bindings.forceDisconnectUser(sessionId, user)}
          generateQr={deps.generateQr}
          settings={deps.sessionSettings}
          scope={scope}
          deadlines={deps.deadlines}
          overlayScreens={deps.overlayScreens}
          feed={deps.feedPanel}
          onBack={() => {
            void deps.orchestration().teardownSession(sessionId).catch(() => {});
            selection.clear(sessionId);
            actions.clearOutcome();
          }}
        />
      </div>
    );
  }

  const notice = actions.notice;
  const displacedId = deps.session.isDisplaced ? deps.session.displacedSessionId : null;
  return (
    <div className="control-panel-content sessions-workspace" data-testid="sessions-workspace">
      {notice && (
        <p role="status" className="sessions-workspace-notice">
          {"key" in notice ? t(notice.key) : notice.text}
        </p>
      )}
      <HostedSessionList
        host={host}
        welcomeName={deps.user.profile?.name}
        onOpen={(sessionId) => actions.openSession(sessionId)}
        onTakeOver={(sessionId) => void actions.takeOver(sessionId)}
        onJoinAsHostViewer={(sessionId) => void actions.joinAsHostViewer(sessionId)}
        hostViewerAvailable={deps.regions.capabilities.hostMonitorOutputs}
        onCreateSession={() => setCreating(true)}
        displacedSessionLabel={displacedId ? lookupSession(host, displacedId).name : null}
        onTakeBack={displacedId ? () => void actions.takeOver(displacedId) : undefined}
      />
      <CreateSessionDialog
        host={host}
        open={creating}
        onClose={() => setCreating(false)}
        hostsAnotherSession={() => hostsAnotherSessionHere(deps)}
        presets={deps.presets}
        lastDrafts={deps.lastDrafts}
        onCreated={(created) => {
          setCreating(false);
          actions.openSession(created.sessionId);
        }}
      />
    </div>
  );
});
