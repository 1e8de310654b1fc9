import { useTranslation } from "react-i18next";

import { TRANSPARENT, type BackgroundMode } from "../../overlays/backgroundMode";
import type { FeedUrls } from "../../overlays/obsServerStore";
import type { OverlayConfig } from "../../overlays/overlayModel";
import { Button, CopyableValue, Field, Select, StatusIndicator, Switch } from "../../ui";
import { overlayLanguagesName } from "./overlayScreenDeps";
import "./overlays.css";

export const DEFAULT_BACKGROUND_HEX = "00FF00";

export interface ObsOverlayUrl {
  overlayId: string;
  overlayName: string;
  url: string;
  width?: number;
  height?: number;
}

export interface ObsPanelProps {
  running: boolean;
  port: number;
  lanMode: boolean;
  lanUrl: string | null;
  // The host's switch into LAN mode renewed the token: the links shown before no longer work.
  lanLinksRenewed: boolean;
  // LAN mode stayed off at start: its stored token could not be read from the keyring.
  lanTokenUnread?: boolean;
  onRetryLanRestore?: () => void;
  compositeUrl: string;
  overlayUrls: readonly ObsOverlayUrl[];
  backgroundMode: BackgroundMode;
  error: string | null;
  onSetLanMode: (enabled: boolean) => void;
  onSetBackgroundMode: (mode: BackgroundMode) => void;
  copyToClipboard: (text: string) => void;
}

// What the workspaces hand the panel of the feed client and the session's overlays.
export interface FeedState {
  readonly running: boolean;
  readonly port: number;
  readonly lanMode: boolean;
  readonly lanUrl: string | null;
  readonly lanLinksRenewed: boolean;
  readonly lanTokenUnread?: boolean;
  readonly backgroundMode: BackgroundMode;
  readonly error: string | null;
  urls(): FeedUrls;
  setLanMode(enabled: boolean): Promise<void>;
  retryLanRestore?(): Promise<void>;
  setBackgroundMode(mode: BackgroundMode): void;
}

export function obsPanelProps(feed: FeedState, overlays: readonly OverlayConfig[], copyText: (text: string) => Promise<unknown>): ObsPanelProps {
  const urls = feed.urls();
  return {
    running: feed.running,
    port: feed.port,
    lanMode: feed.lanMode,
    lanUrl: feed.lanUrl,
    lanLinksRenewed: feed.lanLinksRenewed,
    lanTokenUnread: feed.lanTokenUnread ?? false,
    onRetryLanRestore: () => void feed.retryLanRestore?.(),
    backgroundMode: feed.backgroundMode,
    error: feed.error,
    compositeUrl: urls.composite,
    overlayUrls: overlays.map((overlay) => ({
      overlayId: overlay.overlayId,
      overlayName: overlayLanguagesName(overlay),
      url: urls.overlay(overlay.overlayId),
      width: overlay.obsSize.width,
      height: overlay.obsSize.height,
    })),
    onSetLanMode: (enabled) => void feed.setLanMode(enabled),
    onSetBackgroundMode: (mode) => feed.setBackgroundMode(mode),
    copyToClipboard: (text) => void copyText(text).catch(() => {}),
  };
}

type BackgroundKind = BackgroundMode["kind"];

export function ObsPanel(props: ObsPanelProps) {
  const { t } = useTranslation();
  const { running, backgroundMode } = props;
  const copyLabels = { copyLabel: t("obs.copy"), copyAriaLabel: t("obs.copyUrl"), onCopy: props.copyToClipboard };
  const chooseKind = (kind: BackgroundKind) => {
    if (kind === "transparent") props.onSetBackgroundMode(TRANSPARENT);
    else props.onSetBackgroundMode({ kind, hex: backgroundMode.kind === "transparent" ? DEFAULT_BACKGROUND_HEX : backgroundMode.hex });
  };
  return (
    <section className="obs-panel" aria-label={t("obs.panelTitle")}>
      <header className="obs-panel-header">
        <h3 className="obs-panel-title">{t("obs.panelTitle")}</h3>
        <span className="obs-panel-status">
          <StatusIndicator state={running ? "live" : "idle"} label={running ? t("obs.statusRunning", { port: props.port }) : t("obs.statusStopped")} />
        </span>
      </header>
      {props.error && (
        <p className="obs-panel-error" role="alert" dir="auto">
          {props.error}
        </p>
      )}
      {running && (
        <>
          {!props.lanMode && props.lanTokenUnread && (
            <div className="obs-panel-lan-unread" role="status">
              <p>{t("obs.lanTokenUnread")}</p>
              <Button size="sm" variant="secondary" onClick={() => props.onRetryLanRestore?.()}>
                {t("obs.lanTokenRetry")}
              </Button>
            </div>
          )}
          {props.lanMode && props.lanLinksRenewed && (
            <p className="obs-panel-lan-renewed" role="status">
              {t("obs.lanLinksRenewed")}
            </p>
          )}
          <div className="obs-panel-section">
            <CopyableValue label={t("obs.compositeUrl")} value={props.compositeUrl} {...copyLabels} />
            <p className="obs-panel-hint">{t("obs.compositeSizeHint", { width: 1920, height: 1080 })}</p>
          </div>
          {props.overlayUrls.length > 0 && (
            <div className="obs-panel-section">
              <h4 className="obs-panel-section-title">{t("obs.overlayUrls")}</h4>
              <ul className="obs-panel-overlay-list">
                {props.overlayUrls.map((entry) => (
                  <li key={entry.overlayId} className="obs-panel-overlay-item">
                    <bdi className="obs-panel-overlay-name">{entry.overlayName}</bdi>
                    <CopyableValue value={entry.url} {...copyLabels} />
                    <p className="obs-panel-hint">{t("obs.overlaySizeHint", { width: entry.width ?? 1920, height: entry.height ?? 280 })}</p>
                  </li>
                ))}
              </ul>
            </div>
          )}
          <div className="obs-panel-section">
            <Field label={t("obs.backgroundLabel")} caption={t("obs.backgroundHint")}>
              <div className="ui-field-control-row">
                <Select
                  value={backgroundMode.kind}
                  options={[
                    { value: "transparent", label: t("obs.backgroundTransparent") },
                    { value: "chroma", label: t("obs.backgroundChroma") },
                    { value: "solid", label: t("obs.backgroundSolid") },
                  ]}
                  onChange={(event) => chooseKind(event.currentTarget.value as BackgroundKind)}
                />
                {backgroundMode.kind !== "transparent" && (
                  <input
                    type="color"
                    className="obs-panel-color-input"
                    aria-label={t("obs.backgroundColor")}
                    value={`#${backgroundMode.hex}`}
                    onChange={(event) => props.onSetBackgroundMode({ kind: backgroundMode.kind, hex: event.currentTarget.value.replace(/^#/, "").toUpperCase() })}
                  />
                )}
              </div>
            </Field>
          </div>
          <div className="obs-panel-section">
            <Switch label={t("obs.lanModeLabel")} info={t("helpers.lanMode")} checked={props.lanMode} onChange={props.onSetLanMode} />
            {props.lanMode && (
              <>
                <div className="obs-panel-lan-warning" role="alert">
                  <p>{t("obs.lanSecurityWarning")}</p>
                </div>
                {props.lanUrl && <CopyableValue value={props.lanUrl} {...copyLabels} />}
              </>
            )}
          </div>
        </>
      )}
    </section>
  );
}

