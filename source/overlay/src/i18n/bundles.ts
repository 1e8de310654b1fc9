// Language bundles: English is built in; each other language is a chunk of its own, fetched the
// first time a page needs that language.
import type { BackendModule, ReadCallback } from "i18next";

export type Catalogue = Record<string, unknown>;
export type BundleLoader = () => Promise<Catalogue>;

const bundleModules = import.meta.glob<{ default: Catalogue }>([
  "./locales/*/common.json",
  "!./locales/en/common.json",
]);

// A loader of the language's whole catalogue, or nothing for a code without a bundle (English
// among them, since it is built in).
export function loadLanguageBundle(code: string): BundleLoader | undefined {
  const importModule = bundleModules[`./locales/${code}/common.json`];
  if (!importModule) return undefined;
  return () => importModule().then((module) => module.default);
}

// The source the translation library reads bundles through. Every bundle is the one namespace,
// so the namespace is not consulted.
export function createBundleSource(
  findLoader: (code: string) => BundleLoader | undefined = loadLanguageBundle,
): BackendModule {
  return {
    type: "backend",
    init() {},
    read(language: string, _namespace: string, callback: ReadCallback) {
      const load = findLoader(language);
      if (!load) {
        callback(null, {});
        return;
      }
      load().then(
        (catalogue) => callback(null, catalogue),
        (reason: unknown) => callback(reason instanceof Error ? reason : new Error(String(reason)), null),
      );
    },
  };
}
