// The brand colours, written as CSS custom properties; the style sheets' defaults match them.

export interface BrandPalette {
  accent: string;
  accentSoft: string;
  accentStrong: string;
  gold: string;
  goldSoft: string;
}

export const brandPalette: BrandPalette = {
  accent: "#6366f1",
  accentSoft: "#818cf8",
  accentStrong: "#4f46e5",
  gold: "#f43f5e",
  goldSoft: "#fb7185",
};

const HEX_COLOUR = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i;

// "#6366f1" -> "99 102 241"; three digits are widened first ("#fff" -> "255 255 255").
export function rgbTriple(colour: string): string {
  const match = HEX_COLOUR.exec(colour);
  if (!match) throw new Error(`not a hexadecimal colour: ${colour}`);
  const digits = match[1].length === 3 ? [...match[1]].map((digit) => digit + digit).join("") : match[1];
  const value = Number.parseInt(digits, 16);
  return `${(value >> 16) & 0xff} ${(value >> 8) & 0xff} ${value & 0xff}`;
}

export function applyThemeVariables(
  palette: BrandPalette = brandPalette,
  element: HTMLElement = document.documentElement,
): void {
  const variables: Array<[string, string]> = [
    ["--color-brand", palette.accent],
    ["--color-brand-soft", palette.accentSoft],
    ["--color-brand-strong", palette.accentStrong],
    ["--color-gold", palette.gold],
    ["--color-gold-soft", palette.goldSoft],
    ["--color-brand-rgb", rgbTriple(palette.accent)],
    ["--color-gold-rgb", rgbTriple(palette.gold)],
    ["--color-accent-rgb", rgbTriple(palette.gold)],
  ];
  for (const [name, value] of variables) element.style.setProperty(name, value);
}
