import { observer } from "mobx-react-lite";
import { useState } from "react";
import { useTranslation } from "react-i18next";

import { Button, EmptyState, StatusIndicator, type StatusState } from "../../ui";
import { formatElapsed } from "./formatElapsed";
import { ViewerDisconnectDialog } from "./ViewerDisconnectDialog";
import type { AudienceMember, WorkspaceLive } from "./workspacePorts";

const QUALITY_STATES: Record<string, StatusState> = { excellent: "live", good: "live", fair: "warn", poor: "danger" };

type Banner = { tone: "danger" | "warn"; key: string; postpone?: boolean } | null;

// First match wins.
export function liveBanner(live: Pick<WorkspaceLive, "silenceDetected" | "isEndingSoon" | "isSessionTerminated">): Banner {
  if (live.silenceDetected) return { tone: "danger", key: "livePanel.silenceDetected" };
  if (live.isEndingSoon) return { tone: "warn", key: "livePanel.endingSoon", postpone: true };
  if (live.isSessionTerminated) return { tone: "danger", key: "livePanel.terminated" };
  return null;
}

export interface LivePanelProps {
  live: WorkspaceLive;
  forceDisconnectUser: (cognitoUsername: string) => unknown;
}

export const LivePanel = observer(function LivePanel({ live, forceDisconnectUser }: LivePanelProps) {
  const { t } = useTranslation();
  const [leaving, setLeaving] = useState<AudienceMember | null>(null);
  const banner = liveBanner(live);
  const quality = live.latencyQuality;
  return (
    <div className="live-panel">
      <div className="live-panel-status">
        <span className="live-panel-elapsed" dir="ltr" aria-label={t("livePanel.elapsedLabel")}>
          {formatElapsed(live.elapsedMs)}
        </span>
        {quality && <StatusIndicator state={QUALITY_STATES[quality]} label={t(`livePanel.quality.${quality}`)} />}
      </div>
      {banner && (
        <div className={`live-panel-banner live-panel-banner--${banner.tone}`} role="alert">
          <span>{t(banner.key)}</span>
          {banner.postpone && (
            <Button variant="ghost" size="sm" disabled>
              {t("livePanel.postpone")}
            </Button>
          )}
        </div>
      )}
      {live.audienceUsers.length === 0 ? (
        <EmptyState title={t("livePanel.emptyTitle")} body={t("livePanel.emptyBody")} />
      ) : (
        <table className="live-panel-viewers" aria-label={t("livePanel.viewersTable")}>
          <thead>
            <tr>
              <th scope="col">{t("livePanel.columnName")}</th>
              <th scope="col">{t("livePanel.columnLanguage")}</th>
              <th scope="col">{t("livePanel.columnStatus")}</th>
              <th scope="col">{t("livePanel.columnLatency")}</th>
              <th scope="col">{t("livePanel.columnActions")}</th>
            </tr>
          </thead>
          <tbody>
            {live.audienceUsers.map((user) => (
              <tr key={user.cognitoUsername}>
                <td>
                  <span className="live-panel-viewer-name">{user.name || t("livePanel.unknownViewer")}</span>
                </td>
                <td>
                  {user.selectedLanguageFlag && <span className="live-panel-flag">{user.selectedLanguageFlag}</span>}
                  {user.selectedLanguageName || user.selectedLanguage}
                </td>
                <td>{user.connectionStatus}</td>
                <td>{typeof user.latencyMs === "number" ? `${user.latencyMs}ms` : "—"}</td>
                <td>
                  <Button
                    variant="ghost"
                    size="sm"
                    aria-label={t("livePanel.disconnect", { name: user.name || user.cognitoUsername })}
                    onClick={() => setLeaving(user)}
                  >
                    {t("livePanel.disconnectAction")}
                  </Button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {leaving && (
        <ViewerDisconnectDialog
          viewerName={leaving.name || leaving.cognitoUsername}
          onCancel={() => setLeaving(null)}
          onConfirm={() => {
            void Promise.resolve(forceDisconnectUser(leaving.cognitoUsername)).catch(() => {});
            setLeaving(null);
          }}
        />
      )}
    </div>
  );
});
