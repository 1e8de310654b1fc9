import { observer } from "mobx-react-lite";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";

import { overlayOptionsFromItem, type LayoutScope, type OverlayLayoutItem } from "../../overlays/overlayLayoutsStore";
import { UNCONFIGURED_OVERLAY_ID } from "../../overlays/overlayOrchestrationAccess";
import { overlayTypeLabelKey, showsCaptions, trimWhiteSpace, type OverlayConfig } from "../../overlays/overlayModel";
import { appLogger } from "../../services/appLogger";
import { SAVED_NAME_MAX_UNITS } from "../../services/storedFields";
import { Button, EmptyState, Field, Fieldset, Select, Switch, TextInput } from "../../ui";
import { OverlayConfigureDialog } from "./OverlayConfigureDialog";
import "./overlays.css";
import { overlayLanguagesName, type AvailableLanguage, type OverlayScreenDeps } from "./overlayScreenDeps";

const ignore = () => {};

// The default add-item of a layout apply: add the saved overlay, then give it its saved look and
// place.
export function layoutAddItem(sessionId: string, deps: Pick<OverlayScreenDeps, "orchestration" | "overlays">) {
  return async (item: OverlayLayoutItem) => {
    const added = await deps.orchestration().addOverlay(sessionId, item.language || "en", item.type, overlayOptionsFromItem(item));
    if (added.overlayId !== UNCONFIGURED_OVERLAY_ID) {
      await deps.overlays.update(added.overlayId, { appearance: item.appearance, position: item.position });
    }
  };
}

export interface OverlayListControlsProps {
  sessionId: string;
  venueId?: string | null;
  scope?: LayoutScope | null;
  languages: readonly AvailableLanguage[];
  deps: OverlayScreenDeps;
  addItem?: (item: OverlayLayoutItem) => Promise<unknown>;
}

