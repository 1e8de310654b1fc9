import { describe, expect, it } from "vitest";

import { applyThemeVariables, brandPalette, rgbTriple } from "./brandPalette";

describe("rgbTriple", () => {
  it.each([
    ["#6366f1", "99 102 241"],
    ["#f43f5e", "244 63 94"],
    ["#000000", "0 0 0"],
    ["#FFFFFF", "255 255 255"],
    ["#fff", "255 255 255"],
    ["#0a5", "0 170 85"],
    ["#F3e", "255 51 238"],
  ])("%s gives %s", (colour, expected) => {
    expect(rgbTriple(colour)).toBe(expected);
  });

  it.each(["", "#12", "#1234", "#ggg", "rgb(1,2,3)"])("refuses %j", (colour) => {
    expect(() => rgbTriple(colour)).toThrow(/not a hexadecimal colour/);
  });
});

describe("applyThemeVariables", () => {
  it("writes the palette and its triples as custom properties", () => {
    const element = document.createElement("div");
    applyThemeVariables(brandPalette, element);
    const read = (name: string) => element.style.getPropertyValue(name);
    expect({
      brand: read("--color-brand"),
      soft: read("--color-brand-soft"),
      strong: read("--color-brand-strong"),
      gold: read("--color-gold"),
      goldSoft: read("--color-gold-soft"),
      brandRgb: read("--color-brand-rgb"),
      goldRgb: read("--color-gold-rgb"),
      accentRgb: read("--color-accent-rgb"),
    }).toEqual({
      brand: "#6366f1",
      soft: "#818cf8",
      strong: "#4f46e5",
      gold: "#f43f5e",
      goldSoft: "#fb7185",
      brandRgb: "99 102 241",
      goldRgb: "244 63 94",
      accentRgb: "244 63 94",
    });
  });

  it("defaults to the brand palette on the document's root element", () => {
    applyThemeVariables();
    expect(document.documentElement.style.getPropertyValue("--color-brand-rgb")).toBe("99 102 241");
  });
});
