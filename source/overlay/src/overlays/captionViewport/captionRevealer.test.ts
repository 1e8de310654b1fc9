import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createCaptionRevealer, type RevealSnapshot } from "./captionRevealer";

const letters = (count: number, from = 0) =>
  Array.from({ length: count }, (_, index) => String.fromCharCode(97 + ((from + index) % 26))).join("");

function revealer() {
  const seen: RevealSnapshot[] = [];
  const made = createCaptionRevealer((snapshot) => seen.push(snapshot));
  return { made, seen, now: () => made.getSnapshot() };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("captionRevealer", () => {
  it("shows a partial of 20 characters at once, with the caret", () => {
    const { made, now } = revealer();
    made.update({ resultId: "r1", text: letters(20), isPartial: true });
    expect(now()).toMatchObject({ revealedIndex: 20, showCaret: true, isAnimating: false, justCorrected: false });
  });

  it("types a new partial of 45 characters from the first, one per 50 ms", () => {
    const { made, now } = revealer();
    made.update({ resultId: "r1", text: letters(45), isPartial: true });
    expect(now()).toMatchObject({ revealedIndex: 0, revealedText: "", isAnimating: true, showCaret: true });
    vi.advanceTimersByTime(49);
    expect(now().revealedIndex).toBe(0);
    vi.advanceTimersByTime(1);
    expect(now().revealedText).toBe("a");
    vi.advanceTimersByTime(50 * 43);
    expect(now()).toMatchObject({ revealedIndex: 44, isAnimating: true });
    vi.advanceTimersByTime(50);
    expect(now()).toMatchObject({ revealedIndex: 45, isAnimating: false });
    expect(vi.getTimerCount()).toBe(0);
  });

  it("jumps a partial of 100 characters to 70 and types the last 30", () => {
    const { made, now } = revealer();
    made.update({ resultId: "r1", text: letters(100), isPartial: true });
    expect(now().revealedIndex).toBe(70);
    vi.advanceTimersByTime(30 * 50);
    expect(now()).toMatchObject({ revealedIndex: 100, isAnimating: false });
  });

  it("continues typing where it was when the same result grows", () => {
    const { made, now } = revealer();
    made.update({ resultId: "r1", text: letters(40), isPartial: true });
    vi.advanceTimersByTime(10 * 50);
    expect(now().revealedIndex).toBe(10);
    made.update({ resultId: "r1", text: letters(50), isPartial: true });
    expect(now()).toMatchObject({ revealedIndex: 10, fullText: letters(50), isAnimating: true, justCorrected: false });
    vi.advanceTimersByTime(50);
    expect(now().revealedIndex).toBe(11);
  });

  it("shows a rewritten partial whole and flashes it for 400 ms", () => {
    const { made, now } = revealer();
    made.update({ resultId: "r1", text: letters(40), isPartial: true });
    vi.advanceTimersByTime(5 * 50);
    made.update({ resultId: "r1", text: letters(41, 3), isPartial: true });
    expect(now()).toMatchObject({ revealedIndex: 41, justCorrected: true, isAnimating: false, showCaret: true });
    vi.advanceTimersByTime(399);
    expect(now().justCorrected).toBe(true);
    vi.advanceTimersByTime(1);
    expect(now().justCorrected).toBe(false);
  });

  it("shows a final at once, without caret or flash", () => {
    const { made, now } = revealer();
    made.update({ resultId: "r1", text: letters(45), isPartial: true });
    vi.advanceTimersByTime(3 * 50);
    made.update({ resultId: "r1", text: `${letters(20, 5)} changed and final`, isPartial: false });
    expect(now()).toMatchObject({ showCaret: false, justCorrected: false, isAnimating: false, isPartial: false });
    expect(now().revealedText).toBe(now().fullText);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("starts a new result from the first character even when it extends the previous text", () => {
    const { made, now } = revealer();
    made.update({ resultId: "r1", text: letters(40), isPartial: true });
    vi.advanceTimersByTime(5 * 50);
    made.update({ resultId: "r2", text: letters(45), isPartial: true });
    expect(now()).toMatchObject({ resultId: "r2", revealedIndex: 0, justCorrected: false });
  });

  it("never reveals half of a surrogate pair, ticking or jumping", () => {
    const emoji = "😀";
    const { made, seen, now } = revealer();
    made.update({ resultId: "r1", text: `${emoji.repeat(25)}`, isPartial: true });
    vi.advanceTimersByTime(50 * 50);
    for (const snapshot of seen) expect(snapshot.revealedIndex % 2).toBe(0);
    expect(now().revealedText).toBe(emoji.repeat(25));
    // 101 units: the jump point 71 splits a pair and moves past it.
    made.update({ resultId: "r2", text: `x${emoji.repeat(50)}`, isPartial: true });
    expect(now().revealedIndex).toBe(71);
    expect(now().revealedText.endsWith(emoji)).toBe(true);
  });

  it("stops on dispose", () => {
    const { made, now } = revealer();
    made.update({ resultId: "r1", text: letters(45), isPartial: true });
    made.dispose();
    expect(now().isAnimating).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });
});
