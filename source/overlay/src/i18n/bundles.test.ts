// The static check of every language bundle against the English catalogue.
import { describe, expect, it } from "vitest";

import { loadLanguageBundle, type Catalogue } from "./bundles";
import english from "./locales/en/common.json";
import { pluralOtherSuffix } from "./plurals";
import { uiLanguageCodes } from "./uiLanguages";
import { verbatimKeys } from "./verbatimKeys";

const bundles = import.meta.glob<Catalogue>("./locales/*/common.json", { eager: true, import: "default" });
const sameAsEnglishLists = import.meta.glob<string[]>("./locales/*/sameAsEnglish.json", {
  eager: true,
  import: "default",
});

function flatten(catalogue: Catalogue, prefix = ""): Map<string, unknown> {
  const texts = new Map<string, unknown>();
  for (const [name, value] of Object.entries(catalogue)) {
    const key = prefix + name;
    if (value !== null && typeof value === "object" && !Array.isArray(value)) {
      for (const [inner, text] of flatten(value as Catalogue, `${key}.`)) texts.set(inner, text);
    } else {
      texts.set(key, value);
    }
  }
  return texts;
}

function placeholders(text: unknown): string[] {
  return [...String(text).matchAll(/\{\{\s*([^}]*?)\s*\}\}/g)].map((match) => match[1]).sort();
}

const englishTexts = flatten(english);
const translatedCodes = uiLanguageCodes.filter((code) => code !== "en");

describe("the English catalogue", () => {
  const sectionSizes: Record<string, number> = {
    auth: 25, environment: 1, region: 3, hostGate: 5, helpers: 8, languages: 17, venues: 3, app: 4,
    shell: 13, settings: 17, workspace: 56, language: 1, session: 65, sessions: 28, worker: 5, mic: 6,
    quit: 6, takeover: 3, obs: 25, livePanel: 25, overlay: 82, schedules: 28, reports: 14, messages: 3,
    dialog: 1, deadline: 26,
  };

  it("holds the 470 keys in the 26 sections, every text a non-empty string", () => {
    const sizes: Record<string, number> = {};
    for (const key of englishTexts.keys()) {
      const section = key.split(".")[0];
      sizes[section] = (sizes[section] ?? 0) + 1;
    }
    expect(sizes).toEqual(sectionSizes);
    expect(englishTexts.size).toBe(470);
    for (const [key, text] of englishTexts) expect(typeof text === "string" && text.length > 0, key).toBe(true);
  });

  it("has every verbatim key, once each, and two plural pairs", () => {
    expect(new Set(verbatimKeys).size).toBe(99);
    expect(verbatimKeys.filter((key) => !englishTexts.has(key))).toEqual([]);
    expect([...englishTexts.keys()].filter((key) => key.endsWith(pluralOtherSuffix))).toEqual([
      "reports.participants_other",
      "deadline.warningAlarmTitleLeft_other",
    ]);
    expect(englishTexts.has("reports.participants")).toBe(true);
    expect(englishTexts.has("deadline.warningAlarmTitleLeft")).toBe(true);
  });
});

describe("language bundles", () => {
  it("are exactly one per interface language other than English", () => {
    const codes = Object.keys(bundles).map((path) => path.split("/")[2]);
    expect(translatedCodes).toHaveLength(16);
    expect(codes.filter((code) => !uiLanguageCodes.includes(code))).toEqual([]);
    expect(translatedCodes.filter((code) => !codes.includes(code)), "missing bundles").toEqual([]);
  });

  describe.each(translatedCodes)("%s", (code) => {
    const bundle = bundles[`./locales/${code}/common.json`] ?? {};
    const texts = flatten(bundle);
    const sameAsEnglish = new Set(sameAsEnglishLists[`./locales/${code}/sameAsEnglish.json`] ?? []);

    it("is served by its own loader", async () => {
      expect(await loadLanguageBundle(code)?.()).toEqual(bundle);
    });

    it("has exactly the English keys, each with a non-empty text", () => {
      expect([...englishTexts.keys()].filter((key) => !texts.has(key)), "missing").toEqual([]);
      expect([...texts.keys()].filter((key) => !englishTexts.has(key)), "extra").toEqual([]);
      expect([...texts].filter(([, text]) => typeof text !== "string" || text.trim() === "").map(([key]) => key)).toEqual([]);
    });

    it("keeps every placeholder of the English text", () => {
      const differing = [...englishTexts]
        .filter(([key, text]) => texts.has(key) && placeholders(texts.get(key)).join() !== placeholders(text).join())
        .map(([key]) => `${key}: ${String(texts.get(key))}`);
      expect(differing).toEqual([]);
    });

    it("keeps the verbatim keys in English", () => {
      expect(verbatimKeys.filter((key) => texts.get(key) !== englishTexts.get(key))).toEqual([]);
    });

    it("translates every other text, apart from its short list of words that stay the same", () => {
      const verbatim = new Set(verbatimKeys);
      const untranslated = [...englishTexts]
        .filter(([key, text]) => !verbatim.has(key) && !sameAsEnglish.has(key) && texts.get(key) === text)
        .map(([key]) => key);
      expect(untranslated).toEqual([]);
      const misplaced = [...sameAsEnglish].filter((key) => !englishTexts.has(key) || verbatim.has(key));
      expect(misplaced, "allow-list keys that do not exist or are verbatim anyway").toEqual([]);
    });
  });
});
