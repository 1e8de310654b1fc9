// The caption box of one language: types out the newest caption, wraps lines by measured width,
// sets references in bold and fades out after a silence.

import { useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type RefObject } from "react";

import { joinClassNames } from "../../ui/joinClassNames";
import { baseLanguage, itemLanguage, type CaptionItem } from "../captionItem";
import { overlayLogger } from "../overlayLogger";
import { createCaptionRevealer, initialRevealSnapshot, type CaptionRevealer, type RevealSnapshot } from "./captionRevealer";
import {
  BOX_HORIZONTAL_PADDING_PX,
  backgroundWithOpacity,
  boxHeightPx,
  normalizeCaptionSettings,
  type CaptionSettings,
} from "./captionSettings";
import { layoutCaptionLines, WrapCache, type LayoutItem, type LayoutLine } from "./layoutCaptionLines";
import { splitScriptureReferences } from "./scriptureReference";
import { createCanvasMeasurer, type TextMeasurer, type TextStyle } from "./textMeasurer";
import "./captionViewport.css";

export const MIN_FINAL_HOLD_MS = 2000;
export const FADE_MS = 180;
// A card (no full-width background) hugs its text, so it cannot measure the width it may take:
// it wraps at the widest the overlay page's placement allows.
export const PLACEMENT_MAX_WIDTH_PX = 1200;
export const PLACEMENT_SIDE_ROOM_PX = 48;

export function placementMaxWidthPx(windowWidthPx: number): number {
  return Math.min(PLACEMENT_MAX_WIDTH_PX, windowWidthPx - PLACEMENT_SIDE_ROOM_PX);
}

export interface CaptionViewportProps {
  translations: readonly CaptionItem[];
  appearance?: Partial<CaptionSettings>;
  rtlLanguageCodes?: ReadonlySet<string>;
  measurer?: TextMeasurer;
}

type Visibility = "visible" | "fading" | "cleared";

function useRevealSnapshot(newest: CaptionItem | undefined): RevealSnapshot {
  const [snapshot, setSnapshot] = useState(initialRevealSnapshot);
  const revealer = useRef<CaptionRevealer | null>(null);
  useLayoutEffect(() => {
    const made = createCaptionRevealer(setSnapshot);
    revealer.current = made;
    return () => {
      made.dispose();
      revealer.current = null;
    };
  }, []);
  const resultId = newest?.resultId;
  const text = newest?.translatedText;
  const isPartial = newest?.isPartial === true;
  // Before paint, so a new result never shows whole for a frame before it types.
  useLayoutEffect(() => {
    if (resultId === undefined || text === undefined) return;
    revealer.current?.update({ resultId, text, isPartial });
  }, [resultId, text, isPartial]);
  return newest ? snapshot : initialRevealSnapshot;
}

// Hold, fade and clear after the newest item last changed. A partial newest item holds too, so a
// stream cut off mid-sentence does not leave a partial on air.
function useSilence(newest: CaptionItem | undefined, clearAfterSilenceMs: number): Visibility {
  const [visibility, setVisibility] = useState<Visibility>("visible");
  const resultId = newest?.resultId;
  const text = newest?.translatedText;
  const isPartial = newest?.isPartial === true;
  useLayoutEffect(() => {
    setVisibility("visible");
    if (resultId === undefined) return;
    const silenceMs = Math.max(MIN_FINAL_HOLD_MS, clearAfterSilenceMs);
    let fadeTimer: ReturnType<typeof setTimeout> | undefined;
    const holdTimer = setTimeout(() => {
      overlayLogger.warn("CaptionViewport: clearing after silence", { resultId, silenceMs });
      setVisibility("fading");
      fadeTimer = setTimeout(() => setVisibility("cleared"), FADE_MS);
    }, silenceMs);
    return () => {
      clearTimeout(holdTimer);
      if (fadeTimer !== undefined) clearTimeout(fadeTimer);
    };
  }, [resultId, text, isPartial, clearAfterSilenceMs]);
  return visibility;
}

// The width lines wrap at: the box's client width less its padding, or for a card the widest
// placement; 0 until first measured.
function useWrapWidth(box: RefObject<HTMLDivElement | null>, card: boolean): number {
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    const measure = () => {
      const outer = card ? placementMaxWidthPx(window.innerWidth) : element.clientWidth;
      setWidth(Math.max(0, outer - BOX_HORIZONTAL_PADDING_PX));
    };
    measure();
    if (!card && typeof ResizeObserver === "function") {
      const observer = new ResizeObserver(measure);
      observer.observe(element);
      return () => observer.disconnect();
    }
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  }, [box, card]);
  return width;
}

