import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { observable } from "mobx";
import { afterEach, describe, expect, it, vi } from "vitest";

import { deferred } from "../../test-helpers/deferred";
import { recordingLogger } from "../../test-helpers/recordingLogger";
import { englishCatalogue, renderTranslated } from "../../test-helpers/renderTranslated";
import { mondaySchedule, SCHEDULE_SCOPE as scope } from "../../test-helpers/scheduleRecords";
import type { ScheduleRecord } from "../../schedules/scheduleRules";
import { defaultSessionDraft } from "../../stores/sessionDraft";
import { SchedulesStore } from "../../stores/schedulesStore";
import { SessionDeadlinesStore } from "../../stores/sessionDeadlinesStore";
import { scheduleCheck } from "./scheduleRunners";
import { scheduleFromEditor, SchedulesView, type SchedulesHost, type SchedulesPort, type ScheduleEditor } from "./SchedulesView";

afterEach(cleanup);

const editor = (fields: Partial<ScheduleEditor> = {}): ScheduleEditor => ({
  nameTemplate: "{day} {date}",
  weekday: "SUN",
  time: "10:00",
  endTime: "",
  venueId: "v1",
  overlayLayoutId: "",
  autoStart: true,
  draft: defaultSessionDraft(),
  ...fields,
});

describe("scheduleFromEditor", () => {
  it("names a blank template \"Scheduled session\" and stores no end without an end time", () => {
    const record = scheduleFromEditor(editor({ nameTemplate: "   " }), scope, "id-1", "Europe/Berlin")!;
    expect(record).toMatchObject({ id: "id-1", name: "Scheduled session", nameTemplate: "   ", hour: 10, minute: 0, timeZone: "Europe/Berlin", enabled: true });
    expect("endHour" in record || "endMinute" in record || "overlayLayoutId" in record).toBe(false);
    expect(scheduleFromEditor(editor({ endTime: "01:30", overlayLayoutId: "lay" }), scope, "id-2", "UTC")).toMatchObject({
      endHour: 1,
      endMinute: 30,
      overlayLayoutId: "lay",
    });
  });

  it.each([
    ["no user", editor(), { ...scope, userId: "" }],
    ["no venue", editor({ venueId: "" }), scope],
    ["no time", editor({ time: "" }), scope],
    ["half a time", editor({ time: "10:" }), scope],
  ])("saves nothing with %s", (_, given, givenScope) => {
    expect(scheduleFromEditor(given, givenScope, "id", "UTC")).toBeNull();
  });
});

function viewHost(createSession: SchedulesHost["createSession"], venue: { email?: string } = {}): SchedulesHost {
  return observable({
    venues: [{ venueId: "v1", venueName: "Grace", ...venue }],
    selectedVenue: null,
    transcribeLanguages: [{ code: "en", name: "English" }],
    hostedSessions: [],
    error: "",
    venueContextTemplates: [],
    defaultContextTemplates: [],
    contextProcessing: false,
    processContextDocument: () => Promise.resolve(null),
    fetchContextTemplates: () => Promise.resolve(),
    fetchTranscribeLanguages: () => Promise.resolve(),
    createSession,
  });
}

function storedSchedule(store: SchedulesStore, fields: Partial<ScheduleRecord> = {}) {
  store.upsert(mondaySchedule("s1", { name: "Morning", nameTemplate: "Morning", ...fields }));
}

// The store's operations as a port of the view.
const portOf = (store: SchedulesStore) => ({
  list: (environment: string, region: string, userId: string) => store.list(environment, region, userId),
  get: (id: string) => store.get(id),
  upsert: (record: ScheduleRecord) => store.upsert(record),
  remove: (id: string) => store.remove(id),
  recordRun: (id: string, run: Parameters<SchedulesStore["recordRun"]>[1]) => store.recordRun(id, run),
});

async function renderView(host: SchedulesHost, store: SchedulesPort, extra: Partial<Parameters<typeof SchedulesView>[0]> = {}) {
  return renderTranslated(
    <SchedulesView
      host={host}
      schedules={store}
      layouts={{ hydrate: () => Promise.resolve(), list: () => [] }}
      {...scope}
      enumerateDevices={() => Promise.resolve([{ deviceId: "mic", kind: "audioinput", label: "Mic", groupId: "" }])}
      {...extra}
    />,
  );
}

