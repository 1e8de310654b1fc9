import { describe, expect, it } from "vitest";

import { durationLabel, languageChoices, pickerColour, pickerShowsAll, silenceChoices } from "./configureChoices";

const offered = [
  { value: "30000", label: "30 seconds" },
  { value: "90000", label: "90 seconds" },
  { value: "180000", label: "3 minutes" },
  { value: "600000", label: "10 minutes" },
];

describe("the configure dialog's choices for stored values", () => {
  it.each([
    [90000, ["30000", "90000", "180000", "600000"], null],
    [45000, ["30000", "45000", "90000", "180000", "600000"], "45 seconds"],
    [15000, ["15000", "30000", "90000", "180000", "600000"], "15 seconds"],
    [120000, ["30000", "90000", "120000", "180000", "600000"], "2 minutes"],
  ])("silence of %i ms is offered as itself", (stored, values, label) => {
    const choices = silenceChoices(offered, stored, "en");
    expect(choices.map((choice) => choice.value)).toEqual(values);
    if (label) expect(choices.find((choice) => choice.value === String(stored))?.label).toBe(label);
  });

  it("names a duration in the interface language", () => {
    expect(durationLabel(45000, "ar")).not.toBe(durationLabel(45000, "en"));
  });

  it.each([
    ["an offered language", "es", ["es", "pt-BR"]],
    ["a language not offered", "fr", ["es", "pt-BR", "fr"]],
  ])("lists %s once", (_, shown, values) => {
    const choices = languageChoices([{ code: "es", name: "Spanish" }, { code: "pt-BR", name: "Portuguese (Brazil)" }], shown, "en");
    expect(choices.map((choice) => choice.value)).toEqual(values);
    expect(choices.at(-1)?.label).toBe(shown === "fr" ? "French" : "Portuguese (Brazil)");
  });

  it.each([
    ["#F5F5F0", "#f5f5f0", true],
    ["#abc", "#aabbcc", true],
    [" #ABCD ", "#aabbcc", false],
    ["#11223380", "#112233", false],
    ["white", "#ffffff", false],
    ["rgba(10, 20, 30, 0.5)", "#0a141e", false],
    ["no colour", null, false],
  ])("the picker shows %s as %s", (stored, shown, all) => {
    const resolve = (text: string) => ({ white: "#ffffff", "rgba(10, 20, 30, 0.5)": "rgba(10, 20, 30, 0.5)" })[text] ?? null;
    expect(pickerColour(stored, resolve)).toBe(shown);
    expect(pickerShowsAll(stored)).toBe(all);
  });
});
