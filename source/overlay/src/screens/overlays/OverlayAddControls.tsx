import { useEffect, useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";

import {
  defaultCompositionFor,
  defaultGeometryFor,
  normalizeObsSize,
  obsSizePresets,
  overlayTypeLabelKey,
  overlayTypes,
  resolveComposition,
  showsCaptions,
  type ObsSize,
  type ObsSizePreset,
  type OverlayComposition,
  type OverlayGeometry,
  type OverlayType,
} from "../../overlays/overlayModel";
import { Button, Field, Fieldset, Select, TextInput } from "../../ui";
import type { AvailableLanguage } from "./overlayScreenDeps";

// The types whose overlay shows a custom text.
export const CUSTOM_TEXT_TYPES: readonly string[] = ["custom-text", "qr", "viewer-count"];
export const OBS_PRESET_CHOICES: readonly ObsSizePreset[] = [...obsSizePresets.map((entry) => entry.preset), "custom"];

export interface OverlayAddSettings {
  composition: OverlayComposition;
  geometry: OverlayGeometry;
  obsSize: ObsSize;
}

export interface AddFormState {
  type: OverlayType;
  language: string;
  customText: string;
  widthText: string;
  heightText: string;
  obsPreset: ObsSizePreset;
  obsWidthText: string;
  obsHeightText: string;
}

export const firstLanguage = (languages: readonly AvailableLanguage[]) => languages[0]?.code ?? "en";

// The chosen caption language while it is offered, else the first one offered.
export function offeredLanguage(chosen: string, languages: readonly AvailableLanguage[]): string {
  return languages.some((language) => language.code === chosen) ? chosen : firstLanguage(languages);
}

// The window size and broadcast preset a type starts with.
export function sizeDefaults(type: OverlayType, language: string): Pick<AddFormState, "widthText" | "heightText" | "obsPreset"> {
  const composition = defaultCompositionFor(type, language);
  const geometry = defaultGeometryFor(composition);
  return { widthText: String(geometry.width), heightText: String(geometry.height), obsPreset: normalizeObsSize(undefined, composition).preset };
}

export function initialAddForm(languages: readonly AvailableLanguage[]): AddFormState {
  const language = firstLanguage(languages);
  return { type: "translation", language, customText: "", ...sizeDefaults("translation", language), obsWidthText: "1280", obsHeightText: "360" };
}

const numberOr = (text: string, fallback: number) => {
  const value = Number(text);
  return Number.isFinite(value) && value !== 0 ? value : fallback;
};

// The language and settings "Add overlay" hands to the add callback.
export function addRequest(form: AddFormState, languages: readonly AvailableLanguage[]): { language: string; type: OverlayType; settings: OverlayAddSettings } {
  const language = showsCaptions(form.type) ? offeredLanguage(form.language, languages) : firstLanguage(languages);
  const composition = resolveComposition(form.type, language, CUSTOM_TEXT_TYPES.includes(form.type) ? { customText: form.customText } : undefined);
  const geometry = { width: numberOr(form.widthText, 1280), height: numberOr(form.heightText, 360) };
  const obsSize =
    form.obsPreset === "custom"
      ? normalizeObsSize({ preset: "custom", width: Number(form.obsWidthText), height: Number(form.obsHeightText) })
      : normalizeObsSize({ preset: form.obsPreset });
  return { language, type: form.type, settings: { composition, geometry, obsSize } };
}

export interface OverlayAddControlsProps {
  languages: readonly AvailableLanguage[];
  onAdd: (language: string, type: OverlayType, settings: OverlayAddSettings) => void;
}

export function OverlayAddControls({ languages, onAdd }: OverlayAddControlsProps) {
  const { t } = useTranslation();
  const [form, setForm] = useState(() => initialAddForm(languages));
  const change = (patch: Partial<AddFormState>) => setForm((current) => ({ ...current, ...patch }));
  const first = firstLanguage(languages);
  const [sizedFor, setSizedFor] = useState({ type: form.type, first });
  // A new type, or a new first language, starts from that type's sizes.
  useEffect(() => {
    if (sizedFor.type === form.type && sizedFor.first === first) return;
    setSizedFor({ type: form.type, first });
    setForm((current) => ({ ...current, ...sizeDefaults(current.type, first) }));
  }, [form.type, first, sizedFor]);

  const captionType = showsCaptions(form.type);
  const language = offeredLanguage(form.language, languages);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const request = addRequest(form, languages);
    onAdd(request.language, request.type, request.settings);
  };
  return (
    <form className="overlay-add-controls" data-testid="overlay-add-controls" onSubmit={submit}>
      <Fieldset legend={t("overlay.addSectionTitle")} columns={1}>
        <Field label={t("overlay.type")} caption={t("overlay.typeCaption")}>
          <Select
            value={form.type}
            options={overlayTypes.map((type) => ({ value: type, label: t(overlayTypeLabelKey(type)) }))}
            onChange={(event) => change({ type: event.currentTarget.value })}
          />
        </Field>
        {captionType && (
          <Field label={t("overlay.captionLanguage")} caption={t("overlay.captionLanguageCaption")}>
            <Select
              value={language}
              options={languages.map((entry) => ({ value: entry.code, label: entry.name }))}
              onChange={(event) => change({ language: event.currentTarget.value })}
            />
          </Field>
        )}
        {CUSTOM_TEXT_TYPES.includes(form.type) && (
          <Field label={t("overlay.types.customText")} caption={form.type === "qr" ? t("overlay.qrCaptionHint") : undefined}>
            <TextInput value={form.customText} onChange={(event) => change({ customText: event.currentTarget.value })} />
          </Field>
        )}
        <div className="overlay-add-controls__size">
          <Field label={t("overlay.obsSize")} caption={t("overlay.obsSizeCaption")}>
            <Select
              value={form.obsPreset}
              options={OBS_PRESET_CHOICES.map((preset) => ({ value: preset, label: t(`overlay.obsPresets.${preset}`) }))}
              onChange={(event) => change({ obsPreset: event.currentTarget.value as ObsSizePreset })}
            />
          </Field>
          {form.obsPreset === "custom" && (
            <>
              <Field label={t("overlay.width")}>
                <TextInput inputMode="numeric" value={form.widthText} onChange={(event) => change({ widthText: event.currentTarget.value })} />
              </Field>
              <Field label={t("overlay.height")}>
                <TextInput inputMode="numeric" value={form.heightText} onChange={(event) => change({ heightText: event.currentTarget.value })} />
              </Field>
              <Field label={t("overlay.obsWidth")}>
                <TextInput inputMode="numeric" value={form.obsWidthText} onChange={(event) => change({ obsWidthText: event.currentTarget.value })} />
              </Field>
              <Field label={t("overlay.obsHeight")}>
                <TextInput inputMode="numeric" value={form.obsHeightText} onChange={(event) => change({ obsHeightText: event.currentTarget.value })} />
              </Field>
            </>
          )}
        </div>
        <div>
          <Button type="submit" variant="primary" disabled={captionType && language === ""}>
            {t("workspace.addOverlay")}
          </Button>
        </div>
      </Fieldset>
    </form>
  );
}
