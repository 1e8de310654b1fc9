import { observer } from "mobx-react-lite";
import { useTranslation } from "react-i18next";

import type { LayoutScope } from "../../overlays/overlayLayoutsStore";
import { Badge, Button, Panel, Toolbar } from "../../ui";
import type { FeedState } from "../overlays/ObsPanel";
import { OverlaysArea, SessionObsPanel } from "../overlays/OverlaysArea";
import type { AvailableLanguage, OverlayScreenDeps } from "../overlays/overlayScreenDeps";
import { lookupSession } from "../sessions/sessionLookup";
import type { SessionRecordsHost } from "../sessions/sessionsHost";
import "./workspace.css";

export interface HostViewerWorkspaceProps {
  host: SessionRecordsHost;
  sessionId: string;
  onBack: () => void;
  availableLanguages?: readonly AvailableLanguage[];
  scope?: LayoutScope | null;
  overlayScreens?: OverlayScreenDeps;
  feed?: FeedState;
}

export const HostViewerWorkspace = observer(function HostViewerWorkspace({
  host,
  sessionId,
  onBack,
  availableLanguages = [],
  scope = null,
  overlayScreens,
  feed,
}: HostViewerWorkspaceProps) {
  const { t } = useTranslation();
  const found = lookupSession(host, sessionId);
  return (
    <section className="session-workspace" data-testid="host-viewer-workspace">
      <Toolbar label={t("workspace.toolbarLabel")}>
        <Button onClick={onBack}>{t("workspace.back")}</Button>
        <Badge tone="info">{t("workspace.hostViewerBadge")}</Badge>
      </Toolbar>
      <div className="session-workspace-heading">
        <h2>{t("workspace.hostViewerTitle")}</h2>
        <p>
          {t("workspace.session")}: <bdi>{found.name}</bdi>
        </p>
      </div>
      <Panel title={t("workspace.overlaysPanelTitle")}>
        {overlayScreens && (
          <>
            <OverlaysArea sessionId={sessionId} venueId={found.venueId} scope={scope} languages={availableLanguages} deps={overlayScreens} />
            {feed && <SessionObsPanel sessionId={sessionId} feed={feed} deps={overlayScreens} />}
          </>
        )}
      </Panel>
    </section>
  );
});
