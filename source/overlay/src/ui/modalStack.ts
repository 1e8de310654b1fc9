// The page's open modal layers, topmost last. Only the topmost layer reacts to keys, and every
// other child of the body is inert while a layer is open. The document key listener exists only
// while at least one layer is open.
import { isComposing } from "./composition";

export interface ModalLayerEntry {
  backdrop: HTMLElement;
  close: () => void;
}

export const modalStack = {
  layers: [] as ModalLayerEntry[],
  // What the kit itself made inert; elements inert for other reasons are never touched.
  inertByKit: new Set<Element>(),
};

const FOCUSABLE = [
  "a[href]",
  "button:not([disabled])",
  'input:not([type="hidden"]):not([disabled])',
  "select:not([disabled])",
  "textarea:not([disabled])",
  '[contenteditable]:not([contenteditable="false"])',
  "[tabindex]",
].join(",");

// Focusable elements inside `container` in document order, leaving out anything hidden or inert.
export function focusableElements(container: Element): HTMLElement[] {
  return Array.from(container.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (element) => element.getAttribute("tabindex") !== "-1" && !element.closest("[hidden], [inert]"),
  );
}

function topmost(): ModalLayerEntry | undefined {
  return modalStack.layers[modalStack.layers.length - 1];
}

function recomputeInertness(doc: Document): void {
  const top = topmost();
  const wanted = new Set<Element>(top ? Array.from(doc.body.children).filter((child) => child !== top.backdrop) : []);
  for (const element of modalStack.inertByKit) {
    if (wanted.has(element)) continue;
    element.removeAttribute("inert");
    modalStack.inertByKit.delete(element);
  }
  for (const element of wanted) {
    if (element.hasAttribute("inert")) continue;
    element.setAttribute("inert", "");
    modalStack.inertByKit.add(element);
  }
}

function moveFocus(backdrop: HTMLElement, backwards: boolean): void {
  const candidates = focusableElements(backdrop);
  if (candidates.length === 0) return;
  const at = candidates.indexOf(backdrop.ownerDocument.activeElement as HTMLElement);
  const last = candidates.length - 1;
  const next = backwards ? (at <= 0 ? last : at - 1) : at < 0 || at === last ? 0 : at + 1;
  candidates[next].focus();
}

function onDocumentKeyDown(event: KeyboardEvent): void {
  const top = topmost();
  if (!top) return;
  if (event.key === "Escape") {
    if (isComposing(event)) return;  // the input method takes it back
    event.preventDefault();
    top.close();
  } else if (event.key === "Tab") {
    event.preventDefault();
    moveFocus(top.backdrop, event.shiftKey);
  }
}

// Opens a layer on `backdrop`, a direct child of the body, and returns what takes it off the
// stack again. Take the backdrop out of the document before calling that.
export function openModalLayer(backdrop: HTMLElement, close: () => void): () => void {
  const doc = backdrop.ownerDocument;
  const remembered = doc.activeElement;
  const entry: ModalLayerEntry = { backdrop, close };
  modalStack.layers.push(entry);
  if (modalStack.layers.length === 1) doc.addEventListener("keydown", onDocumentKeyDown);
  recomputeInertness(doc);
  let closed = false;
  return () => {
    if (closed) return;
    closed = true;
    const index = modalStack.layers.indexOf(entry);
    if (index >= 0) modalStack.layers.splice(index, 1);
    if (modalStack.layers.length === 0) doc.removeEventListener("keydown", onDocumentKeyDown);
    recomputeInertness(doc);
    if (remembered instanceof HTMLElement || remembered instanceof SVGElement) {
      if (remembered.isConnected) remembered.focus({ preventScroll: true });
    }
  };
}
