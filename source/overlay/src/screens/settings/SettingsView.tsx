import { observer } from "mobx-react-lite";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import type { TFunction } from "i18next";

import { sentenceAround } from "../../i18n/sentenceAround";
import { appVersion } from "../../services/bridge";
import { Button, Fieldset, Panel, Switch } from "../../ui";
import { WAKE_LOCK_FAILED, type KeepScreenOnController } from "./keepScreenOnController";
import "./settings.css";

// What the screen reads and calls of the feed client.
export interface FeedSettings {
  readonly lanMode: boolean;
  readonly localUrl: string;
  readonly lanUrl?: string | null;
  setLanMode(enabled: boolean): unknown;
}

export interface SettingsAlerts {
  readonly items: ReadonlyArray<{ id: string; message: string }>;
  dismiss(id: string): void;
}

export interface SettingsViewProps {
  feed: FeedSettings;
  onBack?: () => void;
  wakeLock: KeepScreenOnController;
  alerts: SettingsAlerts;
  getAppVersion?: () => Promise<string>;
}

const STATUS_KEYS = {
  active: "settings.keepScreenOnActive",
  inactive: "settings.keepScreenOnInactive",
  disabled: "settings.keepScreenOnDisabled",
  unsupported: "settings.keepScreenOnUnsupported",
  error: "settings.keepScreenOnError",
} as const;

// A refused native request carries only the fixed failure text, which the error key would repeat.
function keepScreenOnCaption(t: TFunction, wakeLock: KeepScreenOnController): string {
  if (wakeLock.status === "error" && wakeLock.errorMessage === WAKE_LOCK_FAILED) return t("settings.keepScreenOnRefused");
  return t(STATUS_KEYS[wakeLock.status], { message: wakeLock.errorMessage });
}

// Asks once when shown; an answer after the screen closed is dropped, a failure hides "About".
function useAppVersion(getAppVersion: () => Promise<string>): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let shown = true;
    getAppVersion().then(
      (value) => {
        if (shown && typeof value === "string") setVersion(value);
      },
      () => {},
    );
    return () => {
      shown = false;
    };
  }, [getAppVersion]);
  return version;
}

export const SettingsView = observer(function SettingsView({
  feed,
  onBack,
  wakeLock,
  alerts,
  getAppVersion = appVersion,
}: SettingsViewProps) {
  const { t } = useTranslation();
  const version = useAppVersion(getAppVersion);
  const feedUrl = feed.localUrl || feed.lanUrl || "—";
  const [serverBefore, serverAfter] = sentenceAround(t, "shell.status.obsServer", "url");
  return (
    <section data-testid="settings-view">
      <Panel
        title={t("settings.title")}
        subtitle={t("settings.subtitle")}
        actions={onBack && <Button onClick={onBack}>{t("settings.backToSessions")}</Button>}
      >
        <Fieldset legend={t("settings.obsTitle")} columns={1}>
          <Switch
            label={t("obs.lanModeLabel")}
            caption={t("obs.lanSecurityWarning")}
            checked={feed.lanMode}
            onChange={(enabled) => void feed.setLanMode(enabled)}
          />
          <p className="settings-line">
            {serverBefore}
            <bdi className="settings-url">{feedUrl}</bdi>
            {serverAfter}
          </p>
        </Fieldset>
        <Fieldset legend={t("settings.nameTokens")} columns={1}>
          <p className="settings-line" dir="auto">{t("session.nameHelp")}</p>
        </Fieldset>
        <Fieldset legend={t("settings.audioNote")} columns={1}>
          <p className="settings-line" dir="auto">{t("mic.grantHint")}</p>
        </Fieldset>
        <Fieldset legend={t("settings.alertsNote")} columns={1}>
          {alerts.items.length === 0 ? (
            <p className="settings-line" dir="auto">{t("messages.empty")}</p>
          ) : (
            <ul className="settings-alerts-list">
              {alerts.items.map((item) => (
                <li key={item.id}>
                  <bdi>{item.message}</bdi>
                  <Button variant="ghost" size="sm" onClick={() => alerts.dismiss(item.id)}>
                    {t("messages.dismiss")}
                  </Button>
                </li>
              ))}
            </ul>
          )}
        </Fieldset>
        <Fieldset legend={t("settings.keepScreenOnTitle")} columns={1}>
          <Switch
            label={t("settings.keepScreenOnLabel")}
            caption={keepScreenOnCaption(t, wakeLock)}
            captionTone={wakeLock.status === "error" ? "error" : undefined}
            checked={wakeLock.isEnabled}
            disabled={wakeLock.status === "unsupported"}
            onChange={() => wakeLock.toggleEnabled()}
          />
        </Fieldset>
        {version !== null && (
          <Fieldset legend={t("settings.aboutTitle")} columns={1}>
            <p className="settings-line" data-testid="settings-app-version">
              {t("settings.version", { version })}
            </p>
          </Fieldset>
        )}
      </Panel>
    </section>
  );
});
