// Renders a tree with the English catalogue, as the pages do once localisation is ready.

import { render } from "@testing-library/react";
import { createInstance, type i18n as I18n } from "i18next";
import type { ReactNode } from "react";
import { I18nextProvider, initReactI18next } from "react-i18next";

import { interpolationOptions } from "../i18n/isolation";
import english from "../i18n/locales/en/common.json";

export async function englishCatalogue(language = "en"): Promise<I18n> {
  const i18n = createInstance();
  await i18n.use(initReactI18next).init({
    lng: language,
    fallbackLng: "en",
    resources: { en: { common: english } },
    ns: ["common"],
    defaultNS: "common",
    interpolation: { ...interpolationOptions },
  });
  return i18n;
}

export async function renderTranslated(ui: ReactNode, language = "en") {
  const i18n = await englishCatalogue(language);
  return { i18n, ...render(<I18nextProvider i18n={i18n}>{ui}</I18nextProvider>) };
}
