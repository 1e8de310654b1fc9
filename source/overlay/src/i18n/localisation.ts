// The localisation layer of one page: one catalogue, "common", in the 17 interface languages, the
// language detected at start and cached in local storage, and the document's language and
// direction kept in step with it.
import type { i18n as I18n } from "i18next";
import LanguageDetector from "i18next-browser-languagedetector";
import { initReactI18next } from "react-i18next";

import { createBundleSource, loadLanguageBundle } from "./bundles";
import { applyDocumentLanguage } from "./documentLanguage";
import { interpolationOptions } from "./isolation";
import english from "./locales/en/common.json";
import { twoFormPlurals } from "./plurals";
import { uiLanguageCodes } from "./uiLanguages";

export const catalogueNamespace = "common";
// The detector's own local-storage key; every window of the application shares it.
export const cachedLanguageKey = "i18nextLng";

// The cached choice, read only when it is a well-formed language tag naming an interface language:
// anything else, the library's key-display mode "cimode" and damaged tags that the Intl formatters
// would throw for included, is ignored like an absent value.
const storedLanguageDetector = {
  name: "storedLanguage",
  lookup(): string | undefined {
    const stored = window.localStorage.getItem(cachedLanguageKey);
    if (!stored) return undefined;
    let tag: string | undefined;
    try {
      [tag] = Intl.getCanonicalLocales(stored);
    } catch {
      return undefined;
    }
    return tag !== undefined && uiLanguageCodes.includes(tag.split("-")[0].toLowerCase()) ? tag : undefined;
  },
  cacheUserLanguage(language: string): void {
    window.localStorage.setItem(cachedLanguageKey, language);
  },
};

export interface LocalisationOptions {
  findLoader?: typeof loadLanguageBundle;
  root?: HTMLElement;
}

// Initialises the library once and answers when that has finished, successfully or not: a failed
// initialisation still lets the page render, in English.
export function startLocalisation(i18n: I18n, options: LocalisationOptions = {}): Promise<void> {
  const mirror = () => applyDocumentLanguage(i18n, options.root);
  mirror();
  if (i18n.isInitialized || i18n.isInitializing) return Promise.resolve();
  i18n.on("languageChanged", mirror);
  const detector = new LanguageDetector();
  detector.addDetector(storedLanguageDetector);
  return i18n
    .use(detector)
    .use(createBundleSource(options.findLoader))
    .use(twoFormPlurals)
    .use(initReactI18next)
    .init({
      resources: { en: { [catalogueNamespace]: english } },
      partialBundledLanguages: true,
      fallbackLng: "en",
      supportedLngs: [...uiLanguageCodes],
      nonExplicitSupportedLngs: true,
      load: "languageOnly",
      ns: [catalogueNamespace],
      defaultNS: catalogueNamespace,
      detection: {
        order: [storedLanguageDetector.name, "navigator"],
        caches: [storedLanguageDetector.name],
      },
      interpolation: { ...interpolationOptions },
    })
    .then(
      () => mirror(),
      () => mirror(),
    );
}
