// Text width in px for the caption layout. One canvas measurer per viewport, reused for every
// measurement.

export interface TextStyle {
  fontFamily: string;
  fontSizePx: number;
  fontWeight: number;
  lineHeight: number;
}

export interface TextMeasurer {
  measureText(text: string, style: TextStyle): number;
}

export const FALLBACK_CHARACTER_WIDTH_EM = 0.6;

export function fallbackTextWidth(text: string, style: TextStyle): number {
  return text.length * style.fontSizePx * FALLBACK_CHARACTER_WIDTH_EM;
}

export function createCanvasMeasurer(
  makeContext: () => CanvasRenderingContext2D | null = defaultCanvasContext,
): TextMeasurer {
  let context: CanvasRenderingContext2D | null | undefined;
  let font = "";
  return {
    measureText(text, style) {
      if (text === "") return 0;
      if (context === undefined) context = makeContext();
      if (!context) return fallbackTextWidth(text, style);
      const wanted = `${style.fontWeight} ${style.fontSizePx}px ${style.fontFamily}`;
      if (wanted !== font) {
        context.font = wanted;
        font = wanted;
      }
      return context.measureText(text).width;
    },
  };
}

function defaultCanvasContext(): CanvasRenderingContext2D | null {
  try {
    if (typeof document === "undefined") return null;
    return document.createElement("canvas").getContext("2d");
  } catch {
    return null;
  }
}
