// One caption update as the overlay pages receive it: a `TranslationEvent` from the service (or a
// demo item of the same shape). Only the members the pages read are named.

export interface CaptionItem {
  resultId: string;
  translatedText: string;
  originalText?: string;
  isPartial?: boolean;
  targetLanguage?: string | null;
  language?: string | null;
  [member: string]: unknown;
}

// The part of a language code before its first "-", lower-cased; "" for a missing or empty code.
export function baseLanguage(code: unknown): string {
  if (typeof code !== "string" || code === "") return "";
  return code.split("-")[0].toLowerCase();
}

// targetLanguage when present, else language; "" when neither is.
export function itemLanguage(item: Pick<CaptionItem, "targetLanguage" | "language">): string {
  if (typeof item.targetLanguage === "string" && item.targetLanguage !== "") return item.targetLanguage;
  if (typeof item.language === "string" && item.language !== "") return item.language;
  return "";
}
