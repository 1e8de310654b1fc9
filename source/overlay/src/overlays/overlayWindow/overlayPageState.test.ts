import { describe, expect, it } from "vitest";

import { appearanceDefaults } from "../overlayModel";
import {
  anchoredResizePosition,
  applyConfigPayload,
  captionLanguagesOfPage,
  computeAutoResizeSize,
  fitWindowSize,
  initialPageState,
  rightToLeftSet,
  routeCaption,
  widenForCaptions,
} from "./overlayPageState";

const query = (params: Record<string, string>) => `?${new URLSearchParams(params)}`;

describe("initialPageState", () => {
  it("gives the defaults for an empty address", () => {
    const state = initialPageState("");
    expect(state).toMatchObject({
      overlayId: "",
      sessionId: "",
      language: "en",
      type: "translation",
      demo: false,
      locked: true,
      highlighted: false,
      stats: { viewerCount: 0 },
      position: { preset: "bottom-left", x: 80, y: 80, verticalAnchor: "bottom" },
    });
    expect(state.appearance).toEqual(appearanceDefaults);
    expect(captionLanguagesOfPage(state)).toEqual(["en"]);
  });

  it.each([
    ["custom-text", "custom-text"],
    ["combo", "combo"],
    ["bogus", "translation"],
  ])("reads type %s as %s", (type, expected) => {
    expect(initialPageState(query({ type })).type).toBe(expected);
  });

  it.each([
    [{ preset: "top-right" }, { preset: "top-right", x: 80, y: 80, verticalAnchor: "top" }],
    [{ preset: "bottom-right", x: 10, y: "5" }, { preset: "bottom-right", x: 10, y: 80, verticalAnchor: "bottom" }],
    [{ x: 3 }, { preset: "bottom-left", x: 80, y: 80, verticalAnchor: "bottom" }],
  ])("reads position %j", (position, expected) => {
    expect(initialPageState(query({ position: JSON.stringify(position) })).position).toEqual(expected);
  });

  it("falls back to the defaults for parameters that are not JSON", () => {
    const state = initialPageState(query({ appearance: "{oops", composition: "[", position: "nope", type: "flags" }));
    expect(state.appearance).toEqual(appearanceDefaults);
    expect(state.composition.showFlags).toBe(true);
    expect(state.position.preset).toBe("top-left");
  });

  it("reads the composition over the type's default, demo and appearance", () => {
    const state = initialPageState(
      query({
        language: "pt-BR",
        composition: JSON.stringify({ languages: ["en", "pt"], showViewerCount: true }),
        demo: "true",
        appearance: JSON.stringify({ fontSizePx: 200 }),
      }),
    );
    expect(captionLanguagesOfPage(state)).toEqual(["en", "pt"]);
    expect(state.composition.showViewerCount).toBe(true);
    expect(state.demo).toBe(true);
    expect(state.appearance.fontSizePx).toBe(96);
  });
});

describe("applyConfigPayload", () => {
  const state = initialPageState(query({ overlayId: "o1", sessionId: "s1" }));

  it("ignores a payload without string ids", () => {
    expect(applyConfigPayload(state, { overlayId: "o1" })).toBeNull();
    expect(applyConfigPayload(state, null)).toBeNull();
  });

  it("takes the record, keeping position and stats when absent", () => {
    const next = applyConfigPayload(state, {
      overlayId: "o1",
      sessionId: "s1",
      language: "ar",
      type: "combo",
      locked: false,
      rtlLanguages: ["ar-SA"],
      appearance: { maxLines: 3 },
    });
    expect(next).toMatchObject({ language: "ar", type: "combo", locked: false, rtlLanguages: ["ar-SA"], position: state.position });
    expect(next?.appearance.maxLines).toBe(3);
    expect(next?.composition.showViewerCount).toBe(true);
    expect(next?.stats).toEqual({ viewerCount: 0 });
  });
});

describe("routeCaption", () => {
  const item = (targetLanguage?: string, language?: string) => ({ resultId: "r", translatedText: "x", targetLanguage, language });

  it.each([
    ["pt-BR goes to pt", item("pt-BR"), ["en", "pt"], "en", "pt", false],
    ["an exact code wins over the first with its base", item("pt-BR"), ["pt", "pt-br"], "en", "pt-br", false],
    ["language stands in for a missing target", item(undefined, "EN"), ["en", "pt"], "pt", "en", false],
    ["no language routes to the page's", item(), ["en", "pt"], "pt", "pt", false],
    ["de falls back with a mismatch", item("de"), ["en", "pt"], "en", "en", true],
    ["the page language's base is no mismatch", item("fr-CA"), ["en"], "fr", "fr", false],
  ])("%s", (_name, payload, languages, pageLanguage, bucket, mismatch) => {
    expect(routeCaption(payload, languages, pageLanguage)).toMatchObject({ bucketLanguage: bucket, mismatch });
  });
});

