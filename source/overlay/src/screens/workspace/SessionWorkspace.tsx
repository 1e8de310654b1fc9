import { observer } from "mobx-react-lite";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import { appLogger, type AppLogger } from "../../services/appLogger";
import { copyToClipboard as systemClipboard } from "../../services/clipboard";
import { pageTimers, type Timers } from "../../services/timers";
import type { SessionSettingEdit, SessionSettingsState } from "../../stores/sessionSettings";
import { Badge, Button, CopyableValue, Panel, Spinner, StatusIndicator, Toolbar } from "../../ui";
import type { LayoutScope } from "../../overlays/overlayLayoutsStore";
import { newDeadline, type SessionDeadline } from "../../schedules/deadlineRules";
import type { FeedState } from "../overlays/ObsPanel";
import { OverlaysArea, SessionObsPanel } from "../overlays/OverlaysArea";
import type { OverlayScreenDeps } from "../overlays/overlayScreenDeps";
import { AutoTurnOffPanel } from "../schedules/DeadlinePanels";
import { lookupSession } from "../sessions/sessionLookup";
import { SessionStatusBadge } from "../sessions/SessionStatusBadge";
import { buildJoinUrl } from "./joinUrl";
import { LivePanel } from "./LivePanel";
import { MicPicker, type MicPickerProps } from "./MicPicker";
import { SessionEditPanel } from "./SessionEditPanel";
import { ShareSessionDialog } from "./ShareSessionDialog";
import { controlsFor, HOSTING_EXITED_KEY, mayAutoResume, PHASE_LABEL_KEYS, statusDetail, type ControlId } from "./workspaceStatus";
import type {
  QrMaker,
  SessionController,
  SessionSettingsPort,
  WorkspaceConnection,
  WorkspaceHost,
  WorkspaceLive,
  WorkspaceOrchestrator,
} from "./workspacePorts";
import "./workspace.css";

export const ENDED_BACK_DELAY_MS = 3000;
const DEFAULT_DELAY_MS = 2000;

export interface SessionWorkspaceProps {
  host: WorkspaceHost;
  session: WorkspaceConnection;
  sessionId: string;
  takeoverOutcome: string | null;
  lifecycle: SessionController | null;
  onBack: () => void;
  live: WorkspaceLive;
  availableLanguages: ReadonlyArray<{ code: string; name: string }>;
  region: { frontendUrl?: string | null; country?: string | null } | null | undefined;
  // Read at each call: the start-up may wire the orchestration after the workspace shows.
  orchestrator: () => WorkspaceOrchestrator;
  forceDisconnectUser: (cognitoUsername: string) => Promise<unknown>;
  generateQr: QrMaker;
  settings: SessionSettingsPort;
  claimAutoResume?: (sessionId: string) => boolean;
  copyToClipboard?: (text: string) => unknown;
  timers?: Timers;
  logger?: AppLogger;
  mic?: Omit<MicPickerProps, "onLiveSwitch">;
  // The signed-in user's scope, which keys the deadlines and layouts; null without a profile.
  scope?: LayoutScope | null;
  deadlines?: WorkspaceDeadlines;
  overlayScreens?: OverlayScreenDeps;
  feed?: FeedState;
}

export interface WorkspaceDeadlines {
  get(sessionId: string): SessionDeadline | undefined;
  track(deadline: SessionDeadline): void;
  extend(sessionId: string, minutes: number): boolean;
  forget(sessionId: string): void;
  // Its automatic close is in flight.
  isClosing?(sessionId: string): boolean;
}

const CONTROL_LABELS: Record<ControlId, string> = {
  goLive: "workspace.goLive",
  retryAudio: "workspace.retryAudio",
  retryRelease: "workspace.retryRelease",
  stopRecording: "workspace.stopRecording",
  exitHosting: "workspace.exitHosting",
  endSession: "workspace.endSession",
  ending: "workspace.status.ending",
  backToSessions: "settings.backToSessions",
};

const CONTROL_VARIANTS: Record<ControlId, "primary" | "secondary" | "danger"> = {
  goLive: "primary",
  retryAudio: "secondary",
  retryRelease: "primary",
  stopRecording: "secondary",
  exitHosting: "secondary",
  endSession: "danger",
  ending: "secondary",
  backToSessions: "primary",
};

