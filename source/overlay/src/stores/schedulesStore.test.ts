import { describe, expect, it } from "vitest";

import { recordingLogger } from "../test-helpers/recordingLogger";
import { SCHEDULES_STORAGE_KEY, SchedulesStore, type TextStorage } from "./schedulesStore";
import { DEADLINES_STORAGE_KEY, SessionDeadlinesStore } from "./sessionDeadlinesStore";
import { SESSION_NAME_MAX_UNITS } from "./sessionDraft";

function mapStorage(initial: Record<string, string> = {}): TextStorage & { values: Map<string, string> } {
  const values = new Map(Object.entries(initial));
  return { values, getItem: (key) => values.get(key) ?? null, setItem: (key, value) => void values.set(key, value) };
}

const zone = () => "America/New_York";
const scope = { environment: "test", region: "us-east-1", userId: "host" };
const monday9 = Date.UTC(2026, 5, 1, 13, 0);

describe("SchedulesStore", () => {
  it("blanks Wi-Fi passwords when it loads and rewrites the storage without them", () => {
    const stored = [{ id: "a", ...scope, draft: { wifiPassword: "secret", wifiNetworkName: "Hall" } }, { id: "b", ...scope }];
    const storage = mapStorage({ [SCHEDULES_STORAGE_KEY]: JSON.stringify(stored) });
    const store = new SchedulesStore({ storage, logger: recordingLogger(), currentZone: zone });
    expect(store.records.map((record) => record.draft)).toEqual([{ wifiPassword: "", wifiNetworkName: "Hall" }, undefined]);
    expect(storage.values.get(SCHEDULES_STORAGE_KEY)).not.toContain("secret");
  });

  it("blanks on write and moves a stored-again record to the end", () => {
    const storage = mapStorage();
    const store = new SchedulesStore({ storage, logger: recordingLogger(), currentZone: zone });
    store.upsert({ id: "a", ...scope, draft: { wifiPassword: "secret" } });
    store.upsert({ id: "b", ...scope });
    store.upsert({ id: "a", ...scope, name: "again" });
    expect(store.records.map((record) => record.id)).toEqual(["b", "a"]);
    expect(storage.values.get(SCHEDULES_STORAGE_KEY)).not.toContain("secret");
  });

  it("skips stored elements that are not records with a text id, and leaves unparsable text alone", () => {
    const logger = recordingLogger();
    const storage = mapStorage({ [SCHEDULES_STORAGE_KEY]: JSON.stringify([null, 3, { id: 7 }, { id: "ok", ...scope }]) });
    const store = new SchedulesStore({ storage, logger, currentZone: zone });
    expect(store.records.map((record) => record.id)).toEqual(["ok"]);
    expect(logger.lines().filter((line) => line.startsWith("warn "))).toHaveLength(3);

    const broken = mapStorage({ [SCHEDULES_STORAGE_KEY]: "{not json" });
    expect(new SchedulesStore({ storage: broken, logger, currentZone: zone }).records).toEqual([]);
    expect(broken.values.get(SCHEDULES_STORAGE_KEY)).toBe("{not json");
  });

  it("keeps the last 20 runs and marks the occurrence's local date", () => {
    const store = new SchedulesStore({ storage: mapStorage(), logger: recordingLogger(), currentZone: zone });
    store.upsert({ id: "a", ...scope, weekday: "MON", hour: 9, minute: 0, timeZone: "America/New_York" });
    for (let run = 1; run <= 21; run += 1) store.recordRun("a", { firedAt: run, outcome: "started" });
    expect(store.get("a")?.runHistory?.map((run) => run.firedAt)).toEqual(Array.from({ length: 20 }, (_, index) => index + 2));
    store.markFired("a", monday9 + 60_000);
    expect(store.get("a")?.lastFiredLocalDate).toBe("2026-06-01");
    expect(store.dueNow("test", "us-east-1", "host", monday9 + 120_000)).toEqual([]);
    expect(store.list("test", "us-east-1", "other")).toEqual([]);
  });
});

describe("SessionDeadlinesStore", () => {
  const deadline = { sessionId: "ses", sessionName: "Evening", ...scope, endsAt: monday9 };

  it("skips deadlines it cannot read and drops counters that are not safe integers", () => {
    const logger = recordingLogger();
    const stored = [null, { sessionId: "x" }, { ...deadline, endsAt: "soon" }, { ...deadline, closeAttempts: 1.5, nextCloseAttemptAt: "x" }];
    const store = new SessionDeadlinesStore({ storage: mapStorage({ [DEADLINES_STORAGE_KEY]: JSON.stringify(stored) }), logger });
    expect(store.deadlines).toEqual([deadline]);
    expect(logger.lines().filter((line) => line.startsWith("warn "))).toHaveLength(3);
  });

  it("extends by whole minutes from 1 to 240 only, clearing the back-off and the open warning", () => {
    const storage = mapStorage();
    const store = new SessionDeadlinesStore({ storage, logger: recordingLogger() });
    store.track({ ...deadline, closeAttempts: 2, nextCloseAttemptAt: monday9 + 1 });
    store.openWarning("ses");
    for (const minutes of [0, 241, 1.5, Number.NaN]) expect(store.extend("ses", minutes)).toBe(false);
    expect(store.get("ses")?.endsAt).toBe(monday9);
    expect(store.extend("ses", 15)).toBe(true);
    expect(store.get("ses")).toEqual({ ...deadline, endsAt: monday9 + 900_000 });
    expect(store.warning).toBeNull();
    expect(JSON.parse(storage.values.get(DEADLINES_STORAGE_KEY)!)).toEqual([{ ...deadline, endsAt: monday9 + 900_000 }]);
    expect(store.extend("other", 15)).toBe(false);
  });

  it("cuts a tracked session's name as a stored one is, in memory and in storage", () => {
    const storage = mapStorage();
    const store = new SessionDeadlinesStore({ storage, logger: recordingLogger() });
    const long = "Longname".repeat(12_500);
    store.track({ ...deadline, sessionName: long });
    const cut = long.slice(0, SESSION_NAME_MAX_UNITS);
    expect(store.get("ses")?.sessionName).toBe(cut);
    expect(JSON.parse(storage.values.get(DEADLINES_STORAGE_KEY)!)[0].sessionName).toBe(cut);
    expect(new SessionDeadlinesStore({ storage, logger: recordingLogger() }).get("ses")).toEqual(store.get("ses"));
  });

  it("backs off failed closes 30, 60, 120 s … up to 600 s", () => {
    const store = new SessionDeadlinesStore({ storage: mapStorage(), logger: recordingLogger() });
    store.track(deadline);
    const waits = [];
    for (let attempt = 0; attempt < 7; attempt += 1) {
      store.recordCloseFailure("ses", 0);
      waits.push(store.get("ses")!.nextCloseAttemptAt);
    }
    expect(waits).toEqual([30_000, 60_000, 120_000, 240_000, 480_000, 600_000, 600_000]);
  });

  it("replaces a session's deadline in any scope and forgets it with its warning", () => {
    const store = new SessionDeadlinesStore({ storage: mapStorage(), logger: recordingLogger() });
    store.track(deadline);
    store.track({ ...deadline, userId: "other", endsAt: 5 });
    expect(store.deadlines).toEqual([{ ...deadline, userId: "other", endsAt: 5 }]);
    store.openWarning("ses");
    expect(store.warning?.endsAt).toBe(5);
    store.dismissWarning("ses");
    expect(store.get("ses")?.warningDismissedFor).toBe(5);
    store.openWarning("ses");
    store.forget("ses");
    expect([store.deadlines, store.warning]).toEqual([[], null]);
  });
});
