import { observer } from "mobx-react-lite";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";

import { Button, EmptyState, Panel, Toolbar } from "../../ui";
import { SessionStatusBadge } from "./SessionStatusBadge";
import type { SessionListHost } from "./sessionsHost";
import "./sessions.css";

export const LIST_PAGE_SIZE = 20;

const STATUS_FILTERS = [
  { value: "all", key: "sessions.filterAll" },
  { value: "ACTIVE", key: "sessions.filterActive" },
  { value: "CREATED", key: "sessions.filterCreated" },
  { value: "TERMINATED", key: "sessions.filterTerminated" },
] as const;

const TIME_FILTERS = [
  { value: "TODAY", key: "sessions.filterToday" },
  { value: "THIS_WEEK", key: "sessions.filterThisWeek" },
  { value: "THIS_MONTH", key: "sessions.filterThisMonth" },
  { value: "ALL_TIME", key: "sessions.filterAllTime" },
] as const;

export interface HostedSessionListProps {
  host: SessionListHost;
  welcomeName?: string | null;
  onOpen?: (sessionId: string) => void;
  onTakeOver?: (sessionId: string) => void;
  onJoinAsHostViewer?: (sessionId: string) => void;
  hostViewerAvailable?: boolean;
  onCreateSession?: () => void;
  displacedSessionLabel?: string | null;
  onTakeBack?: () => void;
}

function FilterSegment({
  filters,
  value,
  onChange,
}: {
  filters: ReadonlyArray<{ value: string; key: string }>;
  value: string;
  onChange: (value: string) => void;
}) {
  const { t } = useTranslation();
  return (
    <div className="filter-segment">
      {filters.map((filter) => (
        <Button
          key={filter.value}
          size="sm"
          variant={filter.value === value ? "primary" : "secondary"}
          aria-pressed={filter.value === value}
          onClick={() => onChange(filter.value)}
        >
          {t(filter.key)}
        </Button>
      ))}
    </div>
  );
}

export const HostedSessionList = observer(function HostedSessionList({
  host,
  welcomeName,
  onOpen,
  onTakeOver,
  onJoinAsHostViewer,
  hostViewerAvailable = true,
  onCreateSession,
  displacedSessionLabel,
  onTakeBack,
}: HostedSessionListProps) {
  const { t } = useTranslation();
  const [status, setStatus] = useState("ACTIVE");
  const [timeFilter, setTimeFilter] = useState("THIS_WEEK");
  useEffect(() => {
    void host.fetchMyHostedSessions(status === "all" ? null : status, timeFilter, LIST_PAGE_SIZE);
  }, [host, status, timeFilter]);

  const rows = host.hostedSessions;
  return (
    <section className="hosted-session-list" data-testid="hosted-session-list">
      <div className="hosted-session-list-welcome">
        <h1>{welcomeName ? t("sessions.welcomeBack", { name: welcomeName }) : t("sessions.welcomeBackGeneric")}</h1>
        {onCreateSession && (
          <Button variant="primary" size="md" onClick={onCreateSession}>
            {t("session.create")}
          </Button>
        )}
      </div>
      <Panel title={t("sessions.title")}>
        {displacedSessionLabel && (
          <p role="status" className="hosted-session-list-displaced">
            {t("sessions.takenOver", { name: displacedSessionLabel })}
            {onTakeBack && (
              <Button variant="secondary" size="sm" onClick={onTakeBack}>
                {t("sessions.takeBack")}
              </Button>
            )}
          </p>
        )}
        <Toolbar label={t("sessions.filtersToolbar")} className="hosted-session-filters">
          <FilterSegment filters={STATUS_FILTERS} value={status} onChange={setStatus} />
          <FilterSegment filters={TIME_FILTERS} value={timeFilter} onChange={setTimeFilter} />
        </Toolbar>
        {rows.length === 0 ? (
          <EmptyState icon="sessions" title={t("sessions.empty")} body={t("sessions.emptyHint")} />
        ) : (
          <ul className="ui-list">
            {rows.map((row) => {
              const name = row.sessionName || row.sessionId;
              const rowStatus = row.sessionStatus ?? "";
              const noteId = `host-viewer-unavailable-${row.sessionId}`;
              return (
                <li key={row.sessionId} className="ui-list-row">
                  <div className="hosted-session-row-text">
                    <bdi className="hosted-session-row-name">{name}</bdi>
                    {row.venueName && <bdi className="ui-list-meta">{row.venueName}</bdi>}
                  </div>
                  <SessionStatusBadge status={rowStatus} />
                  <div className="ui-list-actions">
                    {rowStatus === "TERMINATED" ? null : rowStatus === "ACTIVE" ? (
                      <>
                        {onTakeOver && (
                          <Button
                            variant="secondary"
                            size="sm"
                            aria-label={t("sessions.takeOverAriaLabel", { name })}
                            onClick={() => onTakeOver(row.sessionId)}
                          >
                            {t("sessions.takeOver")}
                          </Button>
                        )}
                        {onJoinAsHostViewer && (
                          <>
                            <Button
                              variant="ghost"
                              size="sm"
                              aria-label={t("sessions.joinAsHostViewerAriaLabel", { name })}
                              disabled={!hostViewerAvailable}
                              aria-describedby={hostViewerAvailable ? undefined : noteId}
                              onClick={() => onJoinAsHostViewer(row.sessionId)}
                            >
                              {t("sessions.joinAsHostViewer")}
                            </Button>
                            {!hostViewerAvailable && (
                              <span id={noteId} className="ui-list-meta">
                                {t("sessions.hostViewerUnavailable")}
                              </span>
                            )}
                          </>
                        )}
                      </>
                    ) : (
                      <Button
                        variant="secondary"
                        size="sm"
                        aria-label={t("sessions.openAriaLabel", { name })}
                        onClick={() => onOpen?.(row.sessionId)}
                      >
                        {t("sessions.open")}
                      </Button>
                    )}
                  </div>
                </li>
              );
            })}
          </ul>
        )}
        {host.hostedSessionsHasMore && (
          <Button variant="secondary" size="md" onClick={() => void host.loadMoreHostedSessions()}>
            {t("sessions.loadMore")}
          </Button>
        )}
      </Panel>
    </section>
  );
});
