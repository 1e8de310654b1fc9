import type { i18n as I18n } from "i18next";

// Mirrors the interface language in the document root's language and writing direction.
export function applyDocumentLanguage(i18n: I18n, root: HTMLElement = document.documentElement): void {
  const language = i18n.resolvedLanguage || i18n.language || "en";
  root.setAttribute("lang", language);
  root.setAttribute("dir", i18n.dir(language));
}
