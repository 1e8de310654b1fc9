import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { CaptionItem } from "../captionItem";
import { CaptionViewport, type CaptionViewportProps } from "./CaptionViewport";
import type { TextMeasurer } from "./textMeasurer";

const fixed: TextMeasurer = { measureText: (text) => text.length * 10 };
const item = (resultId: string, translatedText: string, isPartial = false, language = "en"): CaptionItem => ({
  resultId,
  translatedText,
  isPartial,
  targetLanguage: language,
});

function show(props: Partial<CaptionViewportProps> & { translations: CaptionItem[] }) {
  const view = render(<CaptionViewport measurer={fixed} {...props} />);
  const box = () => view.container.querySelector(".caption-viewport") as HTMLElement;
  const lines = () => [...view.container.querySelectorAll(".caption-viewport__line")] as HTMLElement[];
  return { ...view, box, lines, texts: () => lines().map((line) => line.textContent) };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("CaptionViewport", () => {
  it("draws the box with its classes and inline styles", () => {
    const { box } = show({ translations: [], appearance: { backgroundColor: "#000", backgroundOpacityPercent: 50 } });
    expect(box().className).toBe("caption-viewport caption-viewport--full-width");
    expect(box().style.minHeight).toBe("137px");
    expect(box().style.maxHeight).toBe("137px");
    expect(box().style.fontSize).toBe("42px");
    expect(box().style.background).toBe("rgba(0, 0, 0, 0.5)");
  });

  it("types a partial with a caret and sets references in bold only when final", () => {
    const text = "We read John 3:16 and 1 Corinthians 13:4–7 today";
    const view = show({ translations: [item("r1", text, true)] });
    expect(view.texts()).toEqual(["|"]);
    act(() => void vi.advanceTimersByTime(50 * 3));
    expect(view.texts()).toEqual(["We |"]);
    act(() => void vi.advanceTimersByTime(50 * text.length));
    expect(view.texts()).toEqual([`${text}|`]);
    expect(view.container.querySelectorAll(".caption-viewport__reference")).toHaveLength(0);

    view.rerender(<CaptionViewport measurer={fixed} translations={[item("r1", text)]} />);
    expect(view.texts()).toEqual([text]);
    expect([...view.container.querySelectorAll(".caption-viewport__reference")].map((run) => run.textContent)).toEqual([
      "John 3:16",
      "1 Corinthians 13:4–7",
    ]);
    expect(view.container.querySelector(".caption-viewport__caret")).toBeNull();
  });

  it.each([
    [true, true],
    [false, false],
  ])("flashes a corrected partial when highlightCorrections is %s", (highlight, flashed) => {
    const first = "the quick brown fox jumps over the dog";
    const view = show({ translations: [item("r1", first, true)], appearance: { highlightCorrections: highlight } });
    act(() => void vi.advanceTimersByTime(50 * 5));
    view.rerender(
      <CaptionViewport
        measurer={fixed}
        appearance={{ highlightCorrections: highlight }}
        translations={[item("r1", "a quick brown fox jumped over the lazy dog", true)]}
      />,
    );
    const corrected = () => view.container.querySelector(".caption-viewport__line--corrected");
    expect(corrected() !== null).toBe(flashed);
    act(() => void vi.advanceTimersByTime(400));
    expect(corrected()).toBeNull();
  });

  it("fades after the silence, clears 180 ms later and returns with a new item", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const appearance = { clearAfterSilenceMs: 30000 };
    const view = show({ translations: [item("r1", "done")], appearance });
    act(() => void vi.advanceTimersByTime(29999));
    expect(view.box().classList.contains("caption-viewport--clearing")).toBe(false);
    act(() => void vi.advanceTimersByTime(1));
    expect(view.box().classList.contains("caption-viewport--clearing")).toBe(true);
    expect(view.texts()).toEqual(["done"]);
    expect(warn).toHaveBeenCalledWith(expect.stringContaining("CaptionViewport: clearing after silence (resultId=r1 silenceMs=30000)"));
    act(() => void vi.advanceTimersByTime(180));
    expect(view.texts()).toEqual([]);

    view.rerender(<CaptionViewport measurer={fixed} appearance={appearance} translations={[item("r1", "done"), item("r2", "next", true)]} />);
    expect(view.box().classList.contains("caption-viewport--clearing")).toBe(false);
    expect(view.texts()).toEqual(["done", "next|"]);
  });

  it("clears a partial left on air after the silence too", () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const view = show({ translations: [item("r1", "cut off mid", true)], appearance: { clearAfterSilenceMs: 15000 } });
    act(() => void vi.advanceTimersByTime(15000 + 180));
    expect(view.texts()).toEqual([]);
  });

  it("holds a final at least 2 s", () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const view = show({ translations: [item("r1", "done")], appearance: { clearAfterSilenceMs: 10 } });
    act(() => void vi.advanceTimersByTime(1999));
    expect(view.box().classList.contains("caption-viewport--clearing")).toBe(false);
    act(() => void vi.advanceTimersByTime(1));
    expect(view.box().classList.contains("caption-viewport--clearing")).toBe(true);
  });

  it("sets a right-to-left item right to left and leaves an English one left aligned", () => {
    const view = show({
      translations: [item("r1", "hello"), item("r2", "مرحبا", false, "ar-SA")],
      rtlLanguageCodes: new Set(["ar"]),
    });
    const [english, arabic] = view.lines();
    expect([english.dir, english.style.textAlign]).toEqual(["", "left"]);
    expect([arabic.dir, arabic.style.textAlign]).toEqual(["rtl", "right"]);
  });

  it("shows the sub-label under the box only when it has text", () => {
    const view = show({ translations: [], appearance: { subLabelText: "Live", subLabelItalic: false, subLabelFontSizePx: 20 } });
    const label = view.container.querySelector(".caption-viewport-sub-label") as HTMLElement;
    expect(label.textContent).toBe("Live");
    expect([label.style.fontStyle, label.style.fontSize]).toEqual(["normal", "20px"]);
    view.rerender(<CaptionViewport measurer={fixed} translations={[]} />);
    expect(view.container.querySelector(".caption-viewport-sub-label")).toBeNull();
  });

  it("renders caption text as text, never as markup", () => {
    const view = show({ translations: [item("r1", "<b>x</b> John 3:16")] });
    expect(view.container.querySelector("b")).toBeNull();
    expect(view.texts()).toEqual(["<b>x</b> John 3:16"]);
  });
});
