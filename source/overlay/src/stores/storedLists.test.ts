// Damaged local storage: every stored list leaves out the records whose fields the screens could not
// read, with one warning naming the key and the record, and loads the rest.
import { describe, expect, it } from "vitest";

import { LAYOUTS_STORAGE_KEY, OverlayLayoutsStore } from "../overlays/overlayLayoutsStore";
import { SAVED_NAME_MAX_UNITS } from "../services/storedFields";
import { memoryStorage } from "../test-helpers/fakeSessionDeps";
import { recordingLogger, type RecordingLogger } from "../test-helpers/recordingLogger";
import { SCHEDULES_STORAGE_KEY, SchedulesStore } from "./schedulesStore";
import { DEADLINES_STORAGE_KEY, SessionDeadlinesStore } from "./sessionDeadlinesStore";
import { SESSION_NAME_MAX_UNITS } from "./sessionDraft";
import { PRESETS_STORAGE_KEY, readLastSessionDraft, SessionPresetsStore } from "./sessionPresetsStore";

const scope = { environment: "prod", region: "us-east-1", userId: "host" };
const draft = { sessionName: "Sunday", inputLanguage: "en", customContext: { general: [{ key: "speaker", value: "Ana" }], terms: ["Psalm"] } };

type Loaded = { ids: string[]; names: string[] };
interface StoredKey {
  key: string;
  idField: string;
  nameField: string;
  good: (id: string) => Record<string, unknown>;
  load: (stored: unknown[], logger: RecordingLogger) => Promise<Loaded>;
}

const storageWith = (key: string, stored: unknown[]) => {
  const storage = memoryStorage();
  storage.setItem(key, JSON.stringify(stored));
  return storage;
};

const KEYS: Record<string, StoredKey> = {
  schedules: {
    key: SCHEDULES_STORAGE_KEY,
    idField: "id",
    nameField: "name",
    good: (id) => ({
      id,
      ...scope,
      name: `Schedule ${id}`,
      nameTemplate: "{day}",
      venueId: "v1",
      weekday: "SUN",
      hour: 10,
      minute: 0,
      timeZone: "Europe/Berlin",
      draft,
      enabled: true,
      autoStart: false,
      runHistory: [{ firedAt: 1_700_000_000_000, outcome: "started", reason: "ok", sessionId: "s1" }],
    }),
    load: async (stored, logger) => {
      const store = new SchedulesStore({ storage: storageWith(SCHEDULES_STORAGE_KEY, stored), logger, currentZone: () => "UTC" });
      return { ids: store.records.map((record) => record.id), names: store.records.map((record) => record.name ?? "") };
    },
  },
  presets: {
    key: PRESETS_STORAGE_KEY,
    idField: "id",
    nameField: "name",
    good: (id) => ({ id, name: `Preset ${id}`, venueId: "v1", draft }),
    load: async (stored, logger) => {
      const store = new SessionPresetsStore(storageWith(PRESETS_STORAGE_KEY, stored), () => "new", logger);
      return { ids: store.presets.map((preset) => preset.id), names: store.presets.map((preset) => preset.name) };
    },
  },
  layouts: {
    key: LAYOUTS_STORAGE_KEY,
    idField: "id",
    nameField: "name",
    good: (id) => ({ id, name: `Layout ${id}`, venueId: "v1", scope, items: [] }),
    load: async (stored, logger) => {
      const store = new OverlayLayoutsStore({ api: { load: () => stored, persist: () => {} }, newId: () => "new", teardownCount: () => 0, logger });
      await store.hydrate();
      return { ids: store.layouts.map((layout) => layout.id), names: store.layouts.map((layout) => layout.name) };
    },
  },
  deadlines: {
    key: DEADLINES_STORAGE_KEY,
    idField: "sessionId",
    nameField: "sessionName",
    good: (id) => ({ sessionId: id, sessionName: `Session ${id}`, ...scope, endsAt: 1_700_000_000_000, startsAt: 1_699_990_000_000, scheduleId: "a" }),
    load: async (stored, logger) => {
      const store = new SessionDeadlinesStore({ storage: storageWith(DEADLINES_STORAGE_KEY, stored), logger });
      return { ids: store.deadlines.map((deadline) => deadline.sessionId), names: store.deadlines.map((deadline) => deadline.sessionName) };
    },
  },
};

const warnings = (logger: RecordingLogger) => logger.lines().filter((line) => line.startsWith("warn "));

