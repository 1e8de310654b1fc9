import { useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";

import { sentenceAround } from "../../i18n/sentenceAround";
import { Button, Chip, Icon, LanguagePicker, StatusIndicator, type IconName } from "../../ui";
import { TitleBar } from "./TitleBar";
import "./shell.css";

export type ViewId = "sessions" | "schedules" | "reports" | "settings";

export const NAVIGATION: ReadonlyArray<{ id: ViewId; icon: IconName; labelKey: string }> = [
  { id: "sessions", icon: "sessions", labelKey: "shell.nav.sessions" },
  { id: "schedules", icon: "schedules", labelKey: "shell.nav.schedules" },
  { id: "reports", icon: "reports", labelKey: "shell.nav.reports" },
  { id: "settings", icon: "settings", labelKey: "shell.nav.settings" },
];

export const APP_VERSION = "0.1.0";

export interface ChipStatus {
  name: string;
  live: boolean;
}

export interface ShellMessage {
  id: string;
  message: string;
}

export interface AppShellProps {
  activeView: ViewId;
  onViewChange: (view: ViewId) => void;
  environment: string;
  feedUrl: string;
  alertCount: number;
  messages: readonly ShellMessage[];
  onDismiss: (id: string) => void;
  chipStatus: ChipStatus | null;
  onOpenSession: () => void;
  children?: ReactNode;
}

export function AppShell({
  activeView,
  onViewChange,
  environment,
  feedUrl,
  alertCount,
  messages,
  onDismiss,
  chipStatus,
  onOpenSession,
  children,
}: AppShellProps) {
  const { t } = useTranslation();
  const [messagesOpen, setMessagesOpen] = useState(false);
  const bell = useRef<HTMLButtonElement>(null);
  const closeOnEscape = (event: KeyboardEvent) => {
    if (event.key !== "Escape" || !messagesOpen) return;
    event.stopPropagation();
    setMessagesOpen(false);
    bell.current?.focus();
  };
  const [statusBefore, statusAfter] = sentenceAround(t, "shell.status.obsServer", "url");

  const chip = chipStatus && (
    <Chip tone={chipStatus.live ? "live" : "info"} onClick={onOpenSession} className="app-shell-session-chip">
      <StatusIndicator
        state={chipStatus.live ? "live" : "idle"}
        label={t(chipStatus.live ? "shell.sessionRunning" : "shell.sessionLoaded", { name: chipStatus.name })}
      />
    </Chip>
  );

  const endSlot = (
    <>
      <LanguagePicker compact />
      <div className="app-shell-messages" onKeyDown={closeOnEscape}>
        <button
          ref={bell}
          type="button"
          className="app-shell-bell"
          aria-label={t("shell.titleBarMessages", { count: alertCount })}
          aria-expanded={messagesOpen}
          onClick={() => setMessagesOpen((open) => !open)}
        >
          <Icon name="bell" />
          <span className="app-shell-bell-count">{alertCount}</span>
        </button>
        {messagesOpen && (
          <div className="app-shell-messages-panel" role="dialog" aria-label={t("messages.title")}>
            {messages.length === 0 ? (
              <p dir="auto">{t("messages.empty")}</p>
            ) : (
              <ul>
                {messages.map((item) => (
                  <li key={item.id}>
                    <bdi>{item.message}</bdi>
                    <Button variant="ghost" size="sm" onClick={() => onDismiss(item.id)}>
                      {t("messages.dismiss")}
                    </Button>
                  </li>
                ))}
              </ul>
            )}
          </div>
        )}
      </div>
    </>
  );

  return (
    <div className="app-shell" data-testid="app-shell">
      <header role="banner" className="app-shell-header">
        <TitleBar environment={environment} center={chip} endSlot={endSlot} />
      </header>
      <div className="app-shell-body">
        <nav className="app-shell-rail" aria-label={t("shell.primarySections")}>
          <ul>
            {NAVIGATION.map((item) => {
              const label = t(item.labelKey);
              return (
                <li key={item.id}>
                  <button
                    type="button"
                    className="app-shell-rail-button"
                    aria-label={label}
                    title={label}
                    aria-current={item.id === activeView ? "page" : undefined}
                    onClick={() => onViewChange(item.id)}
                  >
                    <Icon name={item.icon} />
                    <span className="app-shell-rail-label">{label}</span>
                  </button>
                </li>
              );
            })}
          </ul>
          <p className="app-shell-rail-footer" dir="auto">{t("shell.rail.build", { env: environment, version: APP_VERSION })}</p>
        </nav>
        <main className="app-shell-content">
          <div className="app-shell-view">{children}</div>
        </main>
      </div>
      <footer className="app-shell-status" role="contentinfo" aria-label={t("shell.status.ariaLabel")}>
        <span>
          {statusBefore}
          <bdi className="app-shell-status-url">{feedUrl}</bdi>
          {statusAfter}
        </span>
        <span aria-live="polite">
          <bdi>{t("shell.status.alerts", { count: alertCount })}</bdi>
        </span>
      </footer>
    </div>
  );
}
