import { describe, expect, it } from "vitest";

import { fallbackSegmenters, layoutCaptionLines, platformSegmenters, wrapText, type LayoutItem } from "./layoutCaptionLines";
import type { TextMeasurer } from "./textMeasurer";

// 10 px per UTF-16 unit.
const fixed: TextMeasurer = { measureText: (text) => text.length * 10 };
const style = { fontFamily: "x", fontSizePx: 10, fontWeight: 400, lineHeight: 1 };

const item = (resultId: string, text: string, isPartial = false): LayoutItem => ({ resultId, text, isPartial, isRtl: false });

function layout(items: LayoutItem[], mode: "scrolling" | "replace" = "scrolling", maxLines = 2) {
  return layoutCaptionLines({ items, maxWidthPx: 100, maxLines, mode, measurer: fixed, style }).map(
    (line) => `${line.resultId}:${line.text}`,
  );
}

describe("wrapText", () => {
  it.each([
    ["one line", "hello world", ["hello world"].map((text) => text)],
    ["wraps at word breaks, dropping the blanks at the break", "alpha beta gamma delta", ["alpha beta", "gamma", "delta"]],
    ["breaks a word wider than the box", "abcdefghijklmnopqrstuvwxyz", ["abcdefghij", "klmnopqrst", "uvwxyz"]],
    ["a blank text gives one empty line", "    ", [""]],
    ["an empty text stays one empty line", "", [""]],
  ])("%s", (_name, text, lines) => {
    const width = text === "hello world" ? 110 : 100;
    expect(wrapText(text, width, fixed, style)).toEqual(lines);
  });

  it("does not wrap at a width of 0", () => {
    expect(wrapText("alpha beta gamma", 0, fixed, style)).toEqual(["alpha beta gamma"]);
  });

  it("breaks between grapheme clusters, never inside one", () => {
    // Each "e" + combining acute is one cluster of two units.
    const word = "e\u0301".repeat(8);
    const lines = wrapText(word, 50, fixed, style);
    expect(lines.join("")).toBe(word);
    for (const line of lines) expect(line.startsWith("\u0301")).toBe(false);
    expect(lines).toEqual(["e\u0301e\u0301", "e\u0301e\u0301", "e\u0301e\u0301", "e\u0301e\u0301"]);
  });

  it("falls back to whitespace runs and code points without segmentation", () => {
    expect(wrapText("alpha beta gamma", 100, fixed, style, fallbackSegmenters)).toEqual(["alpha beta", "gamma"]);
    const pairs = "😀😀😀😀";
    expect(wrapText(pairs, 30, fixed, style, fallbackSegmenters)).toEqual(["😀", "😀", "😀", "😀"]);
    expect(platformSegmenters().words("a b")).toEqual(["a", " ", "b"]);
  });
});

describe("layoutCaptionLines", () => {
  const twoLines = "alpha beta gamma"; // "alpha beta" / "gamma"

  it.each([
    ["no items, no lines", [], "scrolling", []],
    ["an older one-line item fills the second line", [item("a", "old"), item("b", "new")], "scrolling", ["a:old", "b:new"]],
    ["an older two-line item is not shown in part", [item("a", twoLines), item("b", "new")], "scrolling", ["b:new"]],
    [
      "the search ends at the first older item that does not fit",
      [item("a", "older"), item("b", twoLines), item("c", "new")],
      "scrolling",
      ["c:new"],
    ],
    ["the newest item keeps its last lines", [item("a", "old"), item("b", "one two three four five six seven")], "scrolling", ["b:five six", "b:seven"]],
    ["replace never shows an older item", [item("a", "old"), item("b", "new")], "replace", ["b:new"]],
    ["a new result with nothing revealed yet takes a line", [item("a", "x"), item("b", twoLines), item("c", "", true)], "scrolling", ["c:"]],
  ] as const)("%s", (_name, items, mode, expected) => {
    expect(layout([...items], mode)).toEqual(expected);
  });

  it("leaves one older line beside an empty new result", () => {
    expect(layout([item("a", "old"), item("b", "", true)])).toEqual(["a:old", "b:"]);
    expect(layout([item("a", twoLines), item("b", "", true)], "scrolling", 3)).toEqual(["a:alpha beta", "a:gamma", "b:"]);
  });

  it("reuses cached lines of unchanged items", () => {
    let measured = 0;
    const counting: TextMeasurer = { measureText: (text) => ((measured += 1), text.length * 10) };
    const cache = new Map<string, string[]>();
    const items = [item("a", "old words here"), item("b", "new")];
    const run = () => layoutCaptionLines({ items, maxWidthPx: 200, maxLines: 2, mode: "scrolling", measurer: counting, style, cache });
    run();
    const first = measured;
    run();
    expect(first).toBeGreaterThan(0);
    expect(measured).toBe(first);
  });
});
