// True while a key press belongs to an input-method composition, which owns Enter and Escape.
// WebKit reports the key press that ends a composition with key code 229 rather than isComposing.
export function isComposing(event: KeyboardEvent): boolean {
  return event.isComposing || event.keyCode === 229;
}