describe("rightToLeftSet", () => {
  it("uses the default set without configured languages and base codes otherwise", () => {
    expect([...rightToLeftSet([])]).toEqual(["ar", "he", "fa", "ur"]);
    expect([...rightToLeftSet(["ar-SA", "HE"])]).toEqual(["ar", "he"]);
  });
});

describe("anchoredResizePosition", () => {
  // A 1280 x 360 window at (100, 200) fitted to 400 x 150.
  it.each([
    ["top-left", null],
    ["top-right", { x: 980, y: 200 }],
    ["bottom-right", { x: 980, y: 410 }],
    ["bottom-left", { x: 100, y: 410 }],
    ["custom", { x: 100, y: 410 }],
  ])("%s keeps its anchored sides in place: %j", (preset, moved) => {
    expect(anchoredResizePosition({ x: 100, y: 200 }, { width: 1280, height: 360 }, { width: 400, height: 150 }, preset)).toEqual(moved);
  });

  it("grows a right-anchored window to the left, in whole pixels", () => {
    expect(anchoredResizePosition({ x: 1500.4, y: 0 }, { width: 400, height: 100 }, { width: 600, height: 100 }, "top-right")).toEqual({ x: 1300, y: 0 });
  });
});

describe("computeAutoResizeSize", () => {
  const rect = { left: 300, top: 200, right: 700, bottom: 400 };
  it.each([
    ["bottom-right", 716, 416],
    ["top-left", 716, 416],
    ["top-right", 716, 416],
    ["bottom-left", 716, 416],
    ["custom", 716, 416],
  ])("%s", (preset, width, height) => {
    const size = computeAutoResizeSize(rect, 1000, 600, preset);
    expect(size).toEqual({ width, height });
  });

  it("measures from the anchored sides", () => {
    const small = { left: 80.4, top: 40, right: 180, bottom: 90 };
    expect(computeAutoResizeSize(small, 1000, 600, "top-left")).toEqual({ width: 196, height: 106 });
    expect(computeAutoResizeSize(small, 1000, 600, "bottom-right")).toEqual({ width: 936, height: 576 });
    expect(computeAutoResizeSize({ left: 0, top: 0, right: 1, bottom: 1 }, 10, 10, "top-left")).toEqual({ width: 40, height: 40 });
  });

  it("counts a card as wide as captions may grow, keeping the anchored side", () => {
    const card = { left: 80, top: 300, right: 200, bottom: 437 };
    expect(widenForCaptions(card, "bottom-left", 1200)).toEqual({ ...card, right: 1280 });
    expect(widenForCaptions({ ...card, left: 1000, right: 1200 }, "top-right", 1100)).toMatchObject({ left: 100, right: 1200 });
    expect(widenForCaptions({ ...card, right: 2000 }, "bottom-left", 1200).right).toBe(2000);
  });
});

describe("fitWindowSize", () => {
  it.each([
    // A full-width caption bar, min(1200, width - 48) wide at x 80: held in by a narrower window
    // it keeps the window's width; capped at 1200 it is hugged.
    ["bar held by the window", { left: 80, top: 300, right: 1032, bottom: 437 }, 1000, 453, "bottom-left", true, { width: 1000, height: 169 }],
    ["bar at its cap", { left: 80, top: 300, right: 1280, bottom: 437 }, 1400, 453, "bottom-left", true, { width: 1296, height: 169 }],
    ["right-anchored bar held by the window", { left: -32, top: 80, right: 920, bottom: 217 }, 1000, 400, "top-right", true, { width: 1000, height: 233 }],
    ["card counted as wide as captions may grow", { left: 80, top: 300, right: 400, bottom: 437 }, 1000, 453, "bottom-left", true, { width: 1000, height: 169 }],
    ["QR card narrower than the window's limit", { left: 80, top: 80, right: 276, bottom: 276 }, 1000, 600, "top-left", false, { width: 292, height: 292 }],
    ["text wrapping at the window's limit", { left: 80, top: 80, right: 1032, bottom: 200 }, 1000, 600, "top-left", false, { width: 1000, height: 216 }],
  ])("%s", (_, box, innerWidth, innerHeight, preset, captions, size) => {
    expect(fitWindowSize(box, { innerWidth, innerHeight }, preset, captions)).toEqual(size);
  });

  // Each fit lays the bar out again in the window it sized: the host's width must hold.
  it.each([320, 1000, 1247])("keeps a %d px wide caption window at its width fit after fit", (startWidth) => {
    let width = startWidth;
    for (let fit = 0; fit < 5; fit++) {
      const bar = Math.min(1200, width - 48);
      width = fitWindowSize({ left: 80, top: 300, right: 80 + bar, bottom: 437 }, { innerWidth: width, innerHeight: 453 }, "bottom-left", true).width;
    }
    expect(width).toBe(startWidth);
  });
});
