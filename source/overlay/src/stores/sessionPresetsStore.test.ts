import { describe, expect, it } from "vitest";

import { memoryStorage } from "../test-helpers/fakeSessionDeps";
import { defaultSessionDraft } from "./sessionDraft";
import { PRESETS_STORAGE_KEY, readLastSessionDraft, saveLastSessionDraft, SessionPresetsStore } from "./sessionPresetsStore";

const draft = {
  ...defaultSessionDraft({ wifiNetworkName: "Guest", wifiPassword: "s3cret", email: "a@b.test" }),
  sessionName: "Youth night",
  expectedStartAt: "2026-08-23T18:00",
  expectedEndAt: "2026-08-23T20:00",
};

describe("sessionPresetsStore", () => {
  it("keeps presets per venue without Wi-Fi credentials or expected times, in storage too", () => {
    const storage = memoryStorage();
    let id = 0;
    const store = new SessionPresetsStore(storage, () => `p${++id}`);
    store.save({ name: "  Youth  ", venueId: "v1", draft });
    store.save({ name: "Other", venueId: "v2", draft });
    store.update("p1", { draft: { ...draft, wifiPassword: "again" } });
    const stored = storage.getItem(PRESETS_STORAGE_KEY) ?? "";
    expect(stored).not.toContain("s3cret");
    expect(stored).not.toContain("again");
    expect(store.list("v1").map((preset) => [preset.name, preset.draft.wifiNetworkName, preset.draft.wifiPassword, preset.draft.expectedStartAt]))
      .toEqual([["Youth", "", "", ""]]);
    expect(new SessionPresetsStore(storage).list("v2").map((preset) => preset.name)).toEqual(["Other"]);
    store.remove("p1");
    expect(new SessionPresetsStore(storage).list("v1")).toEqual([]);
  });

  it.each([
    ["unreadable text", "{not json"],
    ["an object", JSON.stringify({ id: "p1" })],
    ["null", "null"],
  ])("reads %s as no presets", (_case, text) => {
    const storage = memoryStorage();
    storage.setItem(PRESETS_STORAGE_KEY, text);
    expect(new SessionPresetsStore(storage).presets).toEqual([]);
    expect(storage.getItem(PRESETS_STORAGE_KEY)).toBe(text);
  });

  it("drops elements that are not presets", () => {
    const storage = memoryStorage();
    const good = { id: "p1", name: "Good", venueId: "v1", draft };
    storage.setItem(PRESETS_STORAGE_KEY, JSON.stringify([null, 3, "x", { id: "p2", name: "No draft", venueId: "v1" }, good]));
    expect(new SessionPresetsStore(storage).list("v1").map((preset) => preset.id)).toEqual(["p1"]);
  });
});

describe("last session draft", () => {
  it("is stored per venue without the Wi-Fi fields, expected times kept", () => {
    const storage = memoryStorage();
    saveLastSessionDraft("v1", draft, storage);
    expect(storage.getItem("merovia.lastSessionDraft.v1")).not.toContain("s3cret");
    expect(readLastSessionDraft("v1", storage)).toMatchObject({ sessionName: "Youth night", wifiNetworkName: "", wifiPassword: "", expectedStartAt: "2026-08-23T18:00" });
    expect(readLastSessionDraft("v2", storage)).toBeNull();
  });

  it.each(["{broken", "[1,2]", "\"text\"", "7", "null"])("reads %s as absent", (text) => {
    const storage = memoryStorage();
    storage.setItem("merovia.lastSessionDraft.v1", text);
    expect(readLastSessionDraft("v1", storage)).toBeNull();
  });
});
