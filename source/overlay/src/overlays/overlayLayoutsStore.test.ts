import { describe, expect, it, vi } from "vitest";

import { buildOverlayConfig } from "./overlayModel";
import { OverlayLayoutsStore, type LayoutStorage, type OverlayLayout, type OverlayLayoutItem } from "./overlayLayoutsStore";

class MemoryLayouts implements LayoutStorage {
  writes: OverlayLayout[][] = [];
  constructor(public stored: unknown[] = []) {}
  load(): unknown[] {
    return this.stored;
  }
  persist(list: OverlayLayout[]): void {
    const copy = JSON.parse(JSON.stringify(list)) as OverlayLayout[];
    this.stored = copy;
    this.writes.push(copy);
  }
}

const appearance = { fontSizePx: 40 };
const position = { preset: "top-left", x: 1, y: 2, verticalAnchor: "top" };
const item = (fields: Record<string, unknown>) => ({ outputId: "o1", type: "translation", language: "de", appearance, position, ...fields });
const scope = { environment: "prod", region: "eu-west-1", userId: "u1" };

function makeStore(stored: unknown[] = [], teardownCount: (sessionId: string) => number = () => 0) {
  const api = new MemoryLayouts(stored);
  let ids = 0;
  const store = new OverlayLayoutsStore({ api, newId: () => `new-${++ids}`, teardownCount });
  return { store, api };
}

