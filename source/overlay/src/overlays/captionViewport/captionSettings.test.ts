import { describe, expect, it } from "vitest";

import { backgroundWithOpacity, boxHeightPx, normalizeCaptionSettings } from "./captionSettings";

describe("caption settings", () => {
  it.each([
    ["#F5F5F0", 88, "rgba(245, 245, 240, 0.88)"],
    ["#000", 50, "rgba(0, 0, 0, 0.5)"],
    ["  #abc ", 100, "rgba(170, 187, 204, 1)"],
    ["102030", 0, "rgba(16, 32, 48, 0)"],
    ["RGB( 1 ,2, 3 )", 25, "rgba(1, 2, 3, 0.25)"],
    ["#000", 150, "rgba(0, 0, 0, 1)"],
    ["#000", -5, "rgba(0, 0, 0, 0)"],
    ["navy", 50, "navy"],
    ["#12345", 50, "#12345"],
  ])("%s at %s %% gives %s", (color, percent, expected) => {
    expect(backgroundWithOpacity(color, percent)).toBe(expected);
  });

  it("gives the model's defaults a 137 px box", () => {
    expect(boxHeightPx(normalizeCaptionSettings())).toBe(137);
    expect(boxHeightPx(normalizeCaptionSettings({ maxLines: 3, fontSizePx: 30, lineHeight: 1.5 }))).toBe(171);
  });

  it("lays fields over the defaults and reads an unknown mode as scrolling", () => {
    const settings = normalizeCaptionSettings({ fontSizePx: 30, displayMode: "fade" as never, maxLines: 0 });
    expect(settings).toMatchObject({ fontSizePx: 30, displayMode: "scrolling", maxLines: 0, fontWeight: 600 });
    expect(normalizeCaptionSettings({ displayMode: "replace" }).displayMode).toBe("replace");
  });
});