// A damaged copy of each draft field the forms read.
const BAD_DRAFTS: Array<[string, unknown]> = [
  ["not an object", "Sunday"],
  ["a list", [draft]],
  ["sessionName a number", { sessionName: 5 }],
  ["sendStats as text", { sendStats: "true" }],
  ["contextMode unknown", { contextMode: "mystery" }],
  ["endpointDelayMs as text", { endpointDelayMs: "2000" }],
  ["customContext a string", { contextMode: "custom", customContext: "general" }],
  ["customContext.general a string", { contextMode: "custom", customContext: { general: "speaker: Ana" } }],
  ["customContext.general entry without value", { customContext: { general: [{ key: "speaker" }] } }],
  ["customContext.terms of numbers", { customContext: { terms: [1, 2] } }],
  ["customContext.translationTerms an object", { customContext: { translationTerms: { source: "a", target: "b" } } }],
  ["customContext.text a list", { customContext: { text: ["a"] } }],
  ["sessionContextTemplateId a number", { sessionContextTemplateId: 7 }],
];

const CASES: Array<[string, string, Record<string, unknown>]> = [
  ...(
    [
      ["name an object", { name: { text: "x" } }],
      ["name null", { name: null }],
      ["nameTemplate a number", { nameTemplate: 5 }],
      ["venueId a number", { venueId: 1 }],
      ["weekday a list", { weekday: ["SUN"] }],
      ["hour as text", { hour: "10" }],
      ["minute null", { minute: null }],
      ["endHour as text", { endHour: "11" }],
      ["timeZone an object", { timeZone: {} }],
      ["enabled as text", { enabled: "yes" }],
      ["autoStart a number", { autoStart: 1 }],
      ["overlayLayoutId an object", { overlayLayoutId: {} }],
      ["userId a number", { userId: 1 }],
      ["runHistory not a list", { runHistory: { firedAt: 1 } }],
      ["a run's firedAt as text", { runHistory: [{ firedAt: "2026-06-01T10:00", outcome: "started" }] }],
      ["a run's firedAt in nanoseconds, beyond a date's range", { runHistory: [{ firedAt: 1e16, outcome: "started" }] }],
      ["a run's firedAt before a date's range", { runHistory: [{ firedAt: -8.64e15 - 1, outcome: "started" }] }],
      ["a run's firedAt a fraction", { runHistory: [{ firedAt: 1.5, outcome: "started" }] }],
      ["a run's outcome unknown", { runHistory: [{ firedAt: 1, outcome: "won" }] }],
      ["a run's reason an object", { runHistory: [{ firedAt: 1, outcome: "error", reason: { message: "x" } }] }],
      ...BAD_DRAFTS.map(([label, value]): [string, Record<string, unknown>] => [`draft ${label}`, { draft: value }]),
    ] as Array<[string, Record<string, unknown>]>
  ).map(([label, patch]): [string, string, Record<string, unknown>] => ["schedules", label, patch]),
  ...(
    [
      ["name an object", { name: { text: "x" } }],
      ["venueId a number", { venueId: 2 }],
      ...BAD_DRAFTS.map(([label, value]): [string, Record<string, unknown>] => [`draft ${label}`, { draft: value }]),
      ["draft absent", { draft: undefined }],
    ] as Array<[string, Record<string, unknown>]>
  ).map(([label, patch]): [string, string, Record<string, unknown>] => ["presets", label, patch]),
  ...(
    [
      ["name an object", { name: { text: "x" } }],
      ["name a number", { name: 42 }],
      ["name absent", { name: undefined }],
      ["venueId a number", { venueId: 3 }],
      ["scope a string", { scope: "prod" }],
      ["scope.userId a number", { scope: { ...scope, userId: 9 } }],
      ["items not a list", { items: {} }],
    ] as Array<[string, Record<string, unknown>]>
  ).map(([label, patch]): [string, string, Record<string, unknown>] => ["layouts", label, patch]),
  ...(
    [
      ["sessionName an object", { sessionName: {} }],
      ["endsAt as text", { endsAt: "soon" }],
      ["startsAt as text", { startsAt: "10:00" }],
      ["startsAt a fraction", { startsAt: 1.5 }],
      ["scheduleId a number", { scheduleId: 4 }],
      ["warningDismissedFor as text", { warningDismissedFor: "x" }],
      ["endsAt beyond a date's range", { endsAt: 9e15 }],
      ["startsAt before a date's range", { startsAt: -9e15 }],
      ["warningDismissedFor beyond a date's range", { warningDismissedFor: 8.64e15 + 1 }],
    ] as Array<[string, Record<string, unknown>]>
  ).map(([label, patch]): [string, string, Record<string, unknown>] => ["deadlines", label, patch]),
];

