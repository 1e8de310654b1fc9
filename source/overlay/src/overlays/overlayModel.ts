// What one caption overlay is: the record, its parts, defaults, bounds and normalisation rules.
// Pure functions over plain JSON values.

import { randomUuid } from "../services/uuid";
import { isRecord } from "../services/isRecord";

export type KnownOverlayType =
  | "translation"
  | "viewer-count"
  | "flags"
  | "session-info"
  | "qr"
  | "custom-text"
  | "combo"
  | "composed";

// A type text outside the known ones is stored unchanged and composed like "translation".
export type OverlayType = KnownOverlayType | (string & {});

export interface OverlayComposition {
  languages: string[];
  showCaptions: boolean;
  showFlags: boolean;
  showViewerCount: boolean;
  showLanguageStats: boolean;
  showSessionInfo: boolean;
  showQr: boolean;
  customText: string;
}

export type CaptionMode = "scrolling" | "replace";

export interface OverlayAppearance {
  fontSizePx: number;
  weight: number;
  lineHeight: number;
  textColor: string;
  backgroundColor: string;
  backgroundOpacity: number;
  maxLines: number;
  mode: CaptionMode;
  clearAfterSilenceMs: number;
  subLabelText: string;
  subLabelColor: string;
  subLabelItalic: boolean;
  subLabelFontSizePx: number;
  highlightCorrections: boolean;
  fullWidthBackground: boolean;
}

export type CornerPreset = "top-left" | "top-right" | "bottom-left" | "bottom-right";
export type PositionPreset = CornerPreset | "custom";

export interface OverlayPosition {
  // Any preset text is carried; unknown ones are placed like "bottom-left".
  preset: PositionPreset | (string & {});
  x: number;
  y: number;
  verticalAnchor: "top" | "bottom";
}

export interface OverlayGeometry {
  width: number;
  height: number;
}

export type ObsSizePreset = "caption" | "square" | "720p" | "1080p" | "vertical" | "custom";

export interface ObsSize {
  preset: ObsSizePreset;
  width: number;
  height: number;
}

export interface OverlayLanguageStat {
  code: string;
  flag: string | null;
  count: number;
}

export interface OverlayStats {
  viewerCount: number;
  sessionName: string;
  joinUrl: string;
  qrDataUrl: string | null;
  languages: OverlayLanguageStat[];
}

// A window's place on screen in logical pixels, with the window's size when it stood there, so
// that the place can be read against the record's geometry.
export interface WindowPosition {
  x: number;
  y: number;
  width?: number;
  height?: number;
}

export interface OverlayConfig {
  overlayId: string;
  sessionId: string;
  type: OverlayType;
  language: string;
  appearance: OverlayAppearance;
  position: OverlayPosition;
  composition: OverlayComposition;
  geometry: OverlayGeometry;
  obsSize: ObsSize;
  rtlLanguages: string[];
  locked: boolean;
  demo: boolean;
  stats?: OverlayStats;
  windowPosition: WindowPosition | null;
}

// What a writer hands to `buildOverlayConfig`: any field may be missing; nested parts are merged
// field by field (appearance, position, composition) or replaced whole (geometry, obsSize).
export interface OverlayConfigInput {
  sessionId: string;
  overlayId?: string | null;
  type?: OverlayType | null;
  language?: string | null;
  appearance?: Partial<OverlayAppearance> | null;
  position?: Partial<OverlayPosition> | null;
  composition?: Partial<OverlayComposition> | null;
  geometry?: Partial<OverlayGeometry> | null;
  obsSize?: Partial<ObsSize> | null;
  locked?: boolean | null;
  demo?: boolean | null;
  stats?: OverlayStats | null;
  windowPosition?: WindowPosition | null;
}

// ---- Constants ---------------------------------------------------------------------------------

export const overlayTypes: readonly KnownOverlayType[] = [
  "translation",
  "viewer-count",
  "flags",
  "session-info",
  "qr",
  "custom-text",
];

export const cornerPresets: readonly CornerPreset[] = ["top-left", "top-right", "bottom-left", "bottom-right"];

