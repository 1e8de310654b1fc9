export { default as i18n } from "i18next";
export { loadLanguageBundle } from "./bundles";
export { applyDocumentLanguage } from "./documentLanguage";
export { localisationReady } from "./localisationReady";
export { uiLanguages, type UiLanguage } from "./uiLanguages";
