// @vitest-environment node
// Every interface language needs a font on this machine (scripts/install-deps.sh installs them),
// or its texts show as boxes in the web views.
import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";

import { uiLanguageCodes } from "./uiLanguages";

// fontconfig names Chinese by its written form.
const FONTCONFIG_LANGUAGE: Record<string, string> = { zh: "zh-cn" };

describe("installed fonts", () => {
  it.each(uiLanguageCodes)("cover %s", (code) => {
    const families = execFileSync("fc-list", [`:lang=${FONTCONFIG_LANGUAGE[code] ?? code}`, "family"], { encoding: "utf8" });
    expect(families.trim()).not.toBe("");
  });

  // Flags are pairs of regional indicators, drawn only by a colour emoji font.
  it("cover the language flags in colour", () => {
    const families = execFileSync("fc-list", [":charset=1f1e6-1f1ff:color=true", "family"], { encoding: "utf8" });
    expect(families.trim()).not.toBe("");
  });
});
