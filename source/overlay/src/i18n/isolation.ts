// Every text put into a catalogue sentence (a viewer's, session's or venue's name, an error text,
// a time) comes from elsewhere, so each is laid out as a direction run of its own: a first-strong
// isolate (U+2068 … U+2069). A right-to-left name then cannot reorder the words around it, and a
// stray override inside it ends with the value. Numbers carry no direction of their own and are
// left as they are.

import type { InterpolationOptions } from "i18next";

const FIRST_STRONG_ISOLATE = "\u2068";
const POP_DIRECTIONAL_ISOLATE = "\u2069";

const ISOLATE_INITIATORS = new Set(["\u2066", "\u2067", FIRST_STRONG_ISOLATE]);

// The value's own isolates are balanced first: a closing mark without its opening one would end
// the outer isolate early, and an opening one left open would swallow the outer closing mark.
function isolateText(text: string): string {
  if (text === "") return text;
  let open = 0;
  let balanced = "";
  for (const character of text) {
    if (ISOLATE_INITIATORS.has(character)) open += 1;
    else if (character === POP_DIRECTIONAL_ISOLATE) {
      if (open === 0) continue;
      open -= 1;
    }
    balanced += character;
  }
  return FIRST_STRONG_ISOLATE + balanced + POP_DIRECTIONAL_ISOLATE.repeat(open) + POP_DIRECTIONAL_ISOLATE;
}

// The library's escape hook. It receives the raw value (useRawValueToEscape), which need not be
// text; the library turns what it answers into text.
function isolateValue(value: unknown): unknown {
  return typeof value === "string" ? isolateText(value) : value;
}

// The catalogue's interpolation settings, shared by every page and by the screens' tests.
export const interpolationOptions: InterpolationOptions = {
  prefix: "{{",
  suffix: "}}",
  escapeValue: true,
  useRawValueToEscape: true,
  escape: isolateValue as (value: string) => string,
};
