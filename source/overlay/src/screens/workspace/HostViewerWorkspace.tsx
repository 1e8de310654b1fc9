import { observer } from "mobx-react-lite";
import { useTranslation } from "react-i18next";

import { Badge, Button, Panel, Toolbar } from "../../ui";
import { lookupSession } from "../sessions/sessionLookup";
import type { SessionRecordsHost } from "../sessions/sessionsHost";
import "./workspace.css";

export interface HostViewerWorkspaceProps {
  host: SessionRecordsHost;
  sessionId: string;
  onBack: () => void;
}

export const HostViewerWorkspace = observer(function HostViewerWorkspace({ host, sessionId, onBack }: HostViewerWorkspaceProps) {
  const { t } = useTranslation();
  return (
    <section className="session-workspace" data-testid="host-viewer-workspace">
      <Toolbar label={t("workspace.toolbarLabel")}>
        <Button onClick={onBack}>{t("workspace.back")}</Button>
        <Badge tone="info">{t("workspace.hostViewerBadge")}</Badge>
      </Toolbar>
      <div className="session-workspace-heading">
        <h2>{t("workspace.hostViewerTitle")}</h2>
        <p>
          {t("workspace.session")}: {lookupSession(host, sessionId).name}
        </p>
      </div>
      <Panel title={t("workspace.overlaysPanelTitle")} />
    </section>
  );
});
