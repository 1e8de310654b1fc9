import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from "vitest";

import { enterKeyNavigation } from "./enterKeyNavigation";

// One form with every kind of element the rule tells apart; each case presses a key in one of them.
const FORM = `
  <form>
    <input name="first">
    <input type="hidden" name="secret">
    <input name="off" disabled>
    <select name="choice"><option>a</option></select>
    <textarea name="notes"></textarea>
    <input type="checkbox" name="agree">
    <button type="button" name="action">Act</button>
    <input name="last" required>
    <input type="hidden" name="trailer">
  </form>
  <input name="outside">`;

const named = (name: string) => document.querySelector<HTMLElement>(`[name="${name}"]`)!;
const form = () => document.querySelector("form")!;

function press(name: string, init: KeyboardEventInit & { keyCode?: number } = {}): KeyboardEvent {
  const { keyCode, ...rest } = init;
  const event = new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true, ...rest });
  if (keyCode !== undefined) Object.defineProperty(event, "keyCode", { value: keyCode });
  named(name).focus();
  named(name).dispatchEvent(event);
  return event;
}

let submitted: Mock<(event: Event) => void>;

beforeEach(() => {
  document.body.innerHTML = FORM;
  document.addEventListener("keydown", enterKeyNavigation);
  submitted = vi.fn((event: Event) => event.preventDefault());
  form().addEventListener("submit", submitted);
});

afterEach(() => {
  document.removeEventListener("keydown", enterKeyNavigation);
  document.body.innerHTML = "";
});

describe("enterKeyNavigation", () => {
  it.each([
    // field, key options, focus afterwards, default suppressed
    ["first", {}, "choice", true], // the hidden and the disabled input are skipped
    ["choice", {}, "notes", true], // a text area can be moved to
    ["agree", {}, "last", true], // a button is not a field
    ["notes", {}, "notes", false], // a text area keeps its line break
    ["action", {}, "action", false], // a button keeps its own Enter
    ["first", { shiftKey: true }, "first", false],
    ["first", { altKey: true }, "first", false],
    ["first", { ctrlKey: true }, "first", false],
    ["first", { metaKey: true }, "first", false],
    ["first", { isComposing: true }, "first", false],
    ["first", { keyCode: 229 }, "first", false], // composition ending, as WebKit reports it
    ["first", { key: "a" }, "first", false],
    ["outside", {}, "outside", false], // no form
  ] as const)("in %s with %j the focus ends on %s", (field, options, focused, suppressed) => {
    const event = press(field, options);
    expect(document.activeElement).toBe(named(focused));
    expect(event.defaultPrevented).toBe(suppressed);
    expect(submitted).not.toHaveBeenCalled();
  });

  it("from the last field submits the form as its submit button would", () => {
    const requestSubmit = vi.spyOn(form(), "requestSubmit");
    (named("last") as HTMLInputElement).value = "done";
    const event = press("last");
    expect(event.defaultPrevented).toBe(true);
    expect(requestSubmit).toHaveBeenCalledTimes(1);
    expect(submitted).toHaveBeenCalledTimes(1);
  });

  it("does not submit a form that fails its own validation", () => {
    press("last");
    expect(submitted).not.toHaveBeenCalled();
  });
});
