import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { createInstance, type i18n as I18n } from "i18next";
import type { ReactNode } from "react";
import { I18nextProvider, initReactI18next } from "react-i18next";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import english from "../i18n/locales/en/common.json";
import type { TextMeasurer } from "../overlays/captionViewport/textMeasurer";
import { TranslationsStore } from "../overlays/translationsStore";
import { OverlayWindow, type OverlayWindowProps } from "./OverlayWindow";
// Loaded ahead, so the page's lazy QR view resolves at once.
import "../overlays/OverlayQr";

let i18n: I18n;
beforeAll(async () => {
  i18n = createInstance();
  await i18n.use(initReactI18next).init({
    lng: "en",
    resources: { en: { common: english } },
    ns: ["common"],
    defaultNS: "common",
    interpolation: { escapeValue: false },
  });
});

class FakeEvents {
  readonly handlers = new Map<string, Set<(payload: unknown) => void>>();
  readonly listened: string[] = [];
  listen = (event: string, handler: (payload: unknown) => void) => {
    this.listened.push(event);
    const set = this.handlers.get(event) ?? new Set();
    set.add(handler);
    this.handlers.set(event, set);
    return () => void set.delete(handler);
  };
  deliver(event: string, payload: unknown) {
    act(() => this.handlers.get(event)?.forEach((handler) => handler(payload)));
  }
  count(event: string) {
    return this.handlers.get(event)?.size ?? 0;
  }
}

const fixed: TextMeasurer = { measureText: (text) => text.length * 10 };
const query = (params: Record<string, string>) => `?${new URLSearchParams(params)}`;
const wrap = (node: ReactNode) => <I18nextProvider i18n={i18n}>{node}</I18nextProvider>;

function mount(params: Record<string, string>, props: Partial<OverlayWindowProps> = {}) {
  const events = new FakeEvents();
  const store = new TranslationsStore({ maxTranslationsInMemory: 50 });
  const calls = {
    moveDrags: 0,
    reports: [] as string[],
    resizes: [] as { width: number; height: number }[],
    resizeDrags: [] as string[],
    cornerMoves: [] as string[],
    kept: [] as unknown[],
  };
  const view = render(
    wrap(
      <OverlayWindow
        search={query(params)}
        eventApi={events}
        translationsStore={store}
        measurer={fixed}
        startWindowDrag={async () => void (calls.moveDrags += 1)}
        reportWindowMoved={async (overlayId) => void calls.reports.push(overlayId)}
        resizeWindow={async (size) => void calls.resizes.push(size)}
        moveToPresetCorner={async (preset) => (calls.cornerMoves.push(preset), true)}
        startResizeDragging={async (direction) => void calls.resizeDrags.push(direction)}
        generateQr={async () => null}
        keepConfig={(payload) => void calls.kept.push(payload)}
        {...props}
      />,
    ),
  );
  const $ = (selector: string) => view.container.querySelector<HTMLElement>(selector);
  const placement = () => $(".overlay-window__placement") as HTMLElement;
  return { view, events, store, calls, $, placement };
}

