import type { ChangeEvent } from "react";
import { useTranslation } from "react-i18next";

import { uiLanguages } from "../i18n/uiLanguages";
import { Field } from "./Field";
import { joinClassNames } from "./joinClassNames";
import { Select } from "./Select";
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

export function LanguagePicker({ compact = false, className }: LanguagePickerProps) {
  const { t, i18n } = useTranslation("common");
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
  return (
    <Field label={t("language.label")} className={joinClassNames("language-picker", className)}>
      <Select {...shared} />
    </Field>
  );
}