describe("stored lists", () => {
  it.each(CASES)("%s: a record with %s is left out with one warning, the others load", async (keyName, _label, patch) => {
    const kind = KEYS[keyName];
    const logger = recordingLogger();
    const bad = JSON.parse(JSON.stringify({ ...kind.good("bad"), ...patch }));
    const loaded = await kind.load([kind.good("first"), bad, kind.good("last")], logger);
    expect(loaded.ids).toEqual(["first", "last"]);
    expect(warnings(logger)).toHaveLength(1);
    expect(warnings(logger)[0]).toContain(`key=${kind.key} id=bad`);
  });

  it.each([
    ["schedules", { runHistory: [{ firedAt: 8.64e15, outcome: "started" }, { firedAt: -8.64e15, outcome: "skipped" }] }],
    ["deadlines", { endsAt: 8.64e15, startsAt: -8.64e15, warningDismissedFor: 8.64e15 }],
  ])("%s: instants at the ends of a date's range load", async (keyName, patch) => {
    const kind = KEYS[keyName];
    const logger = recordingLogger();
    const loaded = await kind.load([{ ...kind.good("edge"), ...patch }], logger);
    expect(loaded.ids).toEqual(["edge"]);
    expect(warnings(logger)).toEqual([]);
  });

  it.each(Object.keys(KEYS))("%s: a record that is not an object is named by its index", async (keyName) => {
    const kind = KEYS[keyName];
    const logger = recordingLogger();
    const loaded = await kind.load([kind.good("first"), "text", 7], logger);
    expect(loaded.ids).toEqual(["first"]);
    expect(warnings(logger).map((line) => line.replace(/.*\(/, "("))).toEqual([`(key=${kind.key} index=1)`, `(key=${kind.key} index=2)`]);
  });

  it.each(Object.keys(KEYS))("%s: 20,000 records load, and names of 1 MB are cut to the form's limit", async (keyName) => {
    const kind = KEYS[keyName];
    const limit = keyName === "deadlines" ? SESSION_NAME_MAX_UNITS : SAVED_NAME_MAX_UNITS;
    const logger = recordingLogger();
    const huge = "\u05d0x".repeat(512 * 1024);
    const stored = Array.from({ length: 20_000 }, (_, index) => kind.good(`r${index}`));
    stored[7] = { ...stored[7], [kind.nameField]: huge };
    stored[19_999] = { ...stored[19_999], [kind.nameField]: { text: huge } };
    const loaded = await kind.load(stored, logger);
    expect(loaded.ids).toHaveLength(19_999);
    expect(loaded.names[7]).toBe(huge.slice(0, limit));
    expect(loaded.names[8]).toBe(kind.good("r8")[kind.nameField]);
    expect(warnings(logger)).toHaveLength(1);
  });

  it("schedules: the template and the draft's session name are cut as well", async () => {
    const long = "y".repeat(1_000_000);
    const store = new SchedulesStore({
      storage: storageWith(SCHEDULES_STORAGE_KEY, [{ ...KEYS.schedules.good("a"), nameTemplate: long, draft: { ...draft, sessionName: long } }]),
      logger: recordingLogger(),
      currentZone: () => "UTC",
    });
    const [record] = store.records;
    expect([record.nameTemplate?.length, (record.draft as { sessionName: string }).sessionName.length]).toEqual([SAVED_NAME_MAX_UNITS, SESSION_NAME_MAX_UNITS]);
  });
});

describe("the last session draft", () => {
  const read = (value: unknown) => {
    const storage = memoryStorage();
    storage.setItem("merovia.lastSessionDraft.v1", JSON.stringify(value));
    const logger = recordingLogger();
    return { draft: readLastSessionDraft("v1", storage, logger), warnings: warnings(logger) };
  };

  it.each(BAD_DRAFTS)("with %s is not used, with one warning", (_label, value) => {
    const { draft: last, warnings: lines } = read(value);
    expect(last).toBeNull();
    expect(lines).toHaveLength(1);
    expect(lines[0]).toContain("key=merovia.lastSessionDraft.v1 id=v1");
  });

  it("is read with its name cut to the form's limit", () => {
    const { draft: last, warnings: lines } = read({ ...draft, sessionName: "z".repeat(1_000_000) });
    expect(last?.sessionName).toBe("z".repeat(SESSION_NAME_MAX_UNITS));
    expect(last?.customContext).toEqual(draft.customContext);
    expect(lines).toEqual([]);
  });
});