const config = (extra: Record<string, unknown> = {}) => ({ overlayId: "o1", sessionId: "s1", ...extra });

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("OverlayWindow", () => {
  it("subscribes to nothing without an overlayId, but still draws its widgets", () => {
    const { events, $ } = mount({ type: "viewer-count" });
    expect(events.listened).toEqual([]);
    expect($(".overlay-window__count")?.textContent).toBe("0 watching");
  });

  it("subscribes to its three events and ends them when it goes away", async () => {
    const { events, view } = mount({ overlayId: "o1", sessionId: "s1" });
    await act(async () => {});
    expect(events.listened).toEqual(["overlay-config:o1", "overlay-translation:o1", "overlay-highlight:o1"]);
    view.unmount();
    expect(events.count("overlay-config:o1") + events.count("overlay-translation:o1")).toBe(0);
  });

  it("ends a subscription that completes only after the page went away", async () => {
    let resolve: (unlisten: () => void) => void = () => {};
    const unlisten = vi.fn();
    const eventApi = { listen: () => new Promise<() => void>((done) => (resolve = done)) };
    const { view } = mount({ overlayId: "o1" }, { eventApi });
    await act(async () => {});
    view.unmount();
    resolve(unlisten);
    await act(async () => {});
    expect(unlisten).toHaveBeenCalled();
  });

  it("routes pt-BR to the pt box and de to the overlay language with one warning per result", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const composition = JSON.stringify({ languages: ["en", "pt"], showCaptions: true });
    const { events, store, view } = mount({ overlayId: "o1", sessionId: "s1", composition });
    await act(async () => {});
    events.deliver("overlay-translation:o1", { resultId: "r1", translatedText: "olá", targetLanguage: "pt-BR" });
    expect(store.getTranslations("s1", "pt").map((item) => item.translatedText)).toEqual(["olá"]);
    for (const text of ["hallo", "hallo welt"]) {
      events.deliver("overlay-translation:o1", { resultId: "r2", translatedText: text, targetLanguage: "de", isPartial: true });
    }
    expect(store.getTranslations("s1", "en").map((item) => item.translatedText)).toEqual(["hallo welt"]);
    const warnings = warn.mock.calls.filter(([line]) => String(line).includes("did not match"));
    expect(warnings).toHaveLength(1);
    expect(warnings[0][0]).toContain("(incoming=de allowed=en,pt fallback=en)");
    const boxes = [...view.container.querySelectorAll(".caption-viewport")].map((box) => box.textContent);
    expect(boxes).toEqual(["hallo welt|", "olá"]);
  });

  it("ignores captions without the named fields or without a session", async () => {
    const { events, store } = mount({ overlayId: "o1" });
    await act(async () => {});
    events.deliver("overlay-translation:o1", { resultId: "r1", translatedText: "x" });
    const other = mount({ overlayId: "o2", sessionId: "s1" });
    await act(async () => {});
    other.events.deliver("overlay-translation:o2", { resultId: 5, translatedText: "x" });
    other.events.deliver("overlay-translation:o2", { resultId: "r", translatedText: null });
    expect(store.buckets.size + other.store.buckets.size).toBe(0);
  });

  it("takes configuration and highlight events", async () => {
    const { events, placement, $ } = mount({ overlayId: "o1", sessionId: "s1" });
    await act(async () => {});
    events.deliver("overlay-config:o1", config({ type: "viewer-count", stats: { viewerCount: 12 }, composition: { customText: "people" }, demo: true }));
    expect($(".overlay-window__count")?.textContent).toBe("12 people");
    expect($(".overlay-window__custom-text")).toBeNull();
    expect($(".overlay-window__demo")?.textContent).toBe("DEMO");
    events.deliver("overlay-highlight:o1", { highlight: true });
    expect(placement().classList.contains("overlay-window__placement--highlighted")).toBe(true);
    events.deliver("overlay-highlight:o1", { highlight: "yes" });
    expect(placement().classList.contains("overlay-window__placement--highlighted")).toBe(true);
    events.deliver("overlay-config:o1", { overlayId: "o1" });
    expect($(".overlay-window__count")?.textContent).toBe("12 people");
  });

  it("keeps each configuration it applies for a load after its web process ended, not a malformed one", async () => {
    const { events, calls } = mount({ overlayId: "o1", sessionId: "s1" });
    await act(async () => {});
    const first = config({ language: "fr", locked: false });
    const second = config({ language: "de" });
    events.deliver("overlay-config:o1", first);
    events.deliver("overlay-config:o1", { overlayId: "o1" });
    events.deliver("overlay-config:o1", second);
    expect(calls.kept).toEqual([first, second]);
  });

  it("shows flags with codes and counts, session info and a QR caption without a link", async () => {
    const languages = [
      { code: "es", flag: "🇪🇸", count: 3 },
      { code: "tlh", flag: null, count: 1 },
    ];
    const flags = mount({ overlayId: "o1", sessionId: "s1", type: "flags" });
    await act(async () => {});
    flags.events.deliver("overlay-config:o1", config({ type: "flags", stats: { viewerCount: 4, languages } }));
    const entries = [...flags.view.container.querySelectorAll(".overlay-window__flags li")].map((entry) =>
      [...entry.children].map((part) => part.textContent),
    );
    expect(entries).toEqual([
      ["🇪🇸", "ES", "3"],
      ["tlh", "TLH", "1"],
    ]);
    expect(flags.view.container.querySelector(".overlay-window__flags [aria-hidden='true']")).not.toBeNull();
    cleanup();

    const info = mount({ overlayId: "o1", sessionId: "s1", type: "session-info" });
    expect(info.$(".overlay-window__info")?.textContent).toBe("s1");
    cleanup();

    const qr = mount({ overlayId: "o1", sessionId: "s1", type: "qr", composition: JSON.stringify({ customText: "Scan me" }) });
    await act(async () => {});
    expect(qr.$(".overlay-window__qr img")).toBeNull();
    expect(qr.$(".overlay-window__qr .overlay-window__custom-text")?.textContent).toBe("Scan me");
  });

  it("shows a generated QR code and drops a result for an older link", async () => {
    const pending = new Map<string, (image: string) => void>();
    const generateQr = (link: string) => new Promise<string | null>((resolve) => pending.set(link, resolve));
    const { events, $ } = mount({ overlayId: "o1", sessionId: "s1", type: "qr" }, { generateQr });
    await act(async () => {});
    events.deliver("overlay-config:o1", config({ type: "qr", stats: { joinUrl: "https://a.invalid/1" } }));
    events.deliver("overlay-config:o1", config({ type: "qr", stats: { joinUrl: "https://a.invalid/2" } }));
    await act(async () => pending.get("https://a.invalid/2")?.("data:image/png;base64,second"));
    await act(async () => pending.get("https://a.invalid/1")?.("data:image/png;base64,first"));
    expect($(".overlay-window__qr img")?.getAttribute("src")).toBe("data:image/png;base64,second");
    expect($(".overlay-window__qr img")?.getAttribute("alt")).toBe("Join link");
  });

  it("shows no handles while locked; unlocked, 2 s of hover shows them and leaving hides them", async () => {
    const { events, placement, $ } = mount({ overlayId: "o1", sessionId: "s1" });
    await act(async () => {});
    fireEvent.mouseEnter(placement());
    act(() => void vi.advanceTimersByTime(2000));
    fireEvent.doubleClick(placement());
    expect($(".overlay-window__move-handle")).toBeNull();

    events.deliver("overlay-config:o1", config({ locked: false }));
    fireEvent.mouseEnter(placement());
    act(() => void vi.advanceTimersByTime(1999));
    expect($(".overlay-window__move-handle")).toBeNull();
    act(() => void vi.advanceTimersByTime(1));
    expect($(".overlay-window__move-handle")?.getAttribute("aria-label")).toBe("Move overlay");
    expect(handleCorners($)).toEqual(["nw", "ne", "sw", "se"]);
    fireEvent.mouseLeave(placement());
    expect($(".overlay-window__move-handle")).toBeNull();
    fireEvent.doubleClick(placement());
    expect($(".overlay-window__move-handle")).not.toBeNull();
    events.deliver("overlay-config:o1", config({ locked: true }));
    expect($(".overlay-window__move-handle")).toBeNull();
  });

  it("moves on a press anywhere while unlocked and reports where it was dropped", async () => {
    vi.spyOn(console, "info").mockImplementation(() => {});
    const { events, placement, calls } = mount({ overlayId: "o1", sessionId: "s1" });
    await act(async () => {});
    fireEvent.mouseDown(placement());
    await act(async () => {});
    expect(calls.moveDrags).toBe(0);
    events.deliver("overlay-config:o1", config({ locked: false }));
    fireEvent.mouseDown(placement());
    await act(async () => {});
    expect(calls).toMatchObject({ moveDrags: 1, reports: ["o1"] });
  });

  it("reports moves the window manager makes outside a drag once they settle, only while unlocked", async () => {
    vi.spyOn(console, "info").mockImplementation(() => {});
    const { events, calls, placement } = mount({ overlayId: "o1", sessionId: "s1" });
    await act(async () => {});
    events.deliver("dorvane://window-moved", { label: "ov-s1-o1", x: 1, y: 1 });
    act(() => void vi.advanceTimersByTime(1000));
    expect(calls.reports).toEqual([]);

    events.deliver("overlay-config:o1", config({ locked: false }));
    await act(async () => {});
    for (let step = 0; step < 3; step += 1) {
      events.deliver("dorvane://window-moved", { label: "ov-s1-o1", x: 10 + step, y: 1 });
      act(() => void vi.advanceTimersByTime(200));
    }
    expect(calls.reports).toEqual([]);
    await act(async () => void vi.advanceTimersByTime(100));
    expect(calls.reports).toEqual(["o1"]);

    // During a drag the drag itself reports, once.
    fireEvent.mouseDown(placement());
    events.deliver("dorvane://window-moved", { label: "ov-s1-o1", x: 50, y: 1 });
    await act(async () => void vi.advanceTimersByTime(1000));
    expect(calls.reports).toEqual(["o1", "o1"]);
  });

  it("logs a failed report and clears its drag flag", async () => {
    vi.spyOn(console, "info").mockImplementation(() => {});
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const reportWindowMoved = () => Promise.reject(new Error("no position"));
    const { events, placement } = mount({ overlayId: "o1", sessionId: "s1" }, { reportWindowMoved });
    await act(async () => {});
    events.deliver("overlay-config:o1", config({ locked: false }));
    fireEvent.mouseDown(placement());
    await act(async () => {});
    expect(warn.mock.calls.map(([line]) => line)).toContainEqual(
      expect.stringContaining("OverlayWindow: reporting dragged position failed (overlayId=o1 error=no position)"),
    );
    expect(placement().dataset.dragging).toBeUndefined();
  });

  it("does not auto-resize during a resize drag; after it the next change does", async () => {
    vi.spyOn(console, "info").mockImplementation(() => {});
    let finish: () => void = () => {};
    const startResizeDragging = vi.fn(() => new Promise<void>((done) => (finish = done)));
    const { events, placement, calls, $ } = mount({ overlayId: "o1", sessionId: "s1" }, { startResizeDragging });
    await act(async () => {});
    act(() => void vi.advanceTimersByTime(200));
    const first = calls.resizes.length;
    expect(first).toBe(1);
    events.deliver("overlay-config:o1", config({ locked: false }));
    fireEvent.doubleClick(placement());
    fireEvent.mouseDown($(".overlay-window__resize-handle--se") as HTMLElement);
    expect(startResizeDragging).toHaveBeenCalledWith("SouthEast");
    // A press during the drag starts nothing more.
    fireEvent.mouseDown(placement());
    vi.spyOn(placement(), "getBoundingClientRect").mockReturnValue(new DOMRect(80, 100, 400, 137));
    events.deliver("overlay-config:o1", config({ locked: false, position: { preset: "top-left", x: 80, y: 100 } }));
    act(() => void vi.advanceTimersByTime(500));
    expect(calls.resizes).toHaveLength(first);
    await act(async () => finish());
    events.deliver("overlay-config:o1", config({ locked: false, position: { preset: "top-right", x: 80, y: 100 } }));
    act(() => void vi.advanceTimersByTime(200));
    expect(calls.resizes.length).toBe(first + 1);
    expect(calls.moveDrags).toBe(0);
  });

  it("takes the window to a corner preset the host picks and records where it went", async () => {
    const opened = { preset: "top-left", x: 0, y: 0 };
    const { events, calls } = mount({ overlayId: "o1", sessionId: "s1", type: "viewer-count", position: JSON.stringify(opened) });
    const deliverPosition = async (position: Record<string, unknown>) => {
      events.deliver("overlay-config:o1", config({ type: "viewer-count", position }));
      await act(async () => {});
    };
    await deliverPosition(opened);
    await deliverPosition({ preset: "top-right", x: 0, y: 0 });
    await deliverPosition({ preset: "top-right", x: 40, y: 40 });
    await deliverPosition({ preset: "custom", x: 300, y: 200 });
    await deliverPosition({ preset: "bottom-left", x: 0, y: 0 });
    expect(calls.cornerMoves).toEqual(["top-right", "bottom-left"]);
    expect(calls.reports).toEqual(["o1", "o1"]);
  });

  it("stays where it is when the screen's area is unknown", async () => {
    const { events, calls } = mount({ overlayId: "o1", sessionId: "s1" }, { moveToPresetCorner: async () => false });
    events.deliver("overlay-config:o1", config({ position: { preset: "top-right", x: 0, y: 0 } }));
    await act(async () => {});
    expect(calls.reports).toEqual([]);
  });

  it("sets Arabic captions right to left from the configured languages", async () => {
    const { events, view } = mount({ overlayId: "o1", sessionId: "s1", language: "ar" });
    await act(async () => {});
    events.deliver("overlay-config:o1", config({ language: "ar", rtlLanguages: ["ar-SA"] }));
    events.deliver("overlay-translation:o1", { resultId: "r1", translatedText: "مرحبا بكم", targetLanguage: "ar" });
    const line = view.container.querySelector(".caption-viewport__line") as HTMLElement;
    expect([line.dir, line.style.textAlign]).toEqual(["rtl", "right"]);
  });

  it("makes the page transparent while shown and restores it", () => {
    document.body.style.background = "red";
    const { view } = mount({});
    expect(document.body.style.background).toBe("transparent");
    view.unmount();
    expect(document.body.style.background).toBe("red");
    document.body.style.background = "";
  });
});

function handleCorners($: (selector: string) => HTMLElement | null) {
  const placement = $(".overlay-window__placement") as HTMLElement;
  return [...placement.querySelectorAll(".overlay-window__resize-handle")].map((handle) =>
    [...handle.classList].find((name) => name.startsWith("overlay-window__resize-handle--"))?.slice(-2),
  );
}
