// What one caption box reads, with its defaults, and the box's derived styles.

export type CaptionDisplayMode = "scrolling" | "replace";

export interface CaptionSettings {
  language: string;
  fontFamily: string;
  fontSizePx: number;
  fontWeight: number;
  lineHeight: number;
  textColor: string;
  backgroundColor: string;
  backgroundOpacityPercent: number;
  displayMode: CaptionDisplayMode;
  maxLines: number;
  clearAfterSilenceMs: number;
  subLabelText: string;
  subLabelColor: string;
  subLabelItalic: boolean;
  subLabelFontSizePx: number;
  highlightCorrections: boolean;
  fullWidthBackground: boolean;
}

export const captionSettingsDefaults: CaptionSettings = {
  language: "en",
  fontFamily: 'Inter, "Segoe UI", sans-serif',
  fontSizePx: 42,
  fontWeight: 600,
  lineHeight: 1.2,
  textColor: "#111111",
  backgroundColor: "#F5F5F0",
  backgroundOpacityPercent: 88,
  displayMode: "scrolling",
  maxLines: 2,
  clearAfterSilenceMs: 90000,
  subLabelText: "",
  subLabelColor: "#F5F5F0",
  subLabelItalic: true,
  subLabelFontSizePx: 18,
  highlightCorrections: true,
  fullWidthBackground: true,
};

// Lays the given fields over the defaults; ranges are the overlay model's business, not clamped here.
export function normalizeCaptionSettings(partial: Partial<CaptionSettings> = {}): CaptionSettings {
  const given = Object.fromEntries(Object.entries(partial).filter(([, value]) => value !== undefined));
  const settings = { ...captionSettingsDefaults, ...given };
  if (settings.displayMode !== "scrolling" && settings.displayMode !== "replace") settings.displayMode = "scrolling";
  return settings;
}

export const BOX_HORIZONTAL_PADDING_PX = 80;
export const BOX_VERTICAL_PADDING_PX = 36;

export function boxHeightPx(settings: Pick<CaptionSettings, "maxLines" | "fontSizePx" | "lineHeight">): number {
  return Math.round(settings.maxLines * settings.fontSizePx * settings.lineHeight + BOX_VERTICAL_PADDING_PX);
}

const RGB_FUNCTION = /^rgb\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*\)$/i;
const HEX3 = /^[0-9a-f]{3}$/i;
const HEX6 = /^[0-9a-f]{6}$/i;

// The box colour with its opacity; a colour in any other form is used as given (without opacity).
export function backgroundWithOpacity(color: string, opacityPercent: number): string {
  const opacity = Math.min(100, Math.max(0, opacityPercent)) / 100;
  const text = color.trim().replace("#", "");
  let channels: number[] | null = null;
  if (HEX3.test(text)) {
    channels = [...text].map((digit) => parseInt(digit + digit, 16));
  } else if (HEX6.test(text)) {
    channels = [0, 2, 4].map((start) => parseInt(text.slice(start, start + 2), 16));
  } else {
    const match = RGB_FUNCTION.exec(text);
    if (match) channels = match.slice(1, 4).map(Number);
  }
  if (!channels) return color;
  return `rgba(${channels.join(", ")}, ${opacity})`;
}
