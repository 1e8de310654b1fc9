import type { KeyboardEvent as ReactKeyboardEvent } from "react";

import { isComposing } from "./composition";

// Input types that Enter never moves from or to.
const NOT_FIELDS = new Set(["button", "submit", "reset", "image", "hidden", "file"]);

type FormField = HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement;

function isEligibleField(element: Element): element is FormField {
  if (element instanceof HTMLInputElement) return !NOT_FIELDS.has(element.type) && !element.matches(":disabled");
  if (element instanceof HTMLSelectElement || element instanceof HTMLTextAreaElement) return !element.matches(":disabled");
  return false;
}

// The key handler of every form: Enter in a field moves to the form's next field, and from the
// last one submits the form as its submit button would, validation included. Text areas and
// buttons keep their own Enter.
export function enterKeyNavigation(event: ReactKeyboardEvent | KeyboardEvent): void {
  const native = "nativeEvent" in event ? event.nativeEvent : event;
  if (native.key !== "Enter" || native.shiftKey || native.altKey || native.ctrlKey || native.metaKey) return;
  if (isComposing(native)) return;
  const target = native.target;
  if (!(target instanceof Element) || target instanceof HTMLTextAreaElement || !isEligibleField(target)) return;
  const form = target.form;
  if (!form) return;
  const fields = Array.from(form.elements).filter(isEligibleField);
  const at = fields.indexOf(target);
  if (at < 0) return;
  event.preventDefault();
  if (at === fields.length - 1) form.requestSubmit();
  else fields[at + 1].focus();
}
