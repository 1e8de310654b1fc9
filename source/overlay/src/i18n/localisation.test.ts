import i18next, { type i18n as I18n } from "i18next";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { createBundleSource, loadLanguageBundle, type BundleLoader, type Catalogue } from "./bundles";
import { cachedLanguageKey, startLocalisation } from "./localisation";

const fakeBundles: Record<string, Catalogue> = {
  pt: { shell: { nav: { sessions: "Sessões" } } },
  de: { shell: { nav: { sessions: "Sitzungen" } } },
  ar: { shell: { nav: { sessions: "الجلسات" } } },
};

function fakeLoaders(bundles: Record<string, Catalogue>, calls: string[] = []) {
  return (code: string): BundleLoader | undefined => {
    const bundle = bundles[code];
    if (!bundle) return undefined;
    return () => {
      calls.push(code);
      return Promise.resolve(bundle);
    };
  };
}

function preferNavigatorLanguages(languages: string[]) {
  Object.defineProperty(window.navigator, "languages", { value: languages, configurable: true });
  Object.defineProperty(window.navigator, "language", { value: languages[0], configurable: true });
}

async function startPage(bundles: Record<string, Catalogue> = fakeBundles, calls: string[] = []): Promise<I18n> {
  const i18n = i18next.createInstance();
  await startLocalisation(i18n, { findLoader: fakeLoaders(bundles, calls) });
  return i18n;
}

const root = document.documentElement;

beforeEach(() => {
  window.localStorage.clear();
  root.removeAttribute("lang");
  root.removeAttribute("dir");
  preferNavigatorLanguages(["en-US"]);
});

afterEach(() => {
  Reflect.deleteProperty(window.navigator, "languages");
  Reflect.deleteProperty(window.navigator, "language");
});

describe("language detection", () => {
  it("starts in Portuguese when nothing is cached and the browser prefers Brazilian Portuguese", async () => {
    preferNavigatorLanguages(["pt-BR", "en"]);
    const i18n = await startPage();
    expect(i18n.resolvedLanguage).toBe("pt");
    expect(i18n.t("shell.nav.sessions")).toBe("Sessões");
    expect(i18n.t("shell.nav.reports")).toBe("Reports");
    expect(root.getAttribute("lang")).toBe("pt");
    expect(root.getAttribute("dir")).toBe("ltr");
  });

  it("prefers the cached choice to the browser's languages", async () => {
    window.localStorage.setItem(cachedLanguageKey, "de");
    preferNavigatorLanguages(["pt-BR"]);
    const i18n = await startPage();
    expect(i18n.t("shell.nav.sessions")).toBe("Sitzungen");
  });

  it("ignores a cached value that is no interface language, the library's key-display mode included", async () => {
    preferNavigatorLanguages(["de-DE"]);
    for (const cached of ["cimode", "CIMODE", "xx", ""]) {
      window.localStorage.setItem(cachedLanguageKey, cached);
      const i18n = await startPage();
      expect(i18n.resolvedLanguage, cached).toBe("de");
      expect(i18n.t("shell.nav.sessions"), cached).toBe("Sitzungen");
      expect(root.getAttribute("lang"), cached).toBe("de");
    }
  });

  it("ignores a cached tag that is not well formed, so the page's number formats keep working", async () => {
    preferNavigatorLanguages(["de-DE"]);
    for (const cached of ["en-@@", "ar-", "pt_BR", "en--US", "es-419-@"]) {
      window.localStorage.setItem(cachedLanguageKey, cached);
      const i18n = await startPage();
      expect(i18n.resolvedLanguage, cached).toBe("de");
      expect(() => new Intl.NumberFormat(i18n.language).format(1.5), cached).not.toThrow();
      expect(root.getAttribute("lang"), cached).toBe("de");
    }
  });

  it("falls back to English for a browser language outside the interface languages", async () => {
    preferNavigatorLanguages(["nl-NL", "sv"]);
    const i18n = await startPage();
    expect(i18n.resolvedLanguage).toBe("en");
    expect(i18n.t("shell.nav.sessions")).toBe("Sessions");
    expect(root.getAttribute("lang")).toBe("en");
  });
});

