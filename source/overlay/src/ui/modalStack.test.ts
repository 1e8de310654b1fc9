import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { modalStack, openModalLayer } from "./modalStack";

// The page: the app root, an element that something else made inert, and the layers' backdrops.
function addToBody(html: string): HTMLElement {
  const element = document.createElement("div");
  element.innerHTML = html;
  document.body.appendChild(element);
  return element;
}

function key(key: string, shiftKey = false, composition: KeyboardEventInit = {}): KeyboardEvent {
  const event = new KeyboardEvent("keydown", { key, shiftKey, bubbles: true, cancelable: true, ...composition });
  (document.activeElement ?? document.body).dispatchEvent(event);
  return event;
}

const inert = (element: Element) => element.hasAttribute("inert");

let root: HTMLElement;
let foreignInert: HTMLElement;

beforeEach(() => {
  root = addToBody(`<button id="opener">open</button>`);
  foreignInert = addToBody("<p>busy</p>");
  foreignInert.setAttribute("inert", "");
});

afterEach(() => {
  document.body.innerHTML = "";
  expect(modalStack.layers).toEqual([]);
  expect(modalStack.inertByKit.size).toBe(0);
});

describe("modalStack", () => {
  it("keeps only the topmost backdrop live and leaves foreign inertness alone", () => {
    const lower = addToBody(`<button id="lower-button">lower</button>`);
    const closeLower = openModalLayer(lower, vi.fn());
    expect([inert(root), inert(lower), inert(foreignInert)]).toEqual([true, false, true]);

    const upper = addToBody(`<button id="upper-button">upper</button>`);
    const closeUpper = openModalLayer(upper, vi.fn());
    expect([inert(root), inert(lower), inert(upper), inert(foreignInert)]).toEqual([true, true, false, true]);
    expect(modalStack.layers.map((layer) => layer.backdrop)).toEqual([lower, upper]);

    upper.remove();
    closeUpper();
    expect([inert(root), inert(lower), inert(foreignInert)]).toEqual([true, false, true]);

    lower.remove();
    closeLower();
    expect([inert(root), inert(foreignInert)]).toEqual([false, true]);
  });

  it("sends Escape to the topmost layer only, and stops listening when the last layer closes", () => {
    const closeLowerAction = vi.fn();
    const closeUpperAction = vi.fn();
    const lower = addToBody("<button>lower</button>");
    const closeLower = openModalLayer(lower, closeLowerAction);
    const upper = addToBody("<button>upper</button>");
    const closeUpper = openModalLayer(upper, closeUpperAction);

    expect(key("Escape").defaultPrevented).toBe(true);
    expect([closeUpperAction.mock.calls.length, closeLowerAction.mock.calls.length]).toEqual([1, 0]);

    upper.remove();
    closeUpper();
    key("Escape");
    expect([closeUpperAction.mock.calls.length, closeLowerAction.mock.calls.length]).toEqual([1, 1]);

    lower.remove();
    closeLower();
    expect(key("Escape").defaultPrevented).toBe(false);
    expect(closeLowerAction).toHaveBeenCalledTimes(1);
  });

  it("leaves an Escape that belongs to an input-method composition to the input method", () => {
    const close = vi.fn();
    const layer = addToBody("<input>");
    const closeLayer = openModalLayer(layer, close);
    layer.querySelector("input")!.focus();
    // WebKit marks the key press that ends a composition by key code 229 only.
    for (const composition of [{ isComposing: true }, { keyCode: 229 }]) {
      expect(key("Escape", false, composition).defaultPrevented).toBe(false);
    }
    expect(close).not.toHaveBeenCalled();
    key("Escape");
    expect(close).toHaveBeenCalledTimes(1);
    layer.remove();
    closeLayer();
  });

  it("cycles Tab and Shift+Tab through the focusable elements of the topmost layer", () => {
    const layer = addToBody(`
      <div tabindex="-1" id="box">
        <a id="bare">no address</a>
        <a href="#x" id="link">link</a>
        <button id="off" disabled>off</button>
        <input type="hidden">
        <div hidden><button>hidden</button></div>
        <div inert><button>inert</button></div>
        <button tabindex="-1">skipped</button>
        <input id="field">
        <div contenteditable="true" id="editable"></div>
        <span tabindex="0" id="custom"></span>
      </div>`);
    const close = openModalLayer(layer, vi.fn());
    const byId = (id: string) => document.getElementById(id);

    // From the box itself, which is not among them, Tab goes to the first and Shift+Tab to the last.
    byId("box")!.focus();
    key("Tab");
    expect(document.activeElement).toBe(byId("link"));
    const order = [1, 2, 3, 4].map(() => {
      expect(key("Tab").defaultPrevented).toBe(true);
      return document.activeElement?.id;
    });
    expect(order).toEqual(["field", "editable", "custom", "link"]);
    key("Tab", true);
    expect(document.activeElement).toBe(byId("custom"));
    byId("box")!.focus();
    key("Tab", true);
    expect(document.activeElement).toBe(byId("custom"));

    layer.remove();
    close();
  });

  it("leaves the focus in place when a layer has nothing focusable", () => {
    const layer = addToBody(`<div tabindex="-1" id="box">text only</div>`);
    const close = openModalLayer(layer, vi.fn());
    document.getElementById("box")!.focus();
    expect(key("Tab").defaultPrevented).toBe(true);
    expect(document.activeElement?.id).toBe("box");
    layer.remove();
    close();
  });

  it("gives the focus back to the element that had it, unless that element is gone", () => {
    const opener = document.getElementById("opener")!;
    opener.focus();
    const first = addToBody(`<button id="inside">inside</button>`);
    const closeFirst = openModalLayer(first, vi.fn());
    document.getElementById("inside")!.focus();
    const refocus = vi.spyOn(opener, "focus");
    first.remove();
    closeFirst();
    expect(document.activeElement).toBe(opener);
    expect(refocus).toHaveBeenCalledWith({ preventScroll: true });
    refocus.mockRestore();

    const second = addToBody(`<button id="inside-again">inside</button>`);
    const closeSecond = openModalLayer(second, vi.fn());
    const focus = vi.spyOn(opener, "focus");
    opener.remove();
    second.remove();
    closeSecond();
    expect(focus).not.toHaveBeenCalled();
  });
});
