// The catalogues hold two forms of a plural text in every language: the key itself for a count of
// one and "<key>_other" for every other count. The library's own rules would look for "_few" or
// "_many" forms in some languages and for "_other" at a count of one in others, so lookups go
// through this instead of those rules.
import type { I18nFormatModule } from "i18next";

export const pluralOtherSuffix = "_other";

interface TwoFormPlurals extends I18nFormatModule {
  handleAsObject: boolean;
  addLookupKeys(finalKeys: string[], key: string, code: string, namespace: string, options: { count?: unknown }): string[];
}

export const twoFormPlurals: TwoFormPlurals = {
  type: "i18nFormat",
  // Nested values keep the library's usual object handling.
  handleAsObject: true,
  addLookupKeys(finalKeys, key, _code, _namespace, options) {
    // The library tries the last key first and falls back towards the first.
    if (typeof options.count === "number" && options.count !== 1) finalKeys.push(key + pluralOtherSuffix);
    return finalKeys;
  },
};