describe("SchedulesView", () => {
  const newStore = () => new SchedulesStore({ storage: null, logger: recordingLogger(), currentZone: () => "UTC" });

  it("runs a schedule by hand once while its run is in flight, records it and opens the session", async () => {
    const created = deferred<{ sessionId: string; sessionName: string } | null>();
    const createSession = vi.fn(() => created.promise);
    const store = newStore();
    storedSchedule(store);
    const onCreated = vi.fn();
    await renderView(viewHost(createSession), store, { onCreated });
    const runNow = screen.getByRole<HTMLButtonElement>("button", { name: "Create session now" });
    fireEvent.click(runNow);
    await waitFor(() => expect(runNow.disabled).toBe(true));
    fireEvent.click(runNow);
    await act(async () => created.resolve({ sessionId: "ses-1", sessionName: "Morning" }));
    await waitFor(() => expect(onCreated).toHaveBeenCalledWith({ sessionId: "ses-1", sessionName: "Morning", venueId: "v1" }));
    expect(createSession).toHaveBeenCalledTimes(1);
    expect(store.get("s1")?.runHistory?.map((run) => [run.outcome, run.sessionId])).toEqual([["started", "ses-1"]]);
  });

  it("records a created session without opening it when auto start is off", async () => {
    const store = newStore();
    storedSchedule(store, { autoStart: false });
    const onCreated = vi.fn();
    await renderView(viewHost(() => Promise.resolve({ sessionId: "ses-2", sessionName: "Morning" })), store, { onCreated });
    fireEvent.click(screen.getByRole("button", { name: "Create session now" }));
    await waitFor(() => expect(store.get("s1")?.runHistory).toHaveLength(1));
    fireEvent.click(screen.getByRole("button", { name: /Morning/ }));
    expect(screen.getByTestId("schedule-history-s1").textContent).toContain("Created");
    expect(onCreated).not.toHaveBeenCalled();
  });

  it("shows why a run was skipped and records it", async () => {
    const store = newStore();
    storedSchedule(store);
    await renderView(viewHost(() => Promise.resolve(null)), store, { hostsAnotherSession: () => true });
    fireEvent.click(screen.getByRole("button", { name: "Create session now" }));
    expect((await screen.findByRole("alert")).textContent).toBe("This computer is already running another session");
    expect(store.get("s1")?.runHistory?.[0]).toMatchObject({ outcome: "skipped", reason: "This computer is already running another session" });
  });

  it("saves a schedule from the editor and lists it", async () => {
    const store = newStore();
    await renderView(viewHost(() => Promise.resolve(null), { email: "host@demo.test" }), store, { newId: () => "new-1", currentZone: () => "Asia/Tokyo" });
    expect(screen.getByText("No local schedules yet.")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Source language"), { target: { value: "en" } });
    fireEvent.submit(screen.getByRole("button", { name: "Save schedule" }).closest("form")!);
    expect(store.records).toMatchObject([{ id: "new-1", name: "{day} {date}", weekday: "SUN", hour: 10, minute: 0, timeZone: "Asia/Tokyo", venueId: "v1" }]);
    expect(screen.getByRole("button", { name: /\{day\} \{date\}/ })).toBeTruthy();
  });

  it("saves nothing that its run would refuse, and says why beside Save schedule", async () => {
    const store = newStore();
    await renderView(viewHost(() => Promise.resolve(null)), store);
    const save = screen.getByRole("button", { name: "Save schedule" });
    const reason = () => save.closest("[role=toolbar]")?.querySelector("[role=alert]")?.textContent;
    fireEvent.click(save);
    expect(reason()).toBe("Choose a source language");
    fireEvent.change(screen.getByLabelText("Source language"), { target: { value: "en" } });
    fireEvent.click(save);
    expect(reason()).toBe("Email is required");
    expect(store.records).toEqual([]);
    fireEvent.click(screen.getByRole("checkbox", { name: /Send stats email/ }));
    fireEvent.click(save);
    expect(reason()).toBeUndefined();
    expect(store.records).toHaveLength(1);
  });

  it.each([
    ["a template of blanks, which runs as \"Scheduled session\"", "   ", "Choose a source language"],
    ["a name that fits on a Monday but not on a Wednesday", `${"x".repeat(111)} {day}`, "Session name must be 120 characters or fewer"],
  ])("checks %s by the name's longest expansion at Save", async (_, template, reason) => {
    const store = newStore();
    // A Monday: its name is shorter than the longest day's.
    await renderView(viewHost(() => Promise.resolve(null)), store, { now: () => Date.UTC(2026, 5, 1, 9, 0) });
    fireEvent.change(document.querySelector(".template-text-input-field")!, { target: { value: template } });
    const save = screen.getByRole("button", { name: "Save schedule" });
    fireEvent.click(save);
    expect(save.closest("[role=toolbar]")?.querySelector("[role=alert]")?.textContent).toBe(reason);
    expect(store.records).toEqual([]);
  });

  // Monday 2026-06-01 in UTC: the schedule's occurrence is at 09:00.
  const at = (hour: number, minute: number) => Date.UTC(2026, 5, 1, hour, minute);
  it.each([
    ["by hand first, shortly before the occurrence, then by alarm", ["hand", "alarm"]],
    ["by alarm first, then by hand", ["alarm", "hand"]],
  ])("runs of one occurrence create one session, %s", async (_, order) => {
    const store = newStore();
    storedSchedule(store, { autoStart: false });
    const createSession = vi.fn((input: { sessionName: string }) => Promise.resolve({ sessionId: `ses-${createSession.mock.calls.length}`, sessionName: input.sessionName }));
    const host = Object.assign(viewHost(createSession), { hostedSessions: [] as Array<{ sessionId: string }>, endSession: () => Promise.resolve(null) });
    const clock = { at: 0 };
    const messages: string[] = [];
    await renderView(host, store, { now: () => clock.at, currentZone: () => "UTC" });
    const check = scheduleCheck({
      scope,
      schedules: store,
      deadlines: new SessionDeadlinesStore({ storage: null, logger: recordingLogger() }),
      host,
      hasLocalSession: () => false,
      ownedController: () => null,
      connectionId: () => "conn-1",
      openSession: () => {},
      messages: { push: (message) => messages.push(message) },
      t: (await englishCatalogue()).t,
      logger: recordingLogger(),
      enumerateDevices: () => Promise.resolve([{ deviceId: "mic", kind: "audioinput", label: "Mic", groupId: "" }]),
      currentZone: () => "UTC",
    });
    const runs = () => store.get("s1")?.runHistory?.map((run) => [run.outcome, run.reason]) ?? [];
    for (const [index, kind] of order.entries()) {
      if (kind === "hand") {
        clock.at = index === 0 ? at(8, 58) : at(9, 5);
        fireEvent.click(screen.getByRole("button", { name: "Create session now" }));
        await waitFor(() => expect(runs()).toHaveLength(index + 1));
      } else {
        await act(() => check(index === 0 ? at(9, 1) : at(9, 0)));
      }
    }
    expect(createSession).toHaveBeenCalledTimes(1);
    expect(runs()).toEqual([
      ["started", undefined],
      ["skipped", "A session was already created for this occurrence"],
    ]);
    if (order[1] === "hand") expect((await screen.findByRole("alert")).textContent).toBe("A session was already created for this occurrence");
    else expect(messages.at(-1)).toBe("\u2068Morning\u2069 did not start: \u2068A session was already created for this occurrence\u2069");
  });

  it("after its signed-in scope ended, a run by hand only records its outcome", async () => {
    const store = newStore();
    storedSchedule(store);
    const created = deferred<{ sessionId: string; sessionName: string } | null>();
    const onCreated = vi.fn();
    const layouts = vi.fn(() => Promise.resolve());
    store.upsert({ ...store.get("s1")!, overlayLayoutId: "layout-1" });
    store.runs.openLife(JSON.stringify([scope.environment, scope.region, scope.userId]));
    await renderView(viewHost(() => created.promise), store, { onCreated, applyOverlayLayout: layouts });
    fireEvent.click(screen.getByRole("button", { name: "Create session now" }));
    await waitFor(() => expect(screen.getByRole<HTMLButtonElement>("button", { name: "Create session now" }).disabled).toBe(true));
    store.runs.endLife();
    await act(async () => created.resolve({ sessionId: "ses-1", sessionName: "Morning" }));
    await waitFor(() => expect(store.get("s1")?.runHistory?.map((run) => [run.outcome, run.sessionId])).toEqual([["started", "ses-1"]]));
    expect([onCreated.mock.calls.length, layouts.mock.calls.length, screen.queryByRole("alert")]).toEqual([0, 0, null]);
  });

  it("a run by hand still waiting in the queue at sign-out is recorded as stopped", async () => {
    const store = newStore();
    storedSchedule(store);
    const createSession = vi.fn(() => Promise.resolve({ sessionId: "ses-1", sessionName: "Morning" }));
    const host = viewHost(createSession);
    store.runs.openLife(JSON.stringify([scope.environment, scope.region, scope.userId]));
    await renderView(host, store);
    const earlier = deferred<void>();
    const queued = store.runs.enqueue(() => earlier.promise);
    fireEvent.click(screen.getByRole("button", { name: "Create session now" }));
    // Sign-out ends the scope and empties the hosting data.
    store.runs.endLife();
    act(() => void ((host as unknown as { venues: unknown[] }).venues = []));
    await act(async () => {
      earlier.resolve();
      await queued;
    });
    await waitFor(() => expect(store.get("s1")?.runHistory?.map((run) => [run.outcome, run.reason])).toEqual([["skipped", "stopped"]]));
    expect(createSession).not.toHaveBeenCalled();
  });

  it("switches the stored record, not the one last drawn", async () => {
    const store = newStore();
    storedSchedule(store);
    const drawn = store.records.map((record) => ({ ...record }));
    await renderView(viewHost(() => Promise.resolve(null)), { ...portOf(store), list: () => drawn });
    store.markFired("s1", Date.UTC(2026, 5, 1, 9, 5));
    const fired = store.get("s1")?.lastFiredLocalDate;
    fireEvent.click(screen.getByRole("checkbox", { name: "Enabled" }));
    fireEvent.click(within(screen.getByRole("list")).getByRole("checkbox", { name: "Auto start" }));
    expect(store.get("s1")).toMatchObject({ lastFiredLocalDate: fired, enabled: false, autoStart: false });
    expect(fired).toBe("2026-06-01");
  });

  it("logs what a run by hand warns of", async () => {
    const store = newStore();
    storedSchedule(store, { overlayLayoutId: "lay" });
    const logger = recordingLogger();
    await renderView(viewHost(() => Promise.resolve({ sessionId: "ses-3", sessionName: "Morning" })), store, {
      logger,
      applyOverlayLayout: () => Promise.reject(new Error("layout gone")),
    });
    fireEvent.click(screen.getByRole("button", { name: "Create session now" }));
    await waitFor(() => expect(store.get("s1")?.runHistory).toHaveLength(1));
    expect(logger.has("warn", "fireSchedule: applying overlay layout failed (scheduleId=s1 overlayLayoutId=lay sessionId=ses-3 error=layout gone)")).toBe(true);
  });
});

describe("SchedulesView with a long list", () => {
  // An observer the test makes report, as the page does when the list's end nears the view.
  class FakeObserver {
    static live: FakeObserver[] = [];
    constructor(private readonly report: (entries: Array<{ isIntersecting: boolean }>) => void) {}
    observe() {
      FakeObserver.live.push(this);
    }
    disconnect() {
      FakeObserver.live = FakeObserver.live.filter((observer) => observer !== this);
    }
    static reach(isIntersecting: boolean) {
      act(() => FakeObserver.live.forEach((observer) => observer.report([{ isIntersecting }])));
    }
  }

  afterEach(() => vi.unstubAllGlobals());

  it("draws a page of rows at a time, the next one when the end comes near the view", async () => {
    vi.stubGlobal("IntersectionObserver", FakeObserver);
    const store = new SchedulesStore({ storage: null, logger: recordingLogger(), currentZone: () => "UTC" });
    for (let index = 0; index < 125; index += 1) store.upsert(mondaySchedule(`s${index}`));
    await renderView(viewHost(() => Promise.resolve(null)), store);
    const rows = () => document.querySelectorAll(".schedules-view-row").length;
    expect(rows()).toBe(50);
    FakeObserver.reach(false);
    expect(rows()).toBe(50);
    FakeObserver.reach(true);
    expect(rows()).toBe(100);
    FakeObserver.reach(true);
    expect([rows(), FakeObserver.live.length]).toEqual([125, 0]);
    expect(document.querySelectorAll(".schedules-view-row")[124].textContent).toContain("s124");
  });
});
