// The built pages' localisation in Chromium: which language chunk loads, the document's language
// and direction, and the cached choice across a reload.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { browserFixture } from "./fixture.mjs";
import { openPage, until } from "./harness.mjs";

const fixture = browserFixture();

// Before the page's scripts: the cached language (null removes it; undefined leaves it alone),
// seeded once per tab so a reload keeps what the page wrote, and the browser's languages.
function seedLanguage({ stored, languages }) {
  if (stored !== undefined && !sessionStorage.getItem("languageSeeded")) {
    sessionStorage.setItem("languageSeeded", "1");
    if (stored === null) localStorage.removeItem("i18nextLng");
    else localStorage.setItem("i18nextLng", stored);
  }
  if (languages) {
    Object.defineProperty(Navigator.prototype, "languages", { get: () => languages });
    Object.defineProperty(Navigator.prototype, "language", { get: () => languages[0] });
  }
}

async function openControlPanel({ stored, languages, path = "/" }) {
  const opened = await openPage(fixture.browser.context, fixture.site.origin + path, { initScript: seedLanguage, initArg: { stored, languages } });
  await until(() => opened.record.chunks.includes(path === "/" ? "ControlPanel" : "OverlayWindow"), "the page to draw");
  return opened;
}

const documentLanguage = (page) =>
  page.evaluate(() => [document.documentElement.lang, document.documentElement.dir, localStorage.getItem("i18nextLng")]);
const languageChunks = (record) => record.chunks.filter((chunk) => chunk === "common").length;

// What a language picker does: the page's own i18next instance, found by its shape among the
// exports of the chunks the page has loaded, changes language.
const CHANGE_LANGUAGE = async (language) => {
  const chunks = [...document.querySelectorAll("link[rel=modulepreload]")].map((link) => link.href);
  for (const href of chunks) {
    const exports = Object.values(await import(href));
    const i18n = exports.find((value) => value && typeof value.changeLanguage === "function" && value.isInitialized);
    if (i18n) return i18n.changeLanguage(language);
  }
  throw new Error(`no initialised i18next instance among ${chunks}`);
};

describe("localisation in the built pages", () => {
  it("a cached German loads exactly one language chunk, and English none", async () => {
    for (const [stored, chunks, lang] of [["de", 1, "de"], ["en", 0, "en"]]) {
      const { page, record } = await openControlPanel({ stored, languages: ["en-US"] });
      try {
        assert.deepEqual(await documentLanguage(page), [lang, "ltr", stored]);
        assert.equal(languageChunks(record), chunks, `${stored}: ${record.chunks}`);
      } finally {
        await page.close();
      }
    }
  });

  it("a Brazilian Portuguese browser gives lang pt, and Arabic gives right-to-left", async () => {
    const cases = [
      [{ stored: null, languages: ["pt-BR", "en"] }, ["pt", "ltr"]],
      [{ stored: "ar", languages: ["en-US"] }, ["ar", "rtl"]],
      [{ stored: "ar", languages: ["en-US"], path: "/?window=overlay&overlayId=o1" }, ["ar", "rtl"]],
    ];
    for (const [seed, expected] of cases) {
      const { page } = await openControlPanel(seed);
      try {
        assert.deepEqual((await documentLanguage(page)).slice(0, 2), expected, JSON.stringify(seed));
      } finally {
        await page.close();
      }
    }
  });

  it("a reload keeps the language chosen in the page", async () => {
    const { page, record } = await openControlPanel({ stored: null, languages: ["de-DE"] });
    try {
      assert.deepEqual((await documentLanguage(page)).slice(0, 2), ["de", "ltr"]);
      await page.evaluate(CHANGE_LANGUAGE, "ar");
      assert.deepEqual(await documentLanguage(page), ["ar", "rtl", "ar"]);
      record.chunks.length = 0;
      await page.reload();
      await until(() => record.chunks.includes("ControlPanel"), "the reloaded page");
      assert.deepEqual(await documentLanguage(page), ["ar", "rtl", "ar"]);
      assert.equal(languageChunks(record), 1, String(record.chunks));
    } finally {
      await page.close();
    }
  });
});