export const geometryLimits = {
  minWidth: 320,
  maxWidth: 3840,
  minHeight: 160,
  maxHeight: 2160,
  defaultWidth: 1280,
  defaultHeight: 360,
} as const;

export interface ObsSizePresetEntry {
  preset: Exclude<ObsSizePreset, "custom">;
  width: number;
  height: number;
}

export const obsSizePresets: readonly ObsSizePresetEntry[] = [
  { preset: "caption", width: 1920, height: 280 },
  { preset: "square", width: 720, height: 720 },
  { preset: "720p", width: 1280, height: 720 },
  { preset: "1080p", width: 1920, height: 1080 },
  { preset: "vertical", width: 1080, height: 1920 },
];

export const appearanceDefaults: Readonly<OverlayAppearance> = {
  fontSizePx: 42,
  weight: 600,
  lineHeight: 1.2,
  textColor: "#111111",
  backgroundColor: "#F5F5F0",
  backgroundOpacity: 0.88,
  maxLines: 2,
  mode: "scrolling",
  clearAfterSilenceMs: 90000,
  subLabelText: "",
  subLabelColor: "#F5F5F0",
  subLabelItalic: true,
  subLabelFontSizePx: 18,
  highlightCorrections: true,
  fullWidthBackground: true,
};

export const emptyComposition: Readonly<OverlayComposition> = {
  languages: [],
  showCaptions: false,
  showFlags: false,
  showViewerCount: false,
  showLanguageStats: false,
  showSessionInfo: false,
  showQr: false,
  customText: "",
};

export const CUSTOM_TEXT_MAX_UNITS = 80;

// ---- Helpers -----------------------------------------------------------------------------------

const WHITE_SPACE_EDGES = /^\p{White_Space}+|\p{White_Space}+$/gu;

// Trims characters of the Unicode White_Space property (not quite String.prototype.trim's set).
export function trimWhiteSpace(text: string): string {
  return text.replace(WHITE_SPACE_EDGES, "");
}

