import { afterEach, describe, expect, it, vi } from "vitest";

import { onVisibilityRegained } from "./visibility";

function setVisibility(state: DocumentVisibilityState) {
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
  document.dispatchEvent(new Event("visibilitychange"));
}

describe("onVisibilityRegained", () => {
  afterEach(() => setVisibility("visible"));

  it("calls back each time the page turns visible, until unsubscribed", () => {
    const callback = vi.fn();
    const stop = onVisibilityRegained(callback);
    setVisibility("hidden");
    setVisibility("visible");
    setVisibility("hidden");
    setVisibility("visible");
    expect(callback).toHaveBeenCalledTimes(2);
    stop();
    setVisibility("hidden");
    setVisibility("visible");
    expect(callback).toHaveBeenCalledTimes(2);
  });

  it("does nothing without a document", () => {
    const stop = onVisibilityRegained(vi.fn(), undefined);
    expect(() => stop()).not.toThrow();
  });
});