export const SessionWorkspace = observer(function SessionWorkspace({
  host,
  session,
  sessionId,
  takeoverOutcome,
  lifecycle,
  onBack,
  live,
  availableLanguages,
  region,
  orchestrator,
  forceDisconnectUser,
  generateQr,
  settings,
  claimAutoResume,
  copyToClipboard = systemClipboard,
  timers = pageTimers,
  logger = appLogger,
  mic,
  scope = null,
  deadlines,
  overlayScreens,
  feed,
}: SessionWorkspaceProps) {
  const { t } = useTranslation();
  const found = lookupSession(host, sessionId);
  const deadline = deadlines?.get(sessionId) ?? null;
  const status = lifecycle?.status;
  // A session ended at the service while this computer did not hold it (its deadline closed it,
  // say) shows as ended, like one this computer ended.
  const endedElsewhere = found.status === "TERMINATED" && lifecycle?.hasHostOwnership !== true;
  const phase = endedElsewhere ? "ended" : (status?.phase ?? "idle");
  const ended = phase === "ended";
  const phaseLabelKey = ended && !endedElsewhere && lifecycle?.releasedBy === "Exit" ? HOSTING_EXITED_KEY : (PHASE_LABEL_KEYS[phase] ?? PHASE_LABEL_KEYS.idle);
  const busy = status?.busy === true;
  const connectionLabel = session.currentConnectionId ?? session.connectionId ?? "not-connected";
  const joinUrl = buildJoinUrl(region?.frontendUrl, sessionId, region?.country);

  const [qrDataUrl, setQrDataUrl] = useState<string | null>(null);
  const [sharing, setSharing] = useState(false);
  const [snapshot, setSnapshot] = useState<SessionSettingsState | null>(null);
  const [saving, setSaving] = useState(false);
  const attempted = useRef(false);

  useEffect(() => {
    let current = true;
    setQrDataUrl(null);
    generateQr(joinUrl).then(
      (image) => current && setQrDataUrl(image),
      () => {},
    );
    return () => {
      current = false;
    };
  }, [generateQr, joinUrl]);

  useEffect(() => {
    let current = true;
    attempted.current = false;
    setSnapshot(null);
    settings.load(sessionId).then(
      (loaded) => current && loaded && setSnapshot(loaded),
      () => {},
    );
    return () => {
      current = false;
    };
  }, [settings, sessionId]);

  const venueId = found.venueId;
  useEffect(() => {
    if (venueId) void host.fetchContextTemplates(venueId);
  }, [host, venueId]);

  const sessionConnectionId = session.connectionId;
  useEffect(() => {
    const fields: Record<string, unknown> = {
      sessionId,
      attempted: attempted.current,
      takeoverOutcome: takeoverOutcome ?? undefined,
      sessionStatus: found.status,
      lifecyclePhase: phase,
      sessionConnectionId: sessionConnectionId ?? undefined,
    };
    logger.info("auto-resume effect evaluated", Object.fromEntries(Object.entries(fields).filter(([, value]) => value !== undefined)));
    if (attempted.current || !lifecycle || !mayAutoResume(takeoverOutcome, found.status, phase)) return;
    attempted.current = true;
    if (claimAutoResume && !claimAutoResume(sessionId)) return;
    void lifecycle.resumeActiveSession(sessionId, sessionConnectionId).catch(() => {});
  }, [lifecycle, takeoverOutcome, found.status, phase, sessionId, sessionConnectionId, claimAutoResume, logger]);

  useEffect(() => {
    if (phase !== "ended") return;
    const timer = timers.startOnce(onBack, ENDED_BACK_DELAY_MS);
    return () => timers.cancelOnce(timer);
  }, [phase, onBack, timers]);

  const run = (control: ControlId) => {
    if (!lifecycle) return;
    const calls: Record<ControlId, () => unknown> = {
      goLive: () => lifecycle.goLive(sessionId),
      retryAudio: () => lifecycle.retryAudio(),
      retryRelease: () => lifecycle.retryRelease(),
      stopRecording: () => lifecycle.stopRecording(),
      exitHosting: () => lifecycle.exitSession(),
      endSession: () =>
        Promise.resolve(lifecycle.endSession())
          .catch(() => {})
          .then(() => {
            if (!lifecycle.hasHostOwnership) return orchestrator().teardownSession(sessionId);
          }),
      ending: () => {},
      backToSessions: () => onBack(),
    };
    void Promise.resolve(calls[control]()).catch(() => {});
  };

  const detail = statusDetail(lifecycle !== null, status?.detail);
  const firstLanguage = availableLanguages[0]?.code;
  const applied: SessionSettingsState = snapshot ?? {
    sessionId,
    connectionId: connectionLabel,
    sessionStatus: found.status,
    wasRecording: phase === "live",
    inputLanguage: firstLanguage ?? "en",
    endpointDelayMs: DEFAULT_DELAY_MS,
    wifiNetworkName: "",
    wifiPassword: "",
    shareWifi: true,
    expectedStartAt: null,
    expectedEndAt: null,
    sessionContextTemplateId: null,
    sessionContextDefaultId: null,
  };
  const apply = async (edit: SessionSettingEdit) => {
    setSaving(true);
    try {
      return await settings.apply(applied, edit);
    } finally {
      setSaving(false);
    }
  };

  return (
    <section className="session-workspace" data-testid="session-workspace">
      <Toolbar label={t("workspace.toolbarLabel")}>
        <Button onClick={onBack} disabled={lifecycle?.hasHostOwnership === true}>
          {t("workspace.back")}
        </Button>
        {ended ? <Badge tone="info">{t(phaseLabelKey)}</Badge> : <SessionStatusBadge status={found.status} />}
        <StatusIndicator state={found.status === "ACTIVE" ? "live" : "idle"} label={t("workspace.connection", { connectionId: connectionLabel })} />
      </Toolbar>
      {phase === "worker-starting" && (
        <div className="session-workspace-worker" role="status" aria-label={t("worker.provisioning")}>
          <p>{t("worker.provisioning")}</p>
          {status?.detail && <p>{status.detail}</p>}
        </div>
      )}
      {takeoverOutcome && <p>{`Takeover ${takeoverOutcome}`}</p>}
      <div className="session-workspace-heading">
        <h2>{t("workspace.title")}</h2>
        <p>
          {t("workspace.session")}: <bdi>{found.name}</bdi>
        </p>
      </div>
      <div className="session-workspace-grid">
        <div data-testid="session-workspace-live">
          <Panel title={t("workspace.livePanelTitle")} tone={found.status === "ACTIVE" ? "live" : "default"}>
            <div className="session-workspace-status">
              {busy && <Spinner />}
              <span>{t(phaseLabelKey)}</span>
              {phase === "live" && status?.reconnecting && <Badge tone="warn">{t("workspace.audioReconnecting")}</Badge>}
              {phase === "audio-failed" && lifecycle?.retryingAudio && <Badge tone="warn">{t("workspace.audioRetrying")}</Badge>}
              {session.heartbeatFailing && <Badge tone="warn">{t("workspace.connectionDegraded")}</Badge>}
            </div>
            {detail && <p className="session-workspace-detail">{"key" in detail ? t(detail.key) : detail.text}</p>}
            <div className="session-workspace-share">
              <CopyableValue
                label={t("workspace.sessionId")}
                value={sessionId}
                copyLabel={t("workspace.copy")}
                copyAriaLabel={t("workspace.copySessionId")}
                onCopy={(value) => void copyToClipboard(value)}
              />
              <Button size="sm" onClick={() => setSharing(true)}>
                {t("workspace.shareSession")}
              </Button>
            </div>
            {lifecycle && (
              <Toolbar label={t("workspace.lifecycleActions")}>
                {controlsFor(phase, lifecycle.hasHostOwnership).map((control) => (
                  <Button
                    key={control}
                    variant={CONTROL_VARIANTS[control]}
                    disabled={control === "ending" || (control !== "backToSessions" && busy)}
                    onClick={() => run(control)}
                  >
                    {t(CONTROL_LABELS[control])}
                  </Button>
                ))}
              </Toolbar>
            )}
            {!ended && deadlines && (deadline || scope) && (
              <AutoTurnOffPanel
                deadline={deadline}
                closing={deadlines.isClosing?.(sessionId) === true}
                onSet={(endsAt) => {
                  if (scope) deadlines.track(newDeadline({ sessionId, sessionName: found.name }, scope, endsAt));
                }}
                onExtend={(minutes) => void deadlines.extend(sessionId, minutes)}
                onCancel={() => deadlines.forget(sessionId)}
              />
            )}
            {!ended && <MicPicker {...mic} onLiveSwitch={lifecycle ? (deviceId) => lifecycle.switchInputDevice(deviceId) : undefined} />}
            <LivePanel live={live} forceDisconnectUser={forceDisconnectUser} />
            {!ended && (
              <SessionEditPanel
                key={snapshot ? "loaded" : "provisional"}
                wifiNetworkName={snapshot?.wifiNetworkName ?? ""}
                wifiPassword={snapshot?.wifiPassword ?? ""}
                shareWifi={snapshot?.shareWifi ?? true}
                inputLanguage={snapshot?.inputLanguage || firstLanguage || ""}
                endpointDelayMs={snapshot?.endpointDelayMs ?? DEFAULT_DELAY_MS}
                sessionContextTemplateId={snapshot?.sessionContextTemplateId ?? null}
                sessionContextDefaultId={snapshot?.sessionContextDefaultId ?? null}
                languages={availableLanguages}
                busy={saving || busy}
                onApply={apply}
                venueContextTemplates={host.venueContextTemplates}
                defaultContextTemplates={host.defaultContextTemplates}
                contextProcessing={host.contextProcessing}
                processContextDocument={(...args) => host.processContextDocument(...args)}
              />
            )}
          </Panel>
        </div>
        <div data-testid="session-workspace-overlays">
          <Panel title={t("workspace.overlaysPanelTitle")}>
            {overlayScreens && (
              <OverlaysArea sessionId={sessionId} venueId={found.venueId} scope={scope} languages={availableLanguages} deps={overlayScreens} />
            )}
          </Panel>
        </div>
        <div data-testid="session-workspace-obs">
          <Panel>{feed && overlayScreens && <SessionObsPanel sessionId={sessionId} feed={feed} deps={overlayScreens} />}</Panel>
        </div>
      </div>
      {sharing && (
        <ShareSessionDialog
          sessionId={sessionId}
          joinUrl={joinUrl}
          qrDataUrl={qrDataUrl}
          onClose={() => setSharing(false)}
          copyToClipboard={copyToClipboard}
        />
      )}
    </section>
  );
});