describe("language change", () => {
  it("mirrors the language and writing direction in the document", async () => {
    const i18n = await startPage();
    await i18n.changeLanguage("ar");
    expect([root.getAttribute("lang"), root.getAttribute("dir")]).toEqual(["ar", "rtl"]);
    expect(i18n.t("shell.nav.sessions")).toBe("الجلسات");
    await i18n.changeLanguage("de");
    expect([root.getAttribute("lang"), root.getAttribute("dir")]).toEqual(["de", "ltr"]);
    expect(i18n.t("shell.nav.sessions")).toBe("Sitzungen");
  });

  it("keeps the last choice for a page loaded again over the same storage", async () => {
    preferNavigatorLanguages(["pt-BR"]);
    const first = await startPage();
    await first.changeLanguage("ar");
    const reloaded = await startPage();
    expect(reloaded.resolvedLanguage).toBe("ar");
    expect(root.getAttribute("dir")).toBe("rtl");
  });

  it("loads a bundle once and keeps it for the page's lifetime", async () => {
    const calls: string[] = [];
    const i18n = await startPage(fakeBundles, calls);
    await i18n.changeLanguage("de");
    await i18n.changeLanguage("pt");
    await i18n.changeLanguage("de");
    expect(calls).toEqual(["de", "pt"]);
    await startLocalisation(i18n, { findLoader: fakeLoaders(fakeBundles, calls) });
    expect(calls).toEqual(["de", "pt"]);
  });
});

describe("text lookup", () => {
  it("fills placeholders without escaping and leaves single braces alone", async () => {
    const i18n = await startPage();
    expect(i18n.t("livePanel.disconnect", { name: "<b>Ann & Bo</b>" })).toBe("Disconnect \u2068<b>Ann & Bo</b>\u2069");
    expect(i18n.t("session.nameCaption")).toBe("Use {date}, {time}, {day}, or {venue} — $date also works.");
  });

  const plural = { reports: { participants: "S {{count}}", participants_other: "P {{count}}" } };
  // ru, ar, uk and ja have plural rules of their own (few, many, two, zero, or only other); the
  // catalogues hold just the two forms.
  it.each(["en", "ru", "uk", "ar", "ja", "fr"])("picks the singular only for a count of one in %s", async (code) => {
    const i18n = await startPage({ [code]: plural });
    await i18n.changeLanguage(code);
    const texts = [1, 0, 2, 3, 5, 11, 21, 102].map((count) => i18n.t("reports.participants", { count }));
    if (code === "en") expect(texts).toEqual(["1 participant", ...[0, 2, 3, 5, 11, 21, 102].map((n) => `${n} participants`)]);
    else expect(texts).toEqual(["S 1", "P 0", "P 2", "P 3", "P 5", "P 11", "P 21", "P 102"]);
  });
});

describe("bundle loading", () => {
  it("has no loader for English, which is built in, or for an unknown code", () => {
    expect(loadLanguageBundle("en")).toBeUndefined();
    expect(loadLanguageBundle("xx")).toBeUndefined();
  });

  function read(findLoader: (code: string) => BundleLoader | undefined, code: string) {
    return new Promise<[unknown, unknown]>((resolve) => {
      createBundleSource(findLoader).read(code, "anything", (error, data) => resolve([error, data]));
    });
  }

  it.each([
    ["a code without a bundle", undefined, [null, {}]],
    ["a loaded bundle", () => Promise.resolve({ a: "b" }), [null, { a: "b" }]],
  ])("answers %s", async (_name, loader, expected) => {
    expect(await read(() => loader, "xx")).toEqual(expected);
  });

  it.each([
    ["an error", new Error("chunk missing"), "chunk missing"],
    ["a plain text", "offline", "offline"],
  ])("passes a failed load on as an error when it fails with %s", async (_name, reason, message) => {
    const [error, data] = await read(() => () => Promise.reject(reason), "de");
    expect(error).toBeInstanceOf(Error);
    expect((error as Error).message).toBe(message);
    expect(data).toBeNull();
  });

  it("still gets ready, in English, when the detected language's bundle fails to load", async () => {
    preferNavigatorLanguages(["fr-FR"]);
    const i18n = i18next.createInstance();
    await startLocalisation(i18n, { findLoader: () => () => Promise.reject(new Error("chunk missing")) });
    expect(i18n.language).toBe("fr-FR");
    expect(i18n.t("shell.nav.sessions")).toBe("Sessions");
    expect(root.getAttribute("lang")).toBe("en");
  });
});
