// The interface languages in the order of the language picker, each named in its own language.
export interface UiLanguage {
  code: string;
  label: string;
}

export const uiLanguages: readonly UiLanguage[] = [
  { code: "en", label: "English" },
  { code: "pt", label: "Português" },
  { code: "es", label: "Español" },
  { code: "zh", label: "中文" },
  { code: "hi", label: "हिन्दी" },
  { code: "uk", label: "Українська" },
  { code: "fr", label: "Français" },
  { code: "vi", label: "Tiếng Việt" },
  { code: "ko", label: "한국어" },
  { code: "ja", label: "日本語" },
  { code: "id", label: "Bahasa Indonesia" },
  { code: "th", label: "ไทย" },
  { code: "de", label: "Deutsch" },
  { code: "it", label: "Italiano" },
  { code: "ru", label: "Русский" },
  { code: "el", label: "Ελληνικά" },
  { code: "ar", label: "العربية" },
];

export const uiLanguageCodes: readonly string[] = uiLanguages.map((language) => language.code);
