// The overlay window page's state: read from its address, replaced by configuration events, and
// the rules that route captions and size the window.

import { baseLanguage, itemLanguage, type CaptionItem } from "../captionItem";
import { PLACEMENT_MAX_WIDTH_PX, placementMaxWidthPx } from "../captionViewport/CaptionViewport";
import type { CaptionSettings } from "../captionViewport/captionSettings";
import {
  captionLanguagesOf,
  defaultPositionFor,
  normalizeAppearance,
  presetAnchors,
  overlayTypes,
  resolveComposition,
  type OverlayAppearance,
  type OverlayComposition,
  type OverlayPosition,
  type OverlayStats,
  type OverlayType,
} from "../overlayModel";
import { isRecord } from "../../services/isRecord";

export interface OverlayPageState {
  overlayId: string;
  sessionId: string;
  language: string;
  type: OverlayType;
  composition: OverlayComposition;
  demo: boolean;
  appearance: OverlayAppearance;
  position: OverlayPosition;
  stats: Partial<OverlayStats>;
  locked: boolean;
  highlighted: boolean;
  rtlLanguages: string[];
}

export const DEFAULT_RTL_LANGUAGES = ["ar", "he", "fa", "ur"];
const READ_TYPES: readonly string[] = [...overlayTypes, "combo", "composed"];

export function readOverlayType(value: unknown): OverlayType {
  return typeof value === "string" && READ_TYPES.includes(value) ? value : "translation";
}

// The parsed JSON of an address parameter, or undefined when it is absent or not JSON.
function jsonParameter(query: URLSearchParams, name: string): unknown {
  const text = query.get(name);
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

function positionFrom(value: unknown, type: OverlayType): OverlayPosition {
  if (!isRecord(value) || typeof value.preset !== "string") return defaultPositionFor(type);
  const { preset } = value;
  const offset = (given: unknown) => (typeof given === "number" && Number.isFinite(given) ? given : 80);
  const anchor = value.verticalAnchor === "top" || value.verticalAnchor === "bottom" ? value.verticalAnchor : undefined;
  return {
    preset,
    x: offset(value.x),
    y: offset(value.y),
    verticalAnchor: anchor ?? (preset.startsWith("top") ? "top" : "bottom"),
  };
}

// The address parameter an overlay window's page keeps its latest configuration in (see
// keptConfig.ts): a page loaded again after its web process ended starts from it.
export const KEPT_CONFIG_PARAMETER = "config";

// The page's state from its address: the opening settings, and over them the configuration the
// page kept there, if any.
export function initialPageState(search: string): OverlayPageState {
  const opening = openingPageState(search);
  const kept = jsonParameter(new URLSearchParams(search), KEPT_CONFIG_PARAMETER);
  return kept === undefined ? opening : (applyConfigPayload(opening, kept) ?? opening);
}

function openingPageState(search: string): OverlayPageState {
  const query = new URLSearchParams(search);
  const language = query.get("language") || "en";
  const type = readOverlayType(query.get("type"));
  const composition = jsonParameter(query, "composition");
  const demo = query.get("demo");
  return {
    overlayId: query.get("overlayId") ?? "",
    sessionId: query.get("sessionId") ?? "",
    language,
    type,
    composition: resolveComposition(type, language, isRecord(composition) ? composition : undefined),
    demo: demo === "1" || demo === "true",
    appearance: normalizeAppearance(jsonParameter(query, "appearance")),
    position: positionFrom(jsonParameter(query, "position"), type),
    stats: { viewerCount: 0 },
    locked: true,
    highlighted: false,
    rtlLanguages: [],
  };
}

const stringList = (value: unknown) =>
  Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === "string") : [];

// The state after an "overlay-config" payload, or null when the payload is not a configuration.
// True for a payload that names its overlay and session: one `applyConfigPayload` applies.
export function isConfigPayload(payload: unknown): payload is Record<string, unknown> & { overlayId: string; sessionId: string } {
  return isRecord(payload) && typeof payload.overlayId === "string" && typeof payload.sessionId === "string";
}

export function applyConfigPayload(state: OverlayPageState, payload: unknown): OverlayPageState | null {
  if (!isConfigPayload(payload)) return null;
  const language = typeof payload.language === "string" && payload.language !== "" ? payload.language : state.language;
  const type = readOverlayType(payload.type);
  const next: OverlayPageState = {
    ...state,
    language,
    type,
    composition: resolveComposition(type, language, isRecord(payload.composition) ? payload.composition : undefined),
    demo: payload.demo === true,
    appearance: normalizeAppearance(payload.appearance),
    locked: payload.locked !== false,
    rtlLanguages: stringList(payload.rtlLanguages),
  };
  if (isRecord(payload.position) && typeof payload.position.preset === "string") {
    next.position = payload.position as unknown as OverlayPosition;
  }
  if (isRecord(payload.stats)) next.stats = payload.stats;
  return next;
}

export function readHighlight(payload: unknown): boolean | null {
  return isRecord(payload) && typeof payload.highlight === "boolean" ? payload.highlight : null;
}

export function isCaptionPayload(payload: unknown): payload is CaptionItem {
  return isRecord(payload) && typeof payload.resultId === "string" && typeof payload.translatedText === "string";
}

export function captionLanguagesOfPage(state: Pick<OverlayPageState, "composition" | "language">): string[] {
  return captionLanguagesOf(state.composition, state.language);
}

