import { autorun } from "mobx";
import { describe, expect, it } from "vitest";

import type { CaptionItem } from "./captionItem";
import { mergeTranslation, TranslationsStore } from "./translationsStore";

const item = (resultId: string, translatedText: string, isPartial: boolean, extra: Partial<CaptionItem> = {}): CaptionItem => ({
  resultId,
  translatedText,
  isPartial,
  originalText: "orig",
  targetLanguage: "es",
  ...extra,
});

const texts = (list: readonly CaptionItem[] | null) => list?.map((entry) => `${entry.resultId}:${entry.translatedText}:${entry.isPartial ? "p" : "f"}`) ?? null;

describe("mergeTranslation", () => {
  it.each([
    ["appends a new result", [item("a", "x", false)], item("b", "y", true), ["a:x:f", "b:y:p"]],
    ["a final replaces a partial in place", [item("a", "x", true), item("b", "z", false)], item("a", "xy", false), ["a:xy:f", "b:z:f"]],
    ["a partial with other text replaces a partial", [item("a", "x", true)], item("a", "w", true), ["a:w:p"]],
    ["a partial with other original text replaces a partial", [item("a", "x", true)], item("a", "x", true, { originalText: "new" }), ["a:x:p"]],
    ["a final replaces a final", [item("a", "x", false)], item("a", "y", false), ["a:y:f"]],
    ["the same partial again changes nothing", [item("a", "x", true)], item("a", "x", true), null],
    ["a late shorter partial after the final is dropped", [item("a", "long", false)], item("a", "lo", true), null],
    ["a late partial as long as the final is dropped", [item("a", "long", false)], item("a", "gnol", true), null],
    ["a late longer partial brings its text and stays final", [item("a", "long", false)], item("a", "longer", true), ["a:longer:f"]],
    ["other base languages are two results", [item("a", "x", true, { targetLanguage: "es" })], item("a", "y", true, { targetLanguage: "pt-BR" }), ["a:x:p", "a:y:p"]],
    [
      "an item without languages is the same result",
      [item("a", "x", true, { targetLanguage: "es" })],
      item("a", "y", true, { targetLanguage: undefined, language: undefined }),
      ["a:y:p"],
    ],
    ["language stands in for a missing target", [item("a", "x", true, { targetLanguage: null, language: "ES-mx" })], item("a", "y", true), ["a:y:p"]],
  ])("%s", (_name, list, incoming, expected) => {
    expect(texts(mergeTranslation(list, incoming))).toEqual(expected);
  });
});

describe("TranslationsStore", () => {
  it("keeps buckets apart by session and language, and an unknown bucket is empty", () => {
    const store = new TranslationsStore({ maxTranslationsInMemory: 50 });
    store.addTranslation("s1", "pt-br", item("a", "x", true));
    store.addTranslation("s2", "pt-br", item("a", "y", true));
    store.addTranslation("s1", "es", item("a", "z", true));
    expect(texts(store.getTranslations("s1", "pt-br"))).toEqual(["a:x:p"]);
    expect(texts(store.getTranslations("s2", "pt-br"))).toEqual(["a:y:p"]);
    expect(texts(store.getTranslations("s1", "es"))).toEqual(["a:z:p"]);
    expect(store.getTranslations("nobody", "es")).toEqual([]);
    expect(store.buckets.has("s1::pt-br")).toBe(true);
  });

  it("drops the oldest with the 51st result, and a later update of it comes back at the end", () => {
    const store = new TranslationsStore({ maxTranslationsInMemory: 50 });
    for (let index = 0; index < 51; index += 1) store.addTranslation("s", "es", item(`r${index}`, "t", false));
    const list = store.getTranslations("s", "es");
    expect(list).toHaveLength(50);
    expect([list[0].resultId, list[49].resultId]).toEqual(["r1", "r50"]);
    store.addTranslation("s", "es", item("r0", "again", false));
    const after = store.getTranslations("s", "es");
    expect([after[0].resultId, after[49].resultId, after[49].translatedText]).toEqual(["r2", "r0", "again"]);
  });

  it("redraws readers of a bucket only when it changes", () => {
    const store = new TranslationsStore({ maxTranslationsInMemory: 50 });
    let runs = 0;
    const stop = autorun(() => {
      store.getTranslations("s", "es");
      runs += 1;
    });
    store.addTranslation("s", "es", item("a", "x", true));
    store.addTranslation("s", "es", item("a", "x", true));
    store.addTranslation("s", "en", item("b", "x", true));
    stop();
    expect(runs).toBe(2);
  });

  it("derives the right-to-left codes", () => {
    const store = new TranslationsStore({ maxTranslationsInMemory: 50 });
    expect([...store.rtlLanguageCodes]).toEqual([]);
    store.setTranslateLanguages([
      { code: "ar", rtl: true },
      { code: "en", rtl: false },
      { code: "he", rtl: true },
    ]);
    expect([...store.rtlLanguageCodes]).toEqual(["ar", "he"]);
  });
});
