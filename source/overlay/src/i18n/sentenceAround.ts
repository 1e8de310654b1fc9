// A catalogue sentence cut where one of its values goes, so the screen draws that value in an
// element of its own: the element isolates it, and its text reaches the page (and whatever is
// selected and copied from it) without the isolation marks. The sentence's other values keep them.

const PLACE = "\u0000";
const ISOLATED_PLACE = `\u2068${PLACE}\u2069`;

export type Translate = (key: string, options: Record<string, unknown>) => string;

// [before, after] the value `name`; a sentence without it answers itself whole before.
export function sentenceAround(t: Translate, key: string, name: string, values: Record<string, unknown> = {}): [string, string] {
  const text = t(key, { ...values, [name]: PLACE });
  const marked = text.includes(ISOLATED_PLACE) ? ISOLATED_PLACE : PLACE;
  const at = text.indexOf(marked);
  if (at < 0) return [text, ""];
  return [text.slice(0, at), text.slice(at + marked.length)];
}