function languageOf(item: CaptionItem, fallback: string): string {
  return baseLanguage(itemLanguage(item) || fallback);
}

export function CaptionViewport({ translations, appearance, rtlLanguageCodes, measurer }: CaptionViewportProps) {
  const settings = normalizeCaptionSettings(appearance);
  const { fontFamily, fontSizePx, fontWeight, lineHeight, maxLines, displayMode } = settings;
  const style: TextStyle = useMemo(
    () => ({ fontFamily, fontSizePx, fontWeight, lineHeight }),
    [fontFamily, fontSizePx, fontWeight, lineHeight],
  );
  const canvasMeasurer = useMemo(() => createCanvasMeasurer(), []);
  const textMeasurer = measurer ?? canvasMeasurer;

  const newest = translations.length > 0 ? translations[translations.length - 1] : undefined;
  const snapshot = useRevealSnapshot(newest);
  const visibility = useSilence(newest, settings.clearAfterSilenceMs);
  const box = useRef<HTMLDivElement>(null);
  const width = useWrapWidth(box, !settings.fullWidthBackground);

  // Wrapped texts stay valid while the width, style and measurer stay the same.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the dependencies are what invalidates the cache
  const cache = useMemo(() => new WrapCache(), [width, style, textMeasurer]);
  const lines = useMemo(() => {
    if (visibility === "cleared") return [];
    const items: LayoutItem[] = translations.map((item) => {
      const current = item.resultId === snapshot.resultId;
      return {
        resultId: item.resultId,
        text: current ? snapshot.revealedText : item.translatedText,
        isPartial: current ? snapshot.isPartial : item.isPartial === true,
        isRtl: rtlLanguageCodes?.has(languageOf(item, settings.language)) ?? false,
      };
    });
    return layoutCaptionLines({
      items,
      maxWidthPx: width,
      maxLines,
      mode: displayMode,
      measurer: textMeasurer,
      style,
      cache,
    });
  }, [visibility, translations, snapshot, rtlLanguageCodes, settings.language, width, maxLines, displayMode, textMeasurer, style, cache]);

  let markedLine = -1;
  for (let index = lines.length - 1; index >= 0; index -= 1) {
    if (snapshot.resultId !== null && lines[index].resultId === snapshot.resultId) {
      markedLine = index;
      break;
    }
  }

  const height = `${boxHeightPx(settings)}px`;
  const boxStyle: CSSProperties = {
    fontFamily,
    fontSize: `${fontSizePx}px`,
    fontWeight,
    lineHeight,
    color: settings.textColor,
    background: backgroundWithOpacity(settings.backgroundColor, settings.backgroundOpacityPercent),
    minHeight: height,
    maxHeight: height,
    overflow: "hidden",
  };
  return (
    <>
      <div
        ref={box}
        className={joinClassNames(
          "caption-viewport",
          visibility !== "visible" && "caption-viewport--clearing",
          settings.fullWidthBackground && "caption-viewport--full-width",
        )}
        style={boxStyle}
      >
        <div className="caption-viewport__inner">
          {lines.map((line, index) => (
            <CaptionLine
              key={index}
              line={line}
              caret={index === markedLine && snapshot.showCaret}
              corrected={index === markedLine && settings.highlightCorrections && snapshot.justCorrected}
            />
          ))}
        </div>
      </div>
      {settings.subLabelText !== "" && (
        <p
          className="caption-viewport-sub-label"
          style={{
            fontFamily,
            fontSize: `${settings.subLabelFontSizePx}px`,
            fontStyle: settings.subLabelItalic ? "italic" : "normal",
            color: settings.subLabelColor,
          }}
        >
          {settings.subLabelText}
        </p>
      )}
    </>
  );
}

function CaptionLine({ line, caret, corrected }: { line: LayoutLine; caret: boolean; corrected: boolean }) {
  const runs = line.isPartial ? [{ text: line.text, isReference: false }] : splitScriptureReferences(line.text);
  return (
    <p
      className={joinClassNames("caption-viewport__line", corrected && "caption-viewport__line--corrected")}
      dir={line.isRtl ? "rtl" : undefined}
      style={{ textAlign: line.isRtl ? "right" : "left" }}
    >
      {runs.map((run, index) =>
        run.isReference ? (
          <span key={index} className="caption-viewport__reference">
            {run.text}
          </span>
        ) : (
          run.text
        ),
      )}
      {caret && <span className="caption-viewport__caret">|</span>}
    </p>
  );
}
