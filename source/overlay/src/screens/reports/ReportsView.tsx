import { observer } from "mobx-react-lite";
import { useEffect } from "react";
import { useTranslation } from "react-i18next";

import { openExternal } from "../../services/openExternal";
import { Badge, Button, EmptyState, Panel, type Tone } from "../../ui";
import { buildReportUrl, formatReportDuration } from "./reportLinks";
import "./reports.css";

export interface ReportRow {
  sessionId: string;
  sessionName?: string | null;
  sessionStatus?: string | null;
  venueName?: string | null;
  reportStatus?: string | null;
  participantCount?: number | null;
  duration?: number | null;
}

// What the screen reads and calls of the hosting store.
export interface ReportsHost {
  readonly hostedSessions: readonly ReportRow[];
  readonly hostedSessionsHasMore: boolean;
  fetchMyHostedSessions(status: string | null, timeFilter: string, limit?: number): Promise<unknown>;
  loadMoreHostedSessions(): Promise<unknown>;
}

export interface ReportsViewProps {
  host: ReportsHost;
  frontendUrl?: string | null;
  onBack?: () => void;
  openReport?: (url: string) => Promise<void>;
}

const STATUS_TONES: Record<string, Tone> = {
  NONE: "neutral",
  PENDING_REVIEW: "warn",
  EDITED: "info",
  SENDING: "info",
  SENT: "success",
  FAILED: "danger",
};

export const ReportsView = observer(function ReportsView({
  host,
  frontendUrl,
  onBack,
  openReport = (url) => openExternal.open(url),
}: ReportsViewProps) {
  const { t } = useTranslation();
  useEffect(() => {
    void host.fetchMyHostedSessions(null, "ALL_TIME", 20);
  }, [host]);
  const rows = host.hostedSessions.filter((row) => row.sessionStatus !== "CREATED");
  const statusLabel = (status: string) =>
    // An unknown status shows as itself rather than as its missing key.
    status in STATUS_TONES ? t(`reports.status.${status}`) : status;

  return (
    <section data-testid="reports-view">
      <Panel
        title={t("reports.title")}
        subtitle={t("reports.subtitle")}
        actions={onBack && <Button onClick={onBack}>{t("settings.backToSessions")}</Button>}
      >
        {rows.length === 0 ? (
          <EmptyState icon="reports" title={t("reports.empty")} body={t("reports.emptyHint")} />
        ) : (
          <ul className="reports-list" data-testid="reports-list">
            {rows.map((row) => {
              const status = row.reportStatus ?? "NONE";
              const duration = formatReportDuration(row.duration);
              const participants = t("reports.participants", { count: row.participantCount ?? 0 });
              return (
                <li key={row.sessionId} className="reports-row">
                  <div className="reports-row-text">
                    <bdi className="reports-row-name">{row.sessionName}</bdi>
                    {row.venueName && <bdi className="reports-row-venue">{row.venueName}</bdi>}
                    <span className="reports-row-meta">
                      {duration ? `${participants} · ${t("reports.duration", { duration })}` : participants}
                    </span>
                  </div>
                  <Badge tone={STATUS_TONES[status] ?? "neutral"}>{statusLabel(status)}</Badge>
                  <Button size="sm" onClick={() => void openReport(buildReportUrl(frontendUrl, row.sessionId))}>
                    {t("reports.viewReport")}
                  </Button>
                </li>
              );
            })}
          </ul>
        )}
        {host.hostedSessionsHasMore && (
          <Button onClick={() => void host.loadMoreHostedSessions()}>{t("sessions.loadMore")}</Button>
        )}
      </Panel>
    </section>
  );
});
