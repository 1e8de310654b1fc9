// The background of a feed page: transparent, a chroma key or a solid colour, as the "bg"
// parameter of its address names it.

export type BackgroundMode = { kind: "transparent" } | { kind: "chroma" | "solid"; hex: string };

export const TRANSPARENT: BackgroundMode = { kind: "transparent" };

const HEX_COLOUR = /^[0-9a-fA-F]{6}$/;

export function isHexColour(text: string): boolean {
  return HEX_COLOUR.test(text);
}

function normaliseHex(text: string): string | undefined {
  let value = text.trim();
  if (value.startsWith("#")) value = value.slice(1);
  return HEX_COLOUR.test(value) ? value : undefined;
}

// Reads the "bg" parameter of a feed address.
export function parseBackgroundParam(text?: string | null): BackgroundMode {
  const value = (text ?? "transparent").trim();
  if (value.startsWith("chroma=")) return { kind: "chroma", hex: normaliseHex(value.slice(7)) ?? "00FF00" };
  if (value.startsWith("solid=")) return { kind: "solid", hex: normaliseHex(value.slice(6)) ?? "0f172a" };
  return TRANSPARENT;
}

export function backgroundCssValue(mode: BackgroundMode): string {
  return mode.kind === "transparent" ? "transparent" : `#${mode.hex}`;
}
