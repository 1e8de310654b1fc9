// Wraps caption items to the box width by measured text and picks the lines the box shows.

import type { CaptionDisplayMode } from "./captionSettings";
import type { TextMeasurer, TextStyle } from "./textMeasurer";

export interface LayoutItem {
  resultId: string;
  text: string;
  isPartial: boolean;
  isRtl: boolean;
}

export type LayoutLine = LayoutItem;

// Wrapped lines of texts already laid out at one width, style and measurer. The caller drops it
// (or makes a new one) when any of those change.
export type WrapCache = Map<string, string[]>;
const WRAP_CACHE_LIMIT = 400;

export interface LayoutInput {
  items: LayoutItem[];
  maxWidthPx: number;
  maxLines: number;
  mode: CaptionDisplayMode;
  measurer: TextMeasurer;
  style: TextStyle;
  cache?: WrapCache;
}

type Segmenter = (text: string) => string[];

export interface Segmenters {
  words: Segmenter;
  graphemes: Segmenter;
}

function intlSegmenter(granularity: "word" | "grapheme"): Segmenter | null {
  if (typeof Intl === "undefined" || typeof Intl.Segmenter !== "function") return null;
  const segmenter = new Intl.Segmenter(undefined, { granularity });
  return (text) => Array.from(segmenter.segment(text), (part) => part.segment);
}

// Where the platform has no segmentation: runs of whitespace and of other characters; code points.
export const fallbackSegmenters: Segmenters = {
  words: (text) => text.match(/\s+|\S+/gu) ?? [],
  graphemes: (text) => Array.from(text),
};

let platform: Segmenters | null = null;

export function platformSegmenters(): Segmenters {
  platform ??= {
    words: intlSegmenter("word") ?? fallbackSegmenters.words,
    graphemes: intlSegmenter("grapheme") ?? fallbackSegmenters.graphemes,
  };
  return platform;
}

const LEADING_SPACE = /^\s+/u;
const TRAILING_SPACE = /\s+$/u;

export function wrapText(
  text: string,
  maxWidthPx: number,
  measurer: TextMeasurer,
  style: TextStyle,
  segmenters: Segmenters = platformSegmenters(),
): string[] {
  if (text === "" || maxWidthPx <= 0) return [text];
  const fits = (candidate: string) => measurer.measureText(candidate, style) <= maxWidthPx;
  const lines: string[] = [];
  let current = "";

  const endLine = () => {
    const line = current.replace(TRAILING_SPACE, "");
    if (line !== "") lines.push(line);
    current = "";
  };
  // Starts a line with `segment`, broken by graphemes when it alone is too wide.
  const startWith = (raw: string) => {
    const segment = raw.replace(LEADING_SPACE, "");
    if (segment === "") return;
    if (fits(segment)) {
      current = segment;
      return;
    }
    const pieces = breakByGraphemes(segment, fits, segmenters.graphemes);
    lines.push(...pieces.slice(0, -1));
    current = pieces[pieces.length - 1] ?? "";
  };

  for (const segment of segmenters.words(text)) {
    if (current === "") {
      startWith(segment);
    } else if (fits(current + segment)) {
      current += segment;
    } else {
      endLine();
      startWith(segment);
    }
  }
  endLine();
  return lines.length === 0 ? [""] : lines;
}

function breakByGraphemes(segment: string, fits: (text: string) => boolean, graphemes: Segmenter): string[] {
  const pieces: string[] = [];
  let piece = "";
  for (const cluster of graphemes(segment)) {
    if (piece === "" || fits(piece + cluster)) {
      piece += cluster;
    } else {
      pieces.push(piece);
      piece = cluster;
    }
  }
  if (piece !== "") pieces.push(piece);
  return pieces;
}

// Lines to show, oldest first. Older items are wrapped only as far back as the box reaches.
export function layoutCaptionLines(input: LayoutInput): LayoutLine[] {
  const { items, maxWidthPx, maxLines, mode, measurer, style, cache } = input;
  if (items.length === 0) return [];

  const linesOf = (item: LayoutItem): LayoutLine[] => {
    let texts = cache?.get(item.text);
    if (!texts) {
      texts = wrapText(item.text, maxWidthPx, measurer, style);
      if (cache) {
        if (cache.size >= WRAP_CACHE_LIMIT) cache.clear();
        cache.set(item.text, texts);
      }
    }
    return texts.map((text) => ({ resultId: item.resultId, text, isPartial: item.isPartial, isRtl: item.isRtl }));
  };

  const newest = linesOf(items[items.length - 1]);
  if (mode === "replace" || newest.length >= maxLines) return newest.slice(Math.max(0, newest.length - maxLines));

  // Only the newest item may be cut; an older item is shown whole or not at all.
  const taken: LayoutLine[][] = [newest];
  let remaining = maxLines - newest.length;
  for (let index = items.length - 2; index >= 0 && remaining > 0; index -= 1) {
    const lines = linesOf(items[index]);
    if (lines.length > remaining) break;
    taken.unshift(lines);
    remaining -= lines.length;
  }
  return taken.flat();
}