describe("OverlayLayoutsStore", () => {
  it("skips broken layouts and items, upgrades the rest and writes back only an upgrade", async () => {
    const { store, api } = makeStore([
      { id: "no-venue", items: [] },
      "text",
      { id: "L", venueId: "v", name: "Sunday", items: "none" },
      {
        id: "A",
        venueId: "v",
        name: "Main",
        extra: "kept",
        items: [
          item({ composition: { showCaptions: true, languages: ["de"] }, windowPosition: { x: 10 } }),
          item({ type: "banner" }),
          item({ outputId: "", type: "custom-text", composition: undefined, geometry: { width: 5000 } }),
          item({ appearance: undefined }),
        ],
      },
    ]);
    await store.hydrate();
    expect(store.hydrateError).toBe("malformed-layout");
    expect(store.layouts.map((layout) => layout.id)).toEqual(["A"]);
    const [layout] = store.layouts;
    expect((layout as unknown as { extra: string }).extra).toBe("kept");
    expect(layout.items.map((entry) => [entry.outputId, entry.type])).toEqual([
      ["o1", "translation"],
      ["new-1", "custom-text"],
    ]);
    expect(layout.items[0].windowPosition).toBeNull();
    expect(layout.items[1].composition).toMatchObject({ showCaptions: false, languages: [] });
    expect(layout.items[1].geometry).toEqual({ width: 3840, height: 360 });
    expect(layout.items[1].obsSize.preset).toBe("caption");
    expect(api.writes).toHaveLength(1);
    expect(api.writes[0][0].items[1].outputId).toBe("new-1");

    const clean = makeStore([{ id: "B", venueId: "v", name: "n", items: [item({ composition: {} })] }, { id: 3 }]);
    await clean.store.hydrate();
    expect(clean.store.hydrateError).toBe("malformed-layout");
    expect(clean.api.writes).toEqual([]);
  });

  it("keeps a stored window place that a window can take, with its size, and drops one on no screen", async () => {
    const places = [
      { x: 600, y: 400, width: 1256, height: 193 },
      { x: -1200, y: 40 },
      { x: 3e9, y: 3e9 },
      { x: 40, y: -1e12, width: 200, height: 100 },
      { x: 7, y: 8, width: "wide", height: 100 },
    ];
    const { store } = makeStore([{ id: "A", venueId: "v", name: "n", items: places.map((windowPosition, index) => item({ outputId: `o${index}`, windowPosition })) }]);
    await store.hydrate();
    expect(store.layouts[0].items.map((entry) => entry.windowPosition)).toEqual([
      { x: 600, y: 400, width: 1256, height: 193 },
      { x: -1200, y: 40 },
      null,
      null,
      { x: 7, y: 8 },
    ]);
  });

  it("filters by venue and scope; without a scope every layout of the venue shows", async () => {
    const layouts = [
      { id: "mine", venueId: "v", name: "a", scope, items: [] },
      { id: "other-user", venueId: "v", name: "b", scope: { ...scope, userId: "u2" }, items: [] },
      { id: "other-region", venueId: "v", name: "c", scope: { ...scope, region: "us-east-1" }, items: [] },
      { id: "other-env", venueId: "v", name: "c", scope: { ...scope, environment: "dev" }, items: [] },
      { id: "unscoped", venueId: "v", name: "d", items: [] },
      { id: "elsewhere", venueId: "w", name: "e", scope, items: [] },
    ];
    const { store } = makeStore(layouts);
    await store.hydrate();
    expect(store.list("v", scope).map((layout) => layout.id)).toEqual(["mine"]);
    expect(store.list("v").map((layout) => layout.id)).toEqual(["mine", "other-user", "other-region", "other-env", "unscoped"]);
  });

  it("saves a trimmed name and the overlays' items without reading past the stored list", async () => {
    const { store, api } = makeStore([{ id: "old", venueId: "v", name: "kept", items: [] }]);
    const overlay = buildOverlayConfig({ sessionId: "s", overlayId: "o", windowPosition: { x: 3, y: 4 }, locked: false, demo: true });
    const saved = await store.save({ name: "  Sunday  ", venueId: "v", scope, overlays: [overlay] });
    expect(saved.name).toBe("Sunday");
    expect(Object.keys(saved.items[0])).toEqual([
      "outputId",
      "type",
      "language",
      "appearance",
      "position",
      "composition",
      "geometry",
      "obsSize",
      "windowPosition",
    ]);
    expect(api.writes.at(-1)?.map((layout) => layout.id)).toEqual(["old", "new-1"]);
    await store.update("old", { name: " renamed ", overlays: [] });
    await store.remove("new-1");
    expect(api.writes.at(-1)).toEqual([{ id: "old", venueId: "v", name: "renamed", items: [] }]);
    await expect(store.update("nobody", { name: "x", overlays: [] })).resolves.toBeUndefined();
  });

  it.each([
    ["another account", { ...scope, userId: "u2" }, false],
    ["another region", { ...scope, region: "us-east-1" }, false],
    ["no scope of its own", null, false],
    ["the same account", scope, true],
  ])("update and remove with a scope leave a layout of %s alone unless it matches", async (_, own, changes) => {
    const stored = { id: "L", venueId: "v", name: "theirs", ...(own ? { scope: own } : {}), items: [item({ outputId: "a" })] };
    const { store, api } = makeStore([stored]);
    const overlay = buildOverlayConfig({ sessionId: "s", overlayId: "mine" });
    const updated = await store.update("L", { name: "mine", overlays: [overlay] }, scope);
    expect(updated === undefined).toBe(!changes);
    expect(store.layouts[0].name).toBe(changes ? "mine" : "theirs");
    await store.remove("L", scope);
    expect(store.layouts.map((layout) => layout.id)).toEqual(changes ? [] : ["L"]);
    expect(api.stored.map((layout) => (layout as OverlayLayout).id)).toEqual(changes ? [] : ["L"]);
  });

  it("apply reads the stored list first and stops at a failing item", async () => {
    const { store } = makeStore([
      { id: "L", venueId: "v", name: "n", scope, items: [item({ outputId: "a" }), item({ outputId: "b" }), item({ outputId: "c" })] },
    ]);
    const added: string[] = [];
    const addItem = vi.fn(async (entry: OverlayLayoutItem) => {
      if (entry.outputId === "b") throw new Error("window refused");
      added.push(entry.outputId);
    });
    await expect(store.apply("L", "s", addItem)).rejects.toThrow("window refused");
    expect(added).toEqual(["a"]);
    expect(addItem).toHaveBeenCalledTimes(2);
    await store.apply("L", "s", addItem, { ...scope, userId: "someone else" });
    expect(addItem).toHaveBeenCalledTimes(2);
  });

  it("apply stops before its next item once the session was torn down", async () => {
    let teardowns = 0;
    const { store } = makeStore(
      [{ id: "L", venueId: "v", name: "n", items: [item({ outputId: "a" }), item({ outputId: "b" })] }],
      () => teardowns,
    );
    const added: string[] = [];
    await store.apply("L", "s", async (entry) => {
      added.push(entry.outputId);
      teardowns += 1;
    });
    expect(added).toEqual(["a"]);
  });
});
