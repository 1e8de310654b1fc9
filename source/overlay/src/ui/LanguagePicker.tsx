import { useState, type ChangeEvent } from "react";
import { useTranslation } from "react-i18next";

import { uiLanguages } from "../i18n/uiLanguages";
import { Field } from "./Field";
import { joinClassNames } from "./joinClassNames";
import { Select, type SelectOption } from "./Select";
import "./language-picker.css";

export interface LanguagePickerProps {
  // The title bar's small pill form, without a visible label.
  compact?: boolean;
  className?: string;
}

// "pt-BR" shows as "pt"; no language yet shows as "en".
export function pickerLanguage(language: string | undefined): string {
  return (language || "en").split("-")[0];
}

// The option a select shows for its value: the one with that value, else its first.
function shownOption(options: readonly SelectOption[], value: string): SelectOption[] {
  const shown = options.find((option) => option.value === value) ?? options[0];
  return shown ? [shown] : [];
}

export function LanguagePicker({ compact = false, className }: LanguagePickerProps) {
  const { t, i18n } = useTranslation("common");
  const [listed, setListed] = useState(false);
  const shared = {
    options: uiLanguages.map(({ code }) => ({ value: code, label: t(`languages.${code}`) })),
    value: pickerLanguage(i18n.language),
    onChange: (event: ChangeEvent<HTMLSelectElement>) => void i18n.changeLanguage(event.currentTarget.value),
  };
  if (compact) {
    // Kept out of the title bar's drag region, so that pressing it opens the list.
    return (
      <Select
        {...shared}
        controlSize="sm"
        aria-label={t("language.label")}
        data-no-drag=""
        className={joinClassNames("language-picker", "language-picker--compact", className)}
      />
    );
  }
  // The full form lists the other languages once it is focused or pressed, which comes before its
  // list opens: laying out their names needs a fallback font for every other script, which would
  // hold back the first frame of the screen it stands on. Its field is as wide as the form, so the
  // list does not change its size. The compact pill is as wide as its longest name, so it lists
  // them all from the start.
  const list = () => setListed(true);
  return (
    <Field label={t("language.label")} className={joinClassNames("language-picker", className)}>
      <Select
        {...shared}
        options={listed ? shared.options : shownOption(shared.options, shared.value)}
        onFocus={list}
        onPointerDown={list}
      />
    </Field>
  );
}
