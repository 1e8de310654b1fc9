import { describe, expect, it } from "vitest";

import { anchoredResizePosition } from "./overlayWindow/overlayPageState";

import {
  appearanceDefaults,
  buildOverlayConfig,
  captionLanguagesOf,
  normalizeAppearance,
  normalizeComposition,
  normalizeGeometry,
  normalizeLanguageCode,
  normalizeLanguageList,
  normalizeObsSize,
  openingPlace,
  overlayTypeLabelKey,
  overlayWindowLabel,
  positionForPreset,
  positionStyle,
  readWindowPosition,
  resolveComposition,
  sanitizeCustomText,
  rtlLanguageCodes,
  showsCaptions,
  type OverlayAppearance,
} from "./overlayModel";

describe("buildOverlayConfig", () => {
  it("fills every default from a session id alone, in the record's field order", () => {
    const config = buildOverlayConfig({ sessionId: "s1" });
    expect(config.overlayId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(Object.keys(config)).toEqual([
      "overlayId",
      "sessionId",
      "type",
      "language",
      "appearance",
      "position",
      "composition",
      "geometry",
      "obsSize",
      "rtlLanguages",
      "locked",
      "demo",
      "windowPosition",
    ]);
    expect(config).toMatchObject({
      sessionId: "s1",
      type: "translation",
      language: "en",
      appearance: appearanceDefaults,
      position: { preset: "bottom-left", x: 80, y: 80, verticalAnchor: "bottom" },
      composition: {
        languages: ["en"],
        showCaptions: true,
        showFlags: false,
        showViewerCount: false,
        showLanguageStats: false,
        showSessionInfo: false,
        showQr: false,
        customText: "",
      },
      geometry: { width: 1280, height: 360 },
      obsSize: { preset: "caption", width: 1920, height: 280 },
      rtlLanguages: [],
      locked: true,
      demo: false,
      windowPosition: null,
    });
    expect("stats" in config).toBe(false);
  });

  it.each([
    ["qr", { showQr: true }, { width: 480, height: 480 }, "square", "bottom-left", 80],
    ["flags", { showFlags: true, showLanguageStats: true }, { width: 1280, height: 720 }, "1080p", "top-left", 80],
    ["session-info", { showSessionInfo: true }, { width: 1280, height: 360 }, "caption", "top-left", 160],
    ["viewer-count", { showViewerCount: true }, { width: 1280, height: 360 }, "caption", "top-right", 80],
  ])("type %s: composition, geometry, broadcast size and position", (type, flags, geometry, obsPreset, preset, y) => {
    const config = buildOverlayConfig({ sessionId: "s", type });
    expect(config.composition).toMatchObject({ languages: [], showCaptions: false, ...flags });
    expect(config.geometry).toEqual(geometry);
    expect(config.obsSize.preset).toBe(obsPreset);
    expect(config.position).toMatchObject({ preset, y });
  });

  it("keeps the language as written and lists it normalised", () => {
    const config = buildOverlayConfig({ sessionId: "s", language: "pt-BR" });
    expect(config.language).toBe("pt-BR");
    expect(config.composition.languages).toEqual(["pt-br"]);
  });

  it("shows captions without languages for an invalid language", () => {
    const config = buildOverlayConfig({ sessionId: "s", language: "english" });
    expect(config.composition).toMatchObject({ showCaptions: true, languages: [] });
    expect(captionLanguagesOf(config.composition, "english")).toEqual([]);
    expect(captionLanguagesOf(config.composition)).toEqual(["en"]);
  });

  it("composed with an invalid language turns captions off", () => {
    const config = buildOverlayConfig({ sessionId: "s", type: "composed", language: "english" });
    expect(config.composition).toMatchObject({
      showCaptions: false,
      showFlags: true,
      showViewerCount: true,
      showLanguageStats: true,
    });
  });

  it("stores an unknown type unchanged and composes it like a caption overlay", () => {
    const config = buildOverlayConfig({ sessionId: "s", type: "ticker", language: "de" });
    expect(config.type).toBe("ticker");
    expect(config.composition).toMatchObject({ showCaptions: true, languages: ["de"] });
  });

  it("merges an update field by field and replaces geometry whole", () => {
    const first = buildOverlayConfig({
      sessionId: "s",
      appearance: { textColor: "#000000", maxLines: 4 },
      geometry: { width: 1000, height: 500 },
      position: { preset: "top-right", x: 10, y: 20, verticalAnchor: "top" },
      windowPosition: { x: 5, y: 6 },
      stats: { viewerCount: 1, sessionName: "n", joinUrl: "u", qrDataUrl: null, languages: [] },
    });
    const second = buildOverlayConfig({ sessionId: "s", appearance: { fontSizePx: 44 }, geometry: { width: 900 } }, first);
    expect(second.overlayId).toBe(first.overlayId);
    expect(second.appearance).toEqual({ ...appearanceDefaults, textColor: "#000000", maxLines: 4, fontSizePx: 44 });
    expect(second.geometry).toEqual({ width: 900, height: 360 });
    expect(second.position).toEqual(first.position);
    expect(second.windowPosition).toEqual({ x: 5, y: 6 });
    expect(second.stats).toEqual(first.stats);
    expect(Object.keys(second).slice(-2)).toEqual(["stats", "windowPosition"]);
    expect(buildOverlayConfig({ sessionId: "s", windowPosition: null }, first).windowPosition).toBeNull();
  });

  it("takes the right-to-left codes of the transcription languages it is given", () => {
    const codes = rtlLanguageCodes([{ code: "ar", rtl: true }, { code: "en", rtl: false }, { code: "fa", rtl: null }]);
    expect(buildOverlayConfig({ sessionId: "s" }, null, codes).rtlLanguages).toEqual(["ar"]);
    expect(buildOverlayConfig({ sessionId: "s" }, null, rtlLanguageCodes([{ code: "he", rtl: true }])).rtlLanguages).toEqual(["he"]);
    expect(buildOverlayConfig({ sessionId: "s" }).rtlLanguages).toEqual([]);
  });
});

describe("normalizeAppearance", () => {
  it.each<[keyof OverlayAppearance, unknown, unknown]>([
    ["fontSizePx", 200, 96],
    ["fontSizePx", 5, 14],
    ["maxLines", 0, 1],
    ["maxLines", 9, 5],
    ["clearAfterSilenceMs", 1000, 15000],
    ["clearAfterSilenceMs", 3_600_000, 600000],
    ["backgroundOpacity", 1.5, 1],
    ["subLabelFontSizePx", 60, 48],
    ["mode", "fade", "scrolling"],
    ["mode", "replace", "replace"],
    ["fontSizePx", Number.NaN, 42],
    ["fontSizePx", "50", 42],
    ["maxLines", true, 2],
    ["lineHeight", Number.NaN, 1.2],
    ["weight", "bold", 600],
    ["backgroundOpacity", Number.POSITIVE_INFINITY, 0.88],
    ["textColor", null, "#111111"],
    ["subLabelItalic", false, false],
  ])("%s %s gives %s", (field, value, expected) => {
    expect(normalizeAppearance({ [field]: value })[field]).toBe(expected);
  });
});

describe("geometry and broadcast size", () => {
  it.each([
    [{ width: 100.4, height: 5000 }, { width: 320, height: 2160 }],
    [{ width: "wide", height: 400 }, { width: 320, height: 400 }],
    [{ width: Number.NaN }, { width: 320, height: 360 }],
    [undefined, { width: 1280, height: 360 }],
    [{ width: 640.6 }, { width: 641, height: 360 }],
  ])("geometry %o gives %o", (value, expected) => {
    expect(normalizeGeometry(value)).toEqual(expected);
  });

  it.each([
    [{ preset: "720p", width: 1, height: 1 }, undefined, { preset: "720p", width: 1280, height: 720 }],
    [{ preset: "custom", width: 5000, height: 100 }, undefined, { preset: "custom", width: 3840, height: 160 }],
    [{ preset: "huge" }, "flags", { preset: "1080p", width: 1920, height: 1080 }],
    [undefined, "qr", { preset: "square", width: 720, height: 720 }],
    [undefined, "translation", { preset: "caption", width: 1920, height: 280 }],
  ])("broadcast size %o for %s gives %o", (value, type, expected) => {
    const composition = type ? resolveComposition(type, "en") : undefined;
    expect(normalizeObsSize(value, composition)).toEqual(expected);
  });
});

describe("languages and text", () => {
  it.each([
    ["pt-BR", "pt-br"],
    [" es-419 ", "es-419"],
    ["zh-hans", "zh-hans"],
    ["english", undefined],
    ["sr-latn-rs", undefined],
    [42, undefined],
  ])("code %o gives %o", (value, expected) => {
    expect(normalizeLanguageCode(value)).toBe(expected);
  });

  it("drops invalid codes and duplicates, and falls back only when empty", () => {
    expect(normalizeLanguageList(["EN", "en", "x", "zh-Hant-TW"])).toEqual(["en"]);
    expect(normalizeLanguageList("en", "de")).toEqual(["de"]);
    expect(normalizeLanguageList(["fr"], "de")).toEqual(["fr"]);
    expect(normalizeLanguageList([], "bogus code")).toEqual([]);
  });

  it.each([
    ["a\tb\nc", "abc"],
    ["x".repeat(100), "x".repeat(80)],
    ["   \u00a0 ", ""],
    ["  مرحبا ", "مرحبا"],
    [12, ""],
  ])("custom text %o gives %o", (value, expected) => {
    expect(sanitizeCustomText(value)).toBe(expected);
  });

  it("uses the fallback language only while captions are shown", () => {
    expect(normalizeComposition({ showCaptions: true, languages: [] }, "de").languages).toEqual(["de"]);
    expect(normalizeComposition({ showCaptions: false, languages: [] }, "de").languages).toEqual([]);
    expect(normalizeComposition({ showQr: "yes" }).showQr).toBe(false);
  });

  it("answers whether a type shows captions without a composition", () => {
    expect(showsCaptions("qr")).toBe(false);
    expect(showsCaptions("combo")).toBe(true);
    expect(showsCaptions("qr", resolveComposition("translation", "en"))).toBe(true);
  });
});

describe("position and labels", () => {
  it.each([
    ["top-left", { position: "absolute", top: 20, left: 10 }],
    ["top-right", { position: "absolute", top: 20, right: 10 }],
    ["bottom-right", { position: "absolute", bottom: 20, right: 10 }],
    ["custom", { position: "absolute", bottom: 20, left: 10 }],
    ["middle", { position: "absolute", bottom: 20, left: 10 }],
  ])("preset %s is placed at %o", (preset, expected) => {
    expect(positionStyle({ preset, x: 10, y: 20, verticalAnchor: "top" })).toEqual(expected);
  });

  it("resets offsets when a preset is chosen", () => {
    expect(positionForPreset("top-right")).toEqual({ preset: "top-right", x: 80, y: 80, verticalAnchor: "top" });
    expect(positionForPreset("custom").verticalAnchor).toBe("bottom");
  });

  it("names windows and type labels", () => {
    expect(overlayWindowLabel("s 1", "o/2")).toBe("ov-s 1-o/2");
    expect(overlayTypeLabelKey("viewer-count")).toBe("overlay.types.viewerCount");
    expect(overlayTypeLabelKey("qr")).toBe("overlay.types.qr");
  });
});

describe("window places", () => {
  it.each([
    [{ x: 600, y: 400, width: 1256, height: 193 }, { x: 600, y: 400, width: 1256, height: 193 }],
    [{ x: -1920, y: 0 }, { x: -1920, y: 0 }],
    [{ x: 1, y: 2, width: 0, height: 193 }, { x: 1, y: 2 }],
    [{ x: 1, y: 2, width: 1256 }, { x: 1, y: 2 }],
    [{ x: 1, y: 2, width: 1256, height: 4e9 }, { x: 1, y: 2 }],
    [{ x: 3e9, y: 10 }, null],
    [{ x: 10, y: -40000 }, null],
    [{ x: 10 }, null],
    [{ x: "10", y: 5 }, null],
    [null, null],
  ])("reads %o as %o", (given, read) => {
    expect(readWindowPosition(given)).toEqual(read);
  });

  // The page's first fit keeps the preset's anchored sides; a window opened at the opening place
  // with the record's geometry ends where the recorded window stood.
  it.each([
    ["bottom-left", { x: 600, y: 400, width: 1256, height: 193 }],
    ["bottom-right", { x: 1500, y: 887, width: 420, height: 193 }],
    ["top-right", { x: 1700, y: 0, width: 220, height: 96 }],
    ["top-left", { x: 40, y: 30, width: 300, height: 120 }],
    ["custom", { x: 0, y: 887, width: 1256, height: 193 }],
  ])("a %s window reopened at its opening place stands where it was once fitted", (preset, place) => {
    const geometry = { width: 1280, height: 360 };
    const opened = openingPlace(place, geometry, preset);
    const fitted = anchoredResizePosition(opened, geometry, { width: place.width, height: place.height }, preset) ?? opened;
    expect(fitted).toEqual({ x: place.x, y: place.y });
  });

  it("opens a place recorded without the window's size as it is", () => {
    expect(openingPlace({ x: 240, y: 180 }, { width: 900, height: 320 }, "bottom-right")).toEqual({ x: 240, y: 180 });
  });
});