export const OverlayListControls = observer(function OverlayListControls({
  sessionId,
  venueId,
  scope,
  languages,
  deps,
  addItem,
}: OverlayListControlsProps) {
  const { t } = useTranslation();
  const { overlays: store, layouts, bridge } = deps;
  const [configuring, setConfiguring] = useState<string | null>(null);
  const [layoutName, setLayoutName] = useState("");
  const [chosenLayout, setChosenLayout] = useState("");
  useEffect(() => {
    layouts.hydrate().catch(ignore);
  }, [layouts]);

  const overlays = store.listForSession(sessionId);
  const name = trimWhiteSpace(layoutName);
  const savedLayouts = venueId ? layouts.list(venueId, scope) : [];
  // A choice that left the listed layouts (another venue or account, a removal) is no choice.
  const chosenListed = savedLayouts.some((layout) => layout.id === chosenLayout);
  const chosen = chosenListed ? chosenLayout : "";
  useEffect(() => {
    if (chosenLayout !== "" && !chosenListed) setChosenLayout("");
  }, [chosenLayout, chosenListed]);
  const configured = overlays.find((overlay) => overlay.overlayId === configuring);

  // The demo starts once the window carries its mark, and only while the record still reads on (an
  // "off" meanwhile wins); it stops at once, whatever becomes of the update, since the record
  // already reads off.
  const setDemo = (overlay: OverlayConfig, demo: boolean) => {
    const updated = store.update(overlay.overlayId, { demo });
    if (demo) {
      updated
        .then(() => {
          if (store.getById(overlay.overlayId)?.demo === true) bridge.startDemo(overlay.overlayId);
        })
        .catch(ignore);
    }
    else {
      bridge.stopDemo(overlay.overlayId);
      updated.catch(ignore);
    }
  };
  const moveAround = (overlay: OverlayConfig) => {
    store.highlight(overlay.overlayId).catch(ignore);
    if (overlay.locked) store.update(overlay.overlayId, { locked: false }).catch(ignore);
  };
  const copyUrl = (overlay: OverlayConfig) => {
    const url = deps.feedUrls().overlay(overlay.overlayId);
    appLogger.info("OverlayListControls: copied per-overlay OBS/vMix URL", { overlayId: overlay.overlayId });
    deps.copyText(url).catch(ignore);
  };
  const remove = (overlay: OverlayConfig) => {
    bridge.stopDemo(overlay.overlayId);
    deps.orchestration().removeOverlay(overlay.overlayId, { sessionId }).catch(ignore);
  };
  const saveLayout = () => {
    if (!venueId) return;
    layouts
      .save({ name, venueId, scope, overlays })
      .then((saved) => {
        setLayoutName("");
        setChosenLayout(saved.id);
      })
      .catch(ignore);
  };
  const applyLayout = () => {
    if (chosen === "") return;
    layouts.apply(chosen, sessionId, addItem ?? layoutAddItem(sessionId, deps), scope).catch(ignore);
  };

  return (
    <section className="overlay-list-controls" data-testid="overlay-list-controls" aria-label={t("overlay.listLabel")}>
      {layouts.hydrateError && (
        <p className="overlay-list-controls__error" role="alert">
          {t("overlay.layoutMalformed")}
        </p>
      )}
      <Fieldset legend={t("overlay.layoutsSectionTitle")} columns={1}>
        {venueId ? (
          <>
            <p className="overlay-list-controls__help">{t("overlay.layoutHelp")}</p>
            <Field label={t("overlay.layoutName")} caption={t("overlay.layoutNameCaption")}>
              <div className="overlay-list-controls__layout-row">
                <TextInput maxLength={SAVED_NAME_MAX_UNITS} value={layoutName} onChange={(event) => setLayoutName(event.currentTarget.value)} />
                <Button onClick={saveLayout} disabled={name === "" || overlays.length === 0}>
                  {t("overlay.saveLayout")}
                </Button>
              </div>
            </Field>
            <div className="overlay-list-controls__layout-row">
              <Field label={t("overlay.savedLayout")}>
                <Select
                  value={chosen}
                  options={[{ value: "", label: t("overlay.layoutNone") }, ...savedLayouts.map((layout) => ({ value: layout.id, label: layout.name }))]}
                  onChange={(event) => setChosenLayout(event.currentTarget.value)}
                />
              </Field>
              <Button onClick={applyLayout} disabled={chosen === ""}>
                {t("overlay.applyLayout")}
              </Button>
              <Button
                onClick={() => void layouts.update(chosen, { name, overlays }, scope).catch(ignore)}
                disabled={chosen === "" || name === "" || overlays.length === 0}
              >
                {t("overlay.updateLayout")}
              </Button>
              <Button
                variant="ghost"
                onClick={() => {
                  layouts.remove(chosen, scope).catch(ignore);
                  setChosenLayout("");
                }}
                disabled={chosen === ""}
              >
                {t("overlay.removeLayout")}
              </Button>
            </div>
          </>
        ) : (
          <p className="overlay-list-controls__help">{t("overlay.layoutNeedsVenue")}</p>
        )}
      </Fieldset>
      <Fieldset legend={t("overlay.activeSectionTitle")} columns={1}>
        {overlays.length === 0 ? (
          <EmptyState title={t("overlay.listLabel")} body={t("overlay.empty")} icon="overlay" />
        ) : (
          <ul className="overlay-list-controls__rows">
            {overlays.map((overlay) => (
              <li key={overlay.overlayId} className="overlay-list-controls__row" data-testid={`overlay-row-${overlay.overlayId}`}>
                {showsCaptions(overlay.type, overlay.composition) && (
                  <span className="overlay-list-controls__languages">{overlayLanguagesName(overlay).toUpperCase()}</span>
                )}
                <span className="overlay-list-controls__type">{t(overlayTypeLabelKey(overlay.type))}</span>
                <Switch
                  id={`overlay-lock-${overlay.overlayId}`}
                  label={t("overlay.lock")}
                  checked={overlay.locked}
                  onChange={(locked) => void store.update(overlay.overlayId, { locked }).catch(ignore)}
                />
                <Switch id={`overlay-demo-${overlay.overlayId}`} label={t("overlay.demo")} checked={overlay.demo} onChange={(demo) => setDemo(overlay, demo)} />
                <Button size="sm" onClick={() => void store.highlight(overlay.overlayId).catch(ignore)}>
                  {t("overlay.highlight")}
                </Button>
                <Button size="sm" onClick={() => moveAround(overlay)}>
                  {t("overlay.moveAround")}
                </Button>
                <Button
                  size="sm"
                  aria-pressed={configuring === overlay.overlayId}
                  onClick={() => setConfiguring((open) => (open === overlay.overlayId ? null : overlay.overlayId))}
                >
                  {t("overlay.configure")}
                </Button>
                <Button size="sm" onClick={() => copyUrl(overlay)}>
                  {t("overlay.copyObsUrl")}
                </Button>
                <Button size="sm" variant="ghost" onClick={() => remove(overlay)}>
                  {t("overlay.remove")}
                </Button>
              </li>
            ))}
          </ul>
        )}
      </Fieldset>
      {configured && (
        <OverlayConfigureDialog overlay={configured} overlays={store} languages={languages} onClose={() => setConfiguring(null)} />
      )}
    </section>
  );
});
