import { describe, expect, it } from "vitest";

import { ManualTimers } from "../../test-helpers/manualTimers";
import { configKeeper, KEEP_DELAY_MS, keptConfigSearch, type AddressPort } from "./keptConfig";
import { initialPageState } from "./overlayPageState";

const opening = `?${new URLSearchParams({
  window: "overlay",
  overlayId: "o1",
  sessionId: "s1",
  language: "en",
  type: "translation",
  appearance: JSON.stringify({ fontSizePx: 20 }),
  position: JSON.stringify({ preset: "bottom-left", x: 80, y: 80 }),
})}`;

// The configuration the host's edits left: another language, size, place, unlocked, a viewer count.
const edited = {
  overlayId: "o1",
  sessionId: "s1",
  language: "fr",
  type: "translation",
  appearance: { fontSizePx: 44, maxLines: 2 },
  position: { preset: "top-right", x: 10, y: 12, verticalAnchor: "top" },
  locked: false,
  rtlLanguages: ["ar"],
  stats: { viewerCount: 7, joinUrl: "https://join.invalid/1", qrDataUrl: "data:image/png;base64,AAAA" },
};

class FakeAddress implements AddressPort {
  written: string[] = [];
  constructor(public current: string) {}
  search = () => this.current;
  replace = (search: string) => {
    this.written.push(search);
    this.current = search;
  };
}

describe("the configuration an overlay window's page keeps in its address", () => {
  it("brings a page loaded again back with the host's edits, over its opening settings", () => {
    const before = initialPageState(opening);
    expect(before).toMatchObject({ language: "en", locked: true, position: { preset: "bottom-left" } });

    const again = initialPageState(keptConfigSearch(opening, edited));
    expect(again).toMatchObject({
      overlayId: "o1",
      sessionId: "s1",
      language: "fr",
      locked: false,
      rtlLanguages: ["ar"],
      position: edited.position,
      stats: { viewerCount: 7, joinUrl: "https://join.invalid/1" },
    });
    expect(again.appearance).toMatchObject({ fontSizePx: 44, maxLines: 2 });
    expect(again.stats).not.toHaveProperty("qrDataUrl");
    // The opening parameters stay, for what the configuration leaves out.
    expect(new URLSearchParams(keptConfigSearch(opening, edited)).get("window")).toBe("overlay");
  });

  it("keeps the opening settings when what was kept is no configuration", () => {
    const damaged = `${opening}&config=%7Boops`;
    expect(initialPageState(damaged)).toEqual(initialPageState(opening));
    expect(initialPageState(keptConfigSearch(opening, { overlayId: "o1" }))).toEqual(initialPageState(opening));
  });

  it("writes the latest of the configurations given within its delay, once", () => {
    const timers = new ManualTimers();
    const address = new FakeAddress(opening);
    const keep = configKeeper(address, timers);
    keep({ ...edited, language: "de" });
    keep(edited);
    expect(address.written).toEqual([]);
    expect(timers.delays).toEqual([KEEP_DELAY_MS]);
    timers.fireAll();
    expect(address.written).toHaveLength(1);
    expect(initialPageState(address.current).language).toBe("fr");

    keep({ ...edited, locked: true });
    timers.fireAll();
    expect(address.written).toHaveLength(2);
    expect(initialPageState(address.current).locked).toBe(true);
  });

  it("survives a write the engine refuses, and writes at the next configuration", () => {
    const timers = new ManualTimers();
    const address = new FakeAddress(opening);
    let refuse = true;
    const keep = configKeeper(
      {
        search: address.search,
        replace: (search) => {
          if (refuse) throw new Error("SecurityError");
          address.replace(search);
        },
      },
      timers,
    );
    keep(edited);
    expect(() => timers.fireAll()).not.toThrow();
    refuse = false;
    keep(edited);
    timers.fireAll();
    expect(initialPageState(address.current).language).toBe("fr");
  });
});
