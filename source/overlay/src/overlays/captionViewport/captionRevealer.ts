// Types out the newest caption: one character per tick while it is partial, a long tail jumped
// over, a rewritten partial flashed as a correction. Counts are UTF-16 units, but a reveal
// position never falls between the two halves of a surrogate pair.

export interface RevealSnapshot {
  resultId: string | null;
  fullText: string;
  revealedText: string;
  revealedIndex: number;
  isPartial: boolean;
  showCaret: boolean;
  isAnimating: boolean;
  justCorrected: boolean;
}

export interface RevealUpdate {
  resultId: string;
  text: string;
  isPartial: boolean;
}

export interface CaptionRevealer {
  update(next: RevealUpdate): void;
  getSnapshot(): RevealSnapshot;
  dispose(): void;
}

export const REVEAL_TICK_MS = 50;
export const SHOWN_AT_ONCE_MAX_LENGTH = 30;
export const JUMP_WHEN_HIDDEN_OVER = 60;
export const JUMP_LEAVES_HIDDEN = 30;
export const CORRECTION_FLASH_MS = 400;

export const initialRevealSnapshot: RevealSnapshot = {
  resultId: null,
  fullText: "",
  revealedText: "",
  revealedIndex: 0,
  isPartial: false,
  showCaret: false,
  isAnimating: false,
  justCorrected: false,
};

// Moves a position that splits a surrogate pair to just after the pair.
export function wholeCodePointIndex(text: string, index: number): number {
  if (index <= 0 || index >= text.length) return index;
  const before = text.charCodeAt(index - 1);
  const after = text.charCodeAt(index);
  const splitsPair = before >= 0xd800 && before <= 0xdbff && after >= 0xdc00 && after <= 0xdfff;
  return splitsPair ? index + 1 : index;
}

export function createCaptionRevealer(onChange: (snapshot: RevealSnapshot) => void): CaptionRevealer {
  let snapshot = initialRevealSnapshot;
  let previousText = "";
  let tickTimer: ReturnType<typeof setTimeout> | null = null;
  let correctionTimer: ReturnType<typeof setTimeout> | null = null;

  const publish = (next: RevealSnapshot) => {
    snapshot = next;
    onChange(snapshot);
  };

  const cancelTimers = () => {
    if (tickTimer !== null) clearTimeout(tickTimer);
    if (correctionTimer !== null) clearTimeout(correctionTimer);
    tickTimer = null;
    correctionTimer = null;
  };

  const tick = () => {
    tickTimer = null;
    if (!snapshot.isAnimating || snapshot.resultId === null) return;
    const { fullText } = snapshot;
    const index = Math.min(fullText.length, wholeCodePointIndex(fullText, snapshot.revealedIndex + 1));
    const done = index >= fullText.length;
    publish({ ...snapshot, revealedIndex: index, revealedText: fullText.slice(0, index), isAnimating: !done });
    if (!done) tickTimer = setTimeout(tick, REVEAL_TICK_MS);
  };

  return {
    update({ resultId, text, isPartial }) {
      cancelTimers();
      const shownAtOnce = !isPartial || text.trim().length <= SHOWN_AT_ONCE_MAX_LENGTH;
      const sameResult = snapshot.resultId === resultId;
      let start = 0;
      let corrected = false;
      if (shownAtOnce) {
        start = text.length;
      } else if (sameResult && text.startsWith(previousText) && snapshot.revealedIndex > 0) {
        start = snapshot.revealedIndex;
      } else if (sameResult && previousText !== "" && !text.startsWith(previousText)) {
        start = text.length;
        corrected = true;
      }
      if (!shownAtOnce && text.length - start > JUMP_WHEN_HIDDEN_OVER) start = text.length - JUMP_LEAVES_HIDDEN;
      start = wholeCodePointIndex(text, start);
      previousText = text;
      const animating = !shownAtOnce && start < text.length;
      publish({
        resultId,
        fullText: text,
        revealedText: text.slice(0, start),
        revealedIndex: start,
        isPartial,
        showCaret: isPartial,
        isAnimating: animating,
        justCorrected: corrected,
      });
      if (animating) tickTimer = setTimeout(tick, REVEAL_TICK_MS);
      if (corrected) {
        correctionTimer = setTimeout(() => {
          correctionTimer = null;
          publish({ ...snapshot, justCorrected: false });
        }, CORRECTION_FLASH_MS);
      }
    },
    getSnapshot: () => snapshot,
    dispose() {
      cancelTimers();
      publish({ ...snapshot, isAnimating: false });
    },
  };
}
