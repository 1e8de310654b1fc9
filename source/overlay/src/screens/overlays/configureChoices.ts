// What the configure dialog's controls show for values the overlay may hold but the dialog does not
// offer: a stored value is shown as itself, never as another choice.

import type { AvailableLanguage } from "./overlayScreenDeps";

export interface Choice {
  value: string;
  label: string;
}

const SECOND_MS = 1000;
const MINUTE_MS = 60 * SECOND_MS;

// A duration in whole minutes reads in minutes, any other in seconds ("45 seconds", "2 minutes").
export function durationLabel(ms: number, locale: string): string {
  const minutes = ms >= MINUTE_MS && ms % MINUTE_MS === 0;
  const unit = minutes ? "minute" : "second";
  const amount = minutes ? ms / MINUTE_MS : ms / SECOND_MS;
  return new Intl.NumberFormat(locale, { style: "unit", unit, unitDisplay: "long", maximumFractionDigits: 1 }).format(amount);
}

// The offered choices, with the stored value as a choice of its own, in order, when none of them is it.
export function silenceChoices(offered: readonly Choice[], storedMs: number, locale: string): Choice[] {
  const stored = String(storedMs);
  if (offered.some((choice) => choice.value === stored)) return [...offered];
  return [...offered, { value: stored, label: durationLabel(storedMs, locale) }].sort((a, b) => Number(a.value) - Number(b.value));
}

// The language's name in the interface language, or its code when it has none.
export function languageLabel(code: string, locale: string): string {
  try {
    return new Intl.DisplayNames([locale], { type: "language", fallback: "code" }).of(code) ?? code;
  } catch {
    return code;
  }
}

// The offered languages, followed by the shown one when it is not offered.
export function languageChoices(languages: readonly AvailableLanguage[], shown: string, locale: string): Choice[] {
  const choices = languages.map((language) => ({ value: language.code, label: language.name }));
  if (shown === "" || choices.some((choice) => choice.value === shown)) return choices;
  return [...choices, { value: shown, label: languageLabel(shown, locale) }];
}

export type CssColourResolver = (value: string) => string | null;

const HEX = /^#([0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;
const RGB = /^rgba?\((\d+),\s*(\d+),\s*(\d+)/;

const hexByte = (value: number) => Math.max(0, Math.min(255, value)).toString(16).padStart(2, "0");

// The page's own reading of a CSS colour, through a canvas: "#rrggbb", "rgba(r, g, b, a)", or null
// when the page has no canvas or the text is no colour.
export const canvasColourResolver: CssColourResolver = (value) => {
  try {
    if (typeof document === "undefined") return null;
    const context = document.createElement("canvas").getContext("2d");
    if (!context) return null;
    const results = ["#000000", "#ffffff"].map((start) => {
      context.fillStyle = start;
      context.fillStyle = value;
      return String(context.fillStyle);
    });
    // A text the canvas refuses leaves each start colour in place.
    return results[0] === results[1] ? results[0] : null;
  } catch {
    return null;
  }
};

// The "#rrggbb" a colour picker can show for a stored CSS colour: hexadecimal forms are expanded
// (an alpha part dropped), any other colour is read as the page reads it; null when it is none.
export function pickerColour(value: string, resolve: CssColourResolver = canvasColourResolver): string | null {
  const text = value.trim();
  const hex = HEX.exec(text)?.[1];
  if (hex) {
    const digits = hex.length <= 4 ? [...hex.slice(0, 3)].map((digit) => digit + digit).join("") : hex.slice(0, 6);
    return `#${digits.toLowerCase()}`;
  }
  const resolved = resolve(text);
  if (!resolved) return null;
  if (HEX.test(resolved)) return pickerColour(resolved, () => null);
  const rgb = RGB.exec(resolved);
  return rgb ? `#${hexByte(Number(rgb[1]))}${hexByte(Number(rgb[2]))}${hexByte(Number(rgb[3]))}` : null;
}

// Whether the picker's "#rrggbb" says all there is of the stored colour (a hexadecimal colour
// without alpha); otherwise the stored text is shown beside it.
export function pickerShowsAll(value: string): boolean {
  return /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.test(value.trim());
}
