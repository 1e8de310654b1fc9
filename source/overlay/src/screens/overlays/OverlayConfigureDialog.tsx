import { observer } from "mobx-react-lite";
import { useState, type ChangeEvent } from "react";
import { useTranslation } from "react-i18next";

import {
  appearanceDefaults,
  cornerPresets,
  obsSizePresets,
  positionForPreset,
  showsCaptions,
  type ObsSizePreset,
  type OverlayConfig,
} from "../../overlays/overlayModel";
import type { OverlayPatch } from "../../overlays/overlaysStore";
import { Button, Dialog, Field, Select, Switch, TextInput, type TextInputProps } from "../../ui";
import { languageChoices, pickerColour, pickerShowsAll, silenceChoices } from "./configureChoices";
import { CUSTOM_TEXT_TYPES, OBS_PRESET_CHOICES } from "./OverlayAddControls";
import type { AvailableLanguage, OverlayRecordsPort } from "./overlayScreenDeps";

const SILENCE_CHOICES = [
  { value: 30000, key: "30s" },
  { value: 90000, key: "90s" },
  { value: 180000, key: "3min" },
  { value: 600000, key: "10min" },
] as const;
const ignore = () => {};

const camelCase = (preset: string) => preset.replace(/-([a-z])/g, (_, letter: string) => letter.toUpperCase());

// The available language an overlay shows: its first caption language, else its language, matched
// without regard to case (the model keeps caption codes in lower case).
export function shownLanguage(overlay: OverlayConfig, languages: readonly AvailableLanguage[]): string {
  const wanted = (overlay.composition.languages[0] ?? overlay.language).toLowerCase();
  return languages.find((language) => language.code.toLowerCase() === wanted)?.code ?? wanted;
}

// A text field that keeps what is typed while it has the focus, applying each keystroke, and shows
// the stored value again once it loses the focus.
function DraftTextInput({ stored, onValue, ...rest }: Omit<TextInputProps, "value" | "onChange"> & { stored: string; onValue: (text: string) => void }) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <TextInput
      {...rest}
      value={draft ?? stored}
      onFocus={() => setDraft(stored)}
      onBlur={() => setDraft(null)}
      onChange={(event: ChangeEvent<HTMLInputElement>) => {
        setDraft(event.currentTarget.value);
        onValue(event.currentTarget.value);
      }}
    />
  );
}

function Stepper({ label, value, onStep, lessLabel, moreLabel }: { label: string; value: number; onStep: (delta: -1 | 1) => void; lessLabel?: string; moreLabel?: string }) {
  return (
    <Field label={label}>
      <div className="overlay-configure-dialog__stepper">
        <Button size="sm" aria-label={lessLabel} onClick={() => onStep(-1)}>
          −
        </Button>
        <output className="overlay-configure-dialog__value">{value}</output>
        <Button size="sm" aria-label={moreLabel} onClick={() => onStep(1)}>
          +
        </Button>
      </div>
    </Field>
  );
}

// A picker shows only "#rrggbb": another stored colour is shown as the page reads it (or, when the
// page cannot read it, as the field's default), with the stored text beside it.
function ColourField({ label, value, fallback, onValue }: { label: string; value: string; fallback: string; onValue: (colour: string) => void }) {
  const shown = pickerColour(value) ?? pickerColour(fallback) ?? "#ffffff";
  return (
    <Field label={label}>
      <div className="overlay-configure-dialog__colour-row">
        <input type="color" className="overlay-configure-dialog__colour" value={shown} onChange={(event) => onValue(event.currentTarget.value)} />
        {!pickerShowsAll(value) && <code className="overlay-configure-dialog__stored-colour">{value}</code>}
      </div>
    </Field>
  );
}

export interface OverlayConfigureDialogProps {
  overlay: OverlayConfig;
  overlays: Pick<OverlayRecordsPort, "update">;
  languages: readonly AvailableLanguage[];
  onClose: () => void;
}

