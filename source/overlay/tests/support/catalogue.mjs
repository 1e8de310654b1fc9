// The interface texts as a test expects to see them: a bundle's text with its {{values}} filled in,
// each text value isolated as its own direction run, as the pages put them in.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";

const bundles = {};

export function catalogue(language, key, values = {}) {
  bundles[language] ??= JSON.parse(readFileSync(new URL(`../../src/i18n/locales/${language}/common.json`, import.meta.url), "utf8"));
  const text = key.split(".").reduce((node, part) => node?.[part], bundles[language]);
  assert.equal(typeof text, "string", `${language} ${key}`);
  return text.replace(/\{\{(\w+)\}\}/g, (_, name) => (typeof values[name] === "string" ? `\u2068${values[name]}\u2069` : String(values[name])));
}