// Base codes, so "ar-SA" makes "ar" right to left.
export function rightToLeftSet(rtlLanguages: readonly string[]): Set<string> {
  const given = rtlLanguages.length > 0 ? rtlLanguages : DEFAULT_RTL_LANGUAGES;
  return new Set(given.map(baseLanguage).filter((code) => code !== ""));
}

export interface Route {
  bucketLanguage: string;
  // The incoming language shares no base with the caption languages nor with the page's.
  mismatch: boolean;
  incoming: string;
}

// A caption language equal to the incoming one (any case) wins over the first with its base.
export function routeCaption(item: CaptionItem, captionLanguages: readonly string[], pageLanguage: string): Route {
  const incoming = itemLanguage(item) || pageLanguage;
  const base = baseLanguage(incoming);
  const exact = captionLanguages.find((code) => code.toLowerCase() === incoming.toLowerCase());
  const sameBase = exact ?? captionLanguages.find((code) => baseLanguage(code) === base);
  if (sameBase !== undefined) return { bucketLanguage: sameBase, mismatch: false, incoming };
  return { bucketLanguage: pageLanguage, mismatch: base !== baseLanguage(pageLanguage), incoming };
}

export function captionSettingsFor(appearance: OverlayAppearance, language: string): Partial<CaptionSettings> {
  return {
    language,
    fontSizePx: appearance.fontSizePx,
    fontWeight: appearance.weight,
    lineHeight: appearance.lineHeight,
    textColor: appearance.textColor,
    backgroundColor: appearance.backgroundColor,
    backgroundOpacityPercent: Math.round(appearance.backgroundOpacity * 100),
    displayMode: appearance.mode,
    maxLines: appearance.maxLines,
    clearAfterSilenceMs: appearance.clearAfterSilenceMs,
    subLabelText: appearance.subLabelText,
    subLabelColor: appearance.subLabelColor,
    subLabelItalic: appearance.subLabelItalic,
    subLabelFontSizePx: appearance.subLabelFontSizePx,
    highlightCorrections: appearance.highlightCorrections,
    fullWidthBackground: appearance.fullWidthBackground,
  };
}

export const AUTO_RESIZE_MARGIN_PX = 16;
export const AUTO_RESIZE_MIN_PX = 40;

export interface PlacementRect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

// The window size that hugs the placement with a margin on the sides away from its anchor.
// "custom" (and any preset outside the four corners) is placed like "bottom-left" and sized like it.
export function computeAutoResizeSize(
  rect: PlacementRect,
  innerWidth: number,
  innerHeight: number,
  preset: string,
): { width: number; height: number } {
  const right = preset === "top-right" || preset === "bottom-right";
  const bottom = preset !== "top-left" && preset !== "top-right";
  const width = right ? innerWidth - rect.left + AUTO_RESIZE_MARGIN_PX : rect.right + AUTO_RESIZE_MARGIN_PX;
  const height = bottom ? innerHeight - rect.top + AUTO_RESIZE_MARGIN_PX : rect.bottom + AUTO_RESIZE_MARGIN_PX;
  return {
    width: Math.max(AUTO_RESIZE_MIN_PX, Math.round(width)),
    height: Math.max(AUTO_RESIZE_MIN_PX, Math.round(height)),
  };
}

// The size auto-resize asks for: the window hugs the placement (caption boxes counted at the
// widest they may grow), except across a placement that the window's own width holds in: at
// that limit its width follows the window's, so hugging it would widen the window by its offset
// at every fit until the limit stopped mattering. The window then keeps its width.
export function fitWindowSize(
  box: PlacementRect,
  window: { innerWidth: number; innerHeight: number },
  preset: string,
  showsCaptionBoxes: boolean,
): { width: number; height: number } {
  const widest = placementMaxWidthPx(window.innerWidth);
  const rect = showsCaptionBoxes ? widenForCaptions(box, preset, widest) : box;
  const size = computeAutoResizeSize(rect, window.innerWidth, window.innerHeight, preset);
  const heldByWindow = widest < PLACEMENT_MAX_WIDTH_PX && rect.right - rect.left >= widest - 0.5;
  return heldByWindow ? { ...size, width: Math.max(AUTO_RESIZE_MIN_PX, Math.round(window.innerWidth)) } : size;
}

// The window's new outer position (logical pixels) for a resize from `current` to `next`: the
// sides the preset is anchored to stay where they are on screen; null when nothing moves.
export function anchoredResizePosition(
  position: { x: number; y: number },
  current: { width: number; height: number },
  next: { width: number; height: number },
  preset: string,
): { x: number; y: number } | null {
  const { right, bottom } = presetAnchors(preset);
  const x = right ? position.x + current.width - next.width : position.x;
  const y = bottom ? position.y + current.height - next.height : position.y;
  if (x === position.x && y === position.y) return null;
  return { x: Math.round(x), y: Math.round(y) };
}

// A card placement (no full-width background) counts as wide as captions may grow, so the
// window does not shrink around an empty box. The anchored side stays where it is.
export function widenForCaptions(rect: PlacementRect, preset: string, captionWidthPx: number): PlacementRect {
  if (rect.right - rect.left >= captionWidthPx) return rect;
  const right = preset === "top-right" || preset === "bottom-right";
  return right ? { ...rect, left: rect.right - captionWidthPx } : { ...rect, right: rect.left + captionWidthPx };
}