export const OverlayConfigureDialog = observer(function OverlayConfigureDialog({ overlay, overlays, languages, onClose }: OverlayConfigureDialogProps) {
  const { t, i18n } = useTranslation();
  const locale = i18n.language;
  const { appearance, composition, geometry, obsSize } = overlay;
  const patch = (change: OverlayPatch) => void overlays.update(overlay.overlayId, change).catch(ignore);
  const captions = showsCaptions(overlay.type, composition);
  const shown = shownLanguage(overlay, languages);
  const position = cornerPresets.includes(overlay.position.preset as never) ? overlay.position.preset : "bottom-left";
  const choosePreset = (preset: ObsSizePreset) => {
    const entry = obsSizePresets.find((candidate) => candidate.preset === preset);
    patch({ obsSize: entry ? { ...entry } : { preset: "custom", width: obsSize.width, height: obsSize.height } });
  };
  return (
    <Dialog title={t("overlay.configure")} closeLabel={t("overlay.closeConfigure")} onClose={onClose} size="lg">
      <div className="overlay-configure-dialog__fields">
        <Stepper
          label={t("overlay.fontSize")}
          value={appearance.fontSizePx}
          lessLabel={t("overlay.fontSizeDecrease")}
          moreLabel={t("overlay.fontSizeIncrease")}
          onStep={(delta) => patch({ appearance: { fontSizePx: appearance.fontSizePx + 2 * delta } })}
        />
        {captions && (
          <>
            <Stepper
              label={t("overlay.maxLines")}
              value={appearance.maxLines}
              lessLabel={t("overlay.maxLinesDecrease")}
              moreLabel={t("overlay.maxLinesIncrease")}
              onStep={(delta) => patch({ appearance: { maxLines: appearance.maxLines + delta } })}
            />
            <Field label={t("overlay.clearAfterSilence")}>
              <Select
                value={String(appearance.clearAfterSilenceMs)}
                options={silenceChoices(
                  SILENCE_CHOICES.map((choice) => ({ value: String(choice.value), label: t(`overlay.clearAfterSilenceOptions.${choice.key}`) })),
                  appearance.clearAfterSilenceMs,
                  locale,
                )}
                onChange={(event) => patch({ appearance: { clearAfterSilenceMs: Number(event.currentTarget.value) } })}
              />
            </Field>
            <Field label={t("overlay.subLabelText")}>
              <TextInput value={appearance.subLabelText} onChange={(event) => patch({ appearance: { subLabelText: event.currentTarget.value } })} />
            </Field>
            <ColourField
              label={t("overlay.subLabelColor")}
              value={appearance.subLabelColor}
              fallback={appearanceDefaults.subLabelColor}
              onValue={(subLabelColor) => patch({ appearance: { subLabelColor } })} />
            <Switch
              id="overlay-sub-label-italic"
              label={t("overlay.subLabelItalic")}
              checked={appearance.subLabelItalic}
              onChange={(subLabelItalic) => patch({ appearance: { subLabelItalic } })}
            />
            <Stepper
              label={t("overlay.subLabelFontSize")}
              value={appearance.subLabelFontSizePx}
              lessLabel={t("overlay.subLabelFontSizeDecrease")}
              moreLabel={t("overlay.subLabelFontSizeIncrease")}
              onStep={(delta) => patch({ appearance: { subLabelFontSizePx: appearance.subLabelFontSizePx + 2 * delta } })}
            />
            <Switch
              id="overlay-highlight-corrections"
              label={t("overlay.highlightCorrections")}
              info={t("helpers.highlightCorrections")}
              checked={appearance.highlightCorrections}
              onChange={(highlightCorrections) => patch({ appearance: { highlightCorrections } })}
            />
            <Switch
              id="overlay-full-width-background"
              label={t("overlay.fullWidthBackground")}
              info={t("helpers.fullWidthBackground")}
              checked={appearance.fullWidthBackground}
              onChange={(fullWidthBackground) => patch({ appearance: { fullWidthBackground } })}
            />
          </>
        )}
        <Field label={t("overlay.position")} info={t("helpers.overlayPosition")}>
          <Select
            value={position}
            options={cornerPresets.map((preset) => ({ value: preset, label: t(`overlay.positions.${camelCase(preset)}`) }))}
            onChange={(event) => patch({ position: positionForPreset(event.currentTarget.value) })}
          />
        </Field>
        <ColourField
          label={t("overlay.textColor")}
          value={appearance.textColor}
          fallback={appearanceDefaults.textColor}
          onValue={(textColor) => patch({ appearance: { textColor } })}
        />
        <ColourField
          label={t("overlay.backgroundColor")}
          value={appearance.backgroundColor}
          fallback={appearanceDefaults.backgroundColor}
          onValue={(backgroundColor) => patch({ appearance: { backgroundColor } })} />
        {captions && languages.length > 0 && (
          <Field label={t("overlay.captionLanguage")} className="overlay-configure-dialog__wide">
            <Select
              value={shown}
              options={languageChoices(languages, shown, locale)}
              onChange={(event) => {
                const language = event.currentTarget.value;
                patch({ language, composition: { ...composition, languages: [language] } });
              }}
            />
          </Field>
        )}
        {CUSTOM_TEXT_TYPES.includes(overlay.type) && (
          <Field label={t("overlay.types.customText")} caption={overlay.type === "qr" ? t("overlay.qrCaptionHint") : undefined}>
            <DraftTextInput stored={composition.customText} onValue={(customText) => patch({ composition: { ...composition, customText } })} />
          </Field>
        )}
        <Field label={t("overlay.width")}>
          <DraftTextInput inputMode="numeric" stored={String(geometry.width)} onValue={(text) => patch({ geometry: { width: Number(text), height: geometry.height } })} />
        </Field>
        <Field label={t("overlay.height")}>
          <DraftTextInput inputMode="numeric" stored={String(geometry.height)} onValue={(text) => patch({ geometry: { width: geometry.width, height: Number(text) } })} />
        </Field>
        <Field label={t("overlay.obsSize")}>
          <Select
            value={obsSize.preset}
            options={OBS_PRESET_CHOICES.map((preset) => ({ value: preset, label: t(`overlay.obsPresets.${preset}`) }))}
            onChange={(event) => choosePreset(event.currentTarget.value as ObsSizePreset)}
          />
        </Field>
        {obsSize.preset === "custom" && (
          <>
            <Field label={t("overlay.obsWidth")}>
              <DraftTextInput
                inputMode="numeric"
                stored={String(obsSize.width)}
                onValue={(text) => patch({ obsSize: { preset: "custom", width: Number(text), height: obsSize.height } })}
              />
            </Field>
            <Field label={t("overlay.obsHeight")}>
              <DraftTextInput
                inputMode="numeric"
                stored={String(obsSize.height)}
                onValue={(text) => patch({ obsSize: { preset: "custom", width: obsSize.width, height: Number(text) } })}
              />
            </Field>
          </>
        )}
      </div>
    </Dialog>
  );
});
