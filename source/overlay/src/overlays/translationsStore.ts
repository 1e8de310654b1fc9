// Recent caption updates of one overlay page, in buckets by session and caption language. The
// updates of one result are merged as it grows from partial to final.

import { makeAutoObservable, observable, observableRef } from "mobx";

import { baseLanguage, itemLanguage, type CaptionItem } from "./captionItem";

export interface TranslateLanguage {
  code: string;
  rtl: boolean;
}

export interface TranslationsStoreOptions {
  maxTranslationsInMemory: number;
}

const EMPTY: readonly CaptionItem[] = Object.freeze([]);

export function bucketKey(sessionId: string, language: string): string {
  return `${sessionId}::${language}`;
}

function sameResult(stored: CaptionItem, incoming: CaptionItem): boolean {
  if (stored.resultId !== incoming.resultId) return false;
  const a = baseLanguage(itemLanguage(stored));
  const b = baseLanguage(itemLanguage(incoming));
  return a === "" || b === "" || a === b;
}

// The list to store after `incoming`, or null when it changes nothing.
export function mergeTranslation(list: readonly CaptionItem[], incoming: CaptionItem): CaptionItem[] | null {
  const next = [...list];
  const index = next.findIndex((stored) => sameResult(stored, incoming));
  if (index < 0) {
    next.push(incoming);
    return next;
  }
  const stored = next[index];
  const storedFinal = stored.isPartial !== true;
  const incomingPartial = incoming.isPartial === true;
  if (storedFinal && incomingPartial) {
    // A late partial never reopens a final; a longer one only brings its text.
    if (incoming.translatedText.length <= stored.translatedText.length) return null;
    next[index] = { ...incoming, isPartial: false };
    return next;
  }
  if (
    !storedFinal &&
    incomingPartial &&
    incoming.translatedText === stored.translatedText &&
    incoming.originalText === stored.originalText
  ) {
    return null;
  }
  next[index] = incoming;
  return next;
}

export class TranslationsStore {
  readonly maxTranslationsInMemory: number;
  readonly buckets = observable.map<string, readonly CaptionItem[]>({}, { deep: false });
  translateLanguages: TranslateLanguage[] = [];

  constructor({ maxTranslationsInMemory }: TranslationsStoreOptions) {
    this.maxTranslationsInMemory = maxTranslationsInMemory;
    makeAutoObservable(this, { maxTranslationsInMemory: false, buckets: false, translateLanguages: observableRef });
  }

  get rtlLanguageCodes(): ReadonlySet<string> {
    return new Set(this.translateLanguages.filter((language) => language.rtl).map((language) => language.code));
  }

  // The caller must not change the list.
  getTranslations(sessionId: string, language: string): readonly CaptionItem[] {
    return this.buckets.get(bucketKey(sessionId, language)) ?? EMPTY;
  }

  addTranslation(sessionId: string, language: string, item: CaptionItem): void {
    const key = bucketKey(sessionId, language);
    const merged = mergeTranslation(this.buckets.get(key) ?? EMPTY, item);
    if (!merged) return;
    this.buckets.set(key, Object.freeze(merged.slice(Math.max(0, merged.length - this.maxTranslationsInMemory))));
  }

  setTranslateLanguages(languages: TranslateLanguage[]): void {
    this.translateLanguages = languages;
  }
}

export function createTranslationsStore(options: TranslationsStoreOptions): TranslationsStore {
  return new TranslationsStore(options);
}