// Lays the given fields of each layer over the ones before; absent and null fields are not given.
function layOver(...layers: unknown[]): Record<string, unknown> {
  const merged: Record<string, unknown> = {};
  for (const layer of layers) {
    if (!isRecord(layer)) continue;
    for (const [key, value] of Object.entries(layer)) {
      if (value !== undefined && value !== null) merged[key] = value;
    }
  }
  return merged;
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

// A value that is not a finite number takes the default; then the limits apply.
function numberOr(value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}

function stringOr(value: unknown, fallback: string): string {
  return typeof value === "string" ? value : fallback;
}

function booleanOr(value: unknown, fallback: boolean): boolean {
  return typeof value === "boolean" ? value : fallback;
}

// ---- Languages and text ------------------------------------------------------------------------

const LANGUAGE_CODE = /^[a-z]{2,3}(?:-[a-z0-9]{2,8})?$/;

export function normalizeLanguageCode(value: unknown): string | undefined {
  if (typeof value !== "string") return undefined;
  const code = trimWhiteSpace(value).toLowerCase();
  return LANGUAGE_CODE.test(code) ? code : undefined;
}

export function normalizeLanguageList(values: unknown, fallback?: unknown): string[] {
  const codes: string[] = [];
  if (Array.isArray(values)) {
    for (const value of values) {
      const code = normalizeLanguageCode(value);
      if (code !== undefined && !codes.includes(code)) codes.push(code);
    }
  }
  if (codes.length === 0 && fallback !== undefined) {
    const code = normalizeLanguageCode(fallback);
    if (code !== undefined) codes.push(code);
  }
  return codes;
}

export function sanitizeCustomText(value: unknown): string {
  if (typeof value !== "string") return "";
  let kept = "";
  for (const char of value) {
    const code = char.codePointAt(0) ?? 0;
    if (code > 31 && code !== 127) kept += char;
  }
  return trimWhiteSpace(kept).slice(0, CUSTOM_TEXT_MAX_UNITS);
}

// ---- Composition -------------------------------------------------------------------------------

export function defaultCompositionFor(type: OverlayType, language: unknown): OverlayComposition {
  const languages = normalizeLanguageList([language], language);
  const composition: OverlayComposition = { ...emptyComposition, languages: [] };
  switch (type) {
    case "qr":
      return { ...composition, showQr: true };
    case "viewer-count":
      return { ...composition, showViewerCount: true };
    case "flags":
      return { ...composition, showFlags: true, showLanguageStats: true };
    case "session-info":
      return { ...composition, showSessionInfo: true };
    case "custom-text":
      return composition;
    case "combo":
      return { ...composition, languages, showCaptions: true, showViewerCount: true };
    case "composed":
      return {
        ...composition,
        languages,
        showCaptions: languages.length > 0,
        showFlags: true,
        showViewerCount: true,
        showLanguageStats: true,
      };
    default:
      return { ...composition, languages, showCaptions: true };
  }
}

export function normalizeComposition(value?: unknown, fallbackLanguage?: unknown): OverlayComposition {
  if (!isRecord(value)) return { ...emptyComposition, languages: [] };
  const showCaptions = value.showCaptions === true;
  return {
    languages: normalizeLanguageList(value.languages, showCaptions ? fallbackLanguage : undefined),
    showCaptions,
    showFlags: value.showFlags === true,
    showViewerCount: value.showViewerCount === true,
    showLanguageStats: value.showLanguageStats === true,
    showSessionInfo: value.showSessionInfo === true,
    showQr: value.showQr === true,
    customText: sanitizeCustomText(value.customText),
  };
}

export function resolveComposition(type: OverlayType, language: unknown, partial?: unknown): OverlayComposition {
  const base = defaultCompositionFor(type, language);
  if (partial === undefined || partial === null) return base;
  return normalizeComposition(layOver(base, partial), language);
}

export function captionLanguagesOf(composition: OverlayComposition, fallback: unknown = "en"): string[] {
  if (!composition.showCaptions) return [];
  if (composition.languages.length > 0) return [...composition.languages];
  return normalizeLanguageList([fallback]);
}

const CAPTION_TYPES: readonly string[] = ["translation", "combo", "composed"];

export function showsCaptions(type: OverlayType, composition?: OverlayComposition | null): boolean {
  if (!composition) return CAPTION_TYPES.includes(type);
  return composition.showCaptions && captionLanguagesOf(composition, "en").length > 0;
}

// ---- Geometry and broadcast size ---------------------------------------------------------------

export function defaultGeometryFor(composition: OverlayComposition): OverlayGeometry {
  if (composition.showQr) return { width: 480, height: 480 };
  if (composition.showFlags || composition.showLanguageStats) return { width: 1280, height: 720 };
  return { width: geometryLimits.defaultWidth, height: geometryLimits.defaultHeight };
}

function geometrySide(value: unknown, fallback: number, low: number, high: number): number {
  const raw = value === undefined || value === null ? fallback : value;
  const rounded = typeof raw === "number" ? Math.round(raw) : Number.NaN;
  return Number.isFinite(rounded) ? clamp(rounded, low, high) : low;
}

export function normalizeGeometry(value?: unknown): OverlayGeometry {
  const given = isRecord(value) ? value : {};
  return {
    width: geometrySide(given.width, geometryLimits.defaultWidth, geometryLimits.minWidth, geometryLimits.maxWidth),
    height: geometrySide(
      given.height,
      geometryLimits.defaultHeight,
      geometryLimits.minHeight,
      geometryLimits.maxHeight,
    ),
  };
}

const OBS_SIZE_PRESETS: readonly string[] = [...obsSizePresets.map((entry) => entry.preset), "custom"];

export function normalizeObsSize(value?: unknown, composition?: OverlayComposition | null): ObsSize {
  const given = isRecord(value) ? value : {};
  let preset: ObsSizePreset;
  if (typeof given.preset === "string" && OBS_SIZE_PRESETS.includes(given.preset)) {
    preset = given.preset as ObsSizePreset;
  } else if (composition?.showQr) {
    preset = "square";
  } else if (composition?.showFlags) {
    preset = "1080p";
  } else {
    preset = "caption";
  }
  const entry = obsSizePresets.find((candidate) => candidate.preset === preset);
  if (entry) return { preset, width: entry.width, height: entry.height };
  const size = normalizeGeometry({ width: given.width, height: given.height });
  return { preset, width: size.width, height: size.height };
}

// ---- Appearance --------------------------------------------------------------------------------

export function normalizeAppearance(partial?: unknown): OverlayAppearance {
  const given = isRecord(partial) ? partial : {};
  const d = appearanceDefaults;
  return {
    fontSizePx: clamp(numberOr(given.fontSizePx, d.fontSizePx), 14, 96),
    weight: numberOr(given.weight, d.weight),
    lineHeight: numberOr(given.lineHeight, d.lineHeight),
    textColor: stringOr(given.textColor, d.textColor),
    backgroundColor: stringOr(given.backgroundColor, d.backgroundColor),
    backgroundOpacity: clamp(numberOr(given.backgroundOpacity, d.backgroundOpacity), 0, 1),
    maxLines: clamp(Math.round(numberOr(given.maxLines, d.maxLines)), 1, 5),
    mode: given.mode === "replace" ? "replace" : "scrolling",
    clearAfterSilenceMs: clamp(numberOr(given.clearAfterSilenceMs, d.clearAfterSilenceMs), 15000, 600000),
    subLabelText: stringOr(given.subLabelText, d.subLabelText),
    subLabelColor: stringOr(given.subLabelColor, d.subLabelColor),
    subLabelItalic: booleanOr(given.subLabelItalic, d.subLabelItalic),
    subLabelFontSizePx: clamp(numberOr(given.subLabelFontSizePx, d.subLabelFontSizePx), 10, 48),
    highlightCorrections: booleanOr(given.highlightCorrections, d.highlightCorrections),
    fullWidthBackground: booleanOr(given.fullWidthBackground, d.fullWidthBackground),
  };
}

// ---- Position ----------------------------------------------------------------------------------

export function defaultPositionFor(type: OverlayType): OverlayPosition {
  switch (type) {
    case "viewer-count":
      return { preset: "top-right", x: 80, y: 80, verticalAnchor: "top" };
    case "flags":
      return { preset: "top-left", x: 80, y: 80, verticalAnchor: "top" };
    case "session-info":
      return { preset: "top-left", x: 80, y: 160, verticalAnchor: "top" };
    default:
      return { preset: "bottom-left", x: 80, y: 80, verticalAnchor: "bottom" };
  }
}

// Choosing a corner resets both offsets.
export function positionForPreset(preset: PositionPreset | (string & {})): OverlayPosition {
  return { preset, x: 80, y: 80, verticalAnchor: preset.startsWith("top") ? "top" : "bottom" };
}

export interface PositionStyle {
  position: "absolute";
  top?: number;
  bottom?: number;
  left?: number;
  right?: number;
}

// The window sides a preset's placement is anchored to, as `positionStyle` places it: the
// overlay's window keeps these sides where they are on screen while it grows and shrinks.
export function presetAnchors(preset: string): { right: boolean; bottom: boolean } {
  return { right: preset === "top-right" || preset === "bottom-right", bottom: preset !== "top-left" && preset !== "top-right" };
}

// Where a window of `size` opens on the `area` of the screen: in the preset's corner, so its
// placement's offsets count from the screen's edges as they do in the broadcast source.
export function windowPlacementFor(
  preset: string,
  size: { width: number; height: number },
  area: { left: number; top: number; width: number; height: number },
): { x: number; y: number } {
  const anchors = presetAnchors(preset);
  return {
    x: Math.round(anchors.right ? area.left + area.width - size.width : area.left),
    y: Math.round(anchors.bottom ? area.top + area.height - size.height : area.top),
  };
}

// Coordinates beyond this are on no screen: X11 keeps window coordinates in 16 bits.
export const WINDOW_COORDINATE_LIMIT = 32767;

const screenNumber = (value: unknown): value is number =>
  typeof value === "number" && Number.isFinite(value) && Math.abs(value) <= WINDOW_COORDINATE_LIMIT;
const windowSide = (value: unknown): value is number => screenNumber(value) && value > 0;

// A given or stored place that a window can take, or null; its size is kept when both sides are
// usable.
export function readWindowPosition(value: unknown): WindowPosition | null {
  if (!isRecord(value) || !screenNumber(value.x) || !screenNumber(value.y)) return null;
  const { x, y, width, height } = value;
  return windowSide(width) && windowSide(height) ? { x, y, width, height } : { x, y };
}

// Where a window of `geometry` opens so that its first fit, which keeps the preset's anchored
// sides, brings it back to the place recorded with its size. A place without a size is where the
// window opens.
export function openingPlace(place: WindowPosition, geometry: OverlayGeometry, preset: string): { x: number; y: number } {
  const { width, height } = place;
  if (width === undefined || height === undefined) return { x: place.x, y: place.y };
  const anchors = presetAnchors(preset);
  return {
    x: anchors.right ? place.x + width - geometry.width : place.x,
    y: anchors.bottom ? place.y + height - geometry.height : place.y,
  };
}

export function positionStyle(position: OverlayPosition): PositionStyle {
  switch (position.preset) {
    case "top-left":
      return { position: "absolute", top: position.y, left: position.x };
    case "top-right":
      return { position: "absolute", top: position.y, right: position.x };
    case "bottom-right":
      return { position: "absolute", bottom: position.y, right: position.x };
    default:
      return { position: "absolute", bottom: position.y, left: position.x };
  }
}

// ---- Labels ------------------------------------------------------------------------------------

// Not escaped: a label the bridge refuses fails the window's creation with the bridge's text.
export function overlayWindowLabel(sessionId: string, overlayId: string): string {
  return `ov-${sessionId}-${overlayId}`;
}

export function overlayTypeLabelKey(type: OverlayType): string {
  switch (type) {
    case "viewer-count":
      return "overlay.types.viewerCount";
    case "session-info":
      return "overlay.types.sessionInfo";
    case "custom-text":
      return "overlay.types.customText";
    default:
      return `overlay.types.${type}`;
  }
}

// ---- Building a record -------------------------------------------------------------------------

export interface TranscribeLanguageLike {
  code: string;
  rtl?: boolean | null;
}

// The codes of the right-to-left languages among the hosting store's transcription languages.
export function rtlLanguageCodes(languages: readonly TranscribeLanguageLike[]): string[] {
  return languages.filter((language) => language.rtl === true && typeof language.code === "string").map((language) => language.code);
}

function nonEmptyString(value: unknown): string | undefined {
  return typeof value === "string" && value !== "" ? value : undefined;
}

export function buildOverlayConfig(
  input: OverlayConfigInput,
  previous?: OverlayConfig | null,
  rtlLanguages: readonly string[] = [],
): OverlayConfig {
  const type: OverlayType = nonEmptyString(input.type) ?? previous?.type ?? "translation";
  const language = nonEmptyString(input.language) ?? nonEmptyString(previous?.language) ?? "en";
  const composition = resolveComposition(type, language, layOver(previous?.composition, input.composition));
  const geometry = normalizeGeometry(input.geometry ?? previous?.geometry ?? defaultGeometryFor(composition));
  const appearance = normalizeAppearance(layOver(previous?.appearance, input.appearance));
  const position = layOver(defaultPositionFor(type), previous?.position, input.position) as unknown as OverlayPosition;
  const obsSize = normalizeObsSize(input.obsSize ?? previous?.obsSize, composition);
  const stats = input.stats ?? previous?.stats;
  const windowPosition = input.windowPosition !== undefined ? input.windowPosition : (previous?.windowPosition ?? null);
  return {
    overlayId: nonEmptyString(input.overlayId) ?? previous?.overlayId ?? randomUuid(),
    sessionId: input.sessionId,
    type,
    language,
    appearance,
    position,
    composition,
    geometry,
    obsSize,
    rtlLanguages: [...rtlLanguages],
    locked: booleanOr(input.locked, previous?.locked ?? true),
    demo: booleanOr(input.demo, previous?.demo ?? false),
    // Absent stats are left out of the JSON.
    ...(stats ? { stats } : {}),
    windowPosition,
  };
}
