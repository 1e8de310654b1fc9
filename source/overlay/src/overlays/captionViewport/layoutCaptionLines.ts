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

// Wrapped lines already laid out at one width, style and measurer; the caller makes a new one
// when any of those change. Final texts are kept by text. A partial text grows with every reveal
// tick, so only the newest partial is kept, and a longer text that begins with it is wrapped
// again from the start of its last line only.
export class WrapCache {
  static readonly FINALS_LIMIT = 400;
  readonly finals = new Map<string, string[]>();
  partial: { text: string; wrapped: Wrapped } | null = null;
}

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

export interface Wrapped {
  lines: string[];
  // Where the last line begins, when wrapping may resume there for a longer text: the line
  // starts a word right after whitespace.
  resumeAt: number | null;
}

export function wrapText(
  text: string,
  maxWidthPx: number,
  measurer: TextMeasurer,
  style: TextStyle,
  segmenters: Segmenters = platformSegmenters(),
): string[] {
  return wrapTextFrom(text, 0, maxWidthPx, measurer, style, segmenters).lines;
}

// Wraps text.slice(from); `from` must be 0 or a `resumeAt` of a text this one begins with.
function wrapTextFrom(
  text: string,
  from: number,
  maxWidthPx: number,
  measurer: TextMeasurer,
  style: TextStyle,
  segmenters: Segmenters = platformSegmenters(),
): Wrapped {
  if (text === "" || maxWidthPx <= 0) return { lines: [text], resumeAt: null };
  const fits = (candidate: string) => measurer.measureText(candidate, style) <= maxWidthPx;
  const lines: string[] = [];
  let current = "";
  let lineStart: number | null = null;

  const endLine = () => {
    const line = current.replace(TRAILING_SPACE, "");
    if (line !== "") lines.push(line);
    current = "";
  };
  // Starts a line with the segment at `at`, broken by graphemes when it alone is too wide.
  const startWith = (raw: string, at: number) => {
    const segment = raw.replace(LEADING_SPACE, "");
    if (segment === "") return;
    const begins = at + raw.length - segment.length;
    if (fits(segment)) {
      current = segment;
      lineStart = begins > 0 && WHITE_SPACE.test(text[begins - 1]) ? begins : null;
      return;
    }
    const pieces = breakByGraphemes(segment, fits, segmenters.graphemes);
    lines.push(...pieces.slice(0, -1));
    current = pieces[pieces.length - 1] ?? "";
    lineStart = null;
  };

  let at = from;
  for (const segment of segmenters.words(from === 0 ? text : text.slice(from))) {
    if (current === "") {
      startWith(segment, at);
    } else if (WHITE_SPACE_ONLY.test(segment) || fits(current + segment)) {
      // Blanks at the end of a line are dropped when it ends, so they never need measuring.
      current += segment;
    } else {
      endLine();
      startWith(segment, at);
    }
    at += segment.length;
  }
  const lastStart = current.replace(TRAILING_SPACE, "") === "" ? null : lineStart;
  endLine();
  return lines.length === 0 ? { lines: [""], resumeAt: null } : { lines, resumeAt: lastStart };
}

const WHITE_SPACE = /\s/u;
const WHITE_SPACE_ONLY = /^\s+$/u;

// A partial that grows keeps its lines but the last one.
function wrapPartial(text: string, cache: WrapCache, wrap: (from: number) => Wrapped): string[] {
  const previous = cache.partial;
  let wrapped: Wrapped;
  if (previous && previous.wrapped.resumeAt !== null && previous.wrapped.lines.length > 1 && text.startsWith(previous.text)) {
    const rest = wrap(previous.wrapped.resumeAt);
    wrapped = { lines: [...previous.wrapped.lines.slice(0, -1), ...rest.lines], resumeAt: rest.resumeAt };
  } else {
    wrapped = wrap(0);
  }
  cache.partial = { text, wrapped };
  return wrapped.lines;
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

  const wrap = (text: string) => (from: number) => wrapTextFrom(text, from, maxWidthPx, measurer, style);
  const textsOf = (item: LayoutItem): string[] => {
    if (!cache) return wrap(item.text)(0).lines;
    if (item.isPartial) return wrapPartial(item.text, cache, wrap(item.text));
    let texts = cache.finals.get(item.text);
    if (!texts) {
      texts = wrap(item.text)(0).lines;
      if (cache.finals.size >= WrapCache.FINALS_LIMIT) cache.finals.clear();
      cache.finals.set(item.text, texts);
    }
    return texts;
  };
  const linesOf = (item: LayoutItem): LayoutLine[] =>
    textsOf(item).map((text) => ({ resultId: item.resultId, text, isPartial: item.isPartial, isRtl: item.isRtl }));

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
