// @vitest-environment jsdom
import { observable, runInAction } from "mobx";
import { afterEach, describe, expect, it } from "vitest";

import { deferred } from "../../test-helpers/deferred";
import { englishCatalogue } from "../../test-helpers/renderTranslated";
import { FakeHostBridge } from "../../test-helpers/fakeHostBridge";
import { ManualTimers } from "../../test-helpers/manualTimers";
import { recordingLogger } from "../../test-helpers/recordingLogger";
import { mondaySchedule, SCHEDULE_SCOPE as scope } from "../../test-helpers/scheduleRecords";
import type { ScheduleRecord } from "../../schedules/scheduleRules";
import { SchedulesStore } from "../../stores/schedulesStore";
import { SessionDeadlinesStore } from "../../stores/sessionDeadlinesStore";
import { extendDeadline, retryVenueListing, runnerScopeLife, startScheduleRunners, type RunnerHost, type ScheduleRunnerDeps } from "./scheduleRunners";

const zone = () => "UTC";
// Monday 2026-06-01 09:05 UTC.
const now = Date.UTC(2026, 5, 1, 9, 5);
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const flush = async () => {
  for (let turn = 0; turn < 5; turn += 1) await settle();
};
let uninstall = () => {};
afterEach(() => uninstall());

async function setup(options: { createSession?: RunnerHost["createSession"]; endSession?: RunnerHost["endSession"] } = {}) {
  // The runners' clock; tests move it on.
  const clock = { at: now };
  const bridge = new FakeHostBridge();
  uninstall = bridge.install();
  const logger = recordingLogger();
  const schedules = new SchedulesStore({ storage: null, logger, currentZone: zone });
  const deadlines = new SessionDeadlinesStore({ storage: null, logger });
  const host: RunnerHost = observable({
    venues: [{ venueId: "v1", venueName: "Grace" }],
    hostedSessions: [] as Array<{ sessionId: string; sessionStatus?: string }>,
    error: "Could not end the session",
    createSession: options.createSession ?? ((input) => Promise.resolve({ sessionId: `ses-${input.sessionName}`, sessionName: input.sessionName })),
    endSession: options.endSession ?? (() => Promise.resolve({ sessionId: "x" })),
  });
  const messages: string[] = [];
  const opened: string[] = [];
  const deps: ScheduleRunnerDeps = {
    scope,
    schedules,
    deadlines,
    host,
    hasLocalSession: () => false,
    ownedController: () => null,
    connectionId: () => "conn-1",
    openSession: (sessionId) => opened.push(sessionId),
    messages: { push: (message) => messages.push(message) },
    t: (await englishCatalogue()).t,
    logger,
    enumerateDevices: () => Promise.resolve([{ deviceId: "mic", kind: "audioinput", label: "Mic", groupId: "" }]),
    now: () => clock.at,
    currentZone: zone,
  };
  const schedule = (id: string, fields: Partial<ScheduleRecord> = {}) => schedules.upsert(mondaySchedule(id, fields));
  return { bridge, deps, schedules, deadlines, host, messages, opened, logger, schedule, clock };
}

const lastAlarms = (bridge: FakeHostBridge, group: string) =>
  ((bridge.callsOf("set_schedule_alarms").filter((call) => call.group === group).at(-1)?.alarms ?? []) as Array<{ id: string; fireAtMs: number; title: string }>).map(
    (alarm) => [alarm.id, alarm.fireAtMs, alarm.title],
  );

const pushed = (bridge: FakeHostBridge, group: string) =>
  bridge.callsOf("set_schedule_alarms").filter((call) => call.group === group).map((call) => (call.alarms as Array<{ id: string }>).map((alarm) => alarm.id));

describe("the schedule runner", () => {
  it("checks at start, creates and opens the due session, pushes on change and [] when stopped", async () => {
    const run = await setup();
    run.schedule("due", { endHour: 10, endMinute: 0 });
    run.schedule("later", { hour: 18 });
    const stop = startScheduleRunners(run.deps);
    await settle();
    await settle();
    expect(run.opened).toEqual(["ses-due"]);
    expect(run.messages).toContain("\u2068due\u2069 created automatically — press Start Session to go live.");
    expect(run.deadlines.get("ses-due")).toMatchObject({ endsAt: Date.UTC(2026, 5, 1, 10, 0), scheduleId: "due" });
    expect(pushed(run.bridge, "schedule-start").at(-1)).toEqual(["later", "due"]);
    expect(pushed(run.bridge, "session-deadline").at(-1)).toEqual(["ses-due:warning", "ses-due:end"]);
    stop();
    await settle();
    expect(pushed(run.bridge, "schedule-start").at(-1)).toEqual([]);
    expect(pushed(run.bridge, "session-deadline").at(-1)).toEqual([]);
  });

  it("marks both due schedules fired first and runs them in turn: a ring makes no second run, the second sees the first", async () => {
    const held = deferred<{ sessionId: string; sessionName: string } | null>();
    const created: string[] = [];
    const run = await setup({
      createSession: (input) => {
        created.push(input.sessionName);
        return input.sessionName === "first" ? held.promise : Promise.resolve({ sessionId: "ses-second", sessionName: "second" });
      },
    });
    run.deps.hasLocalSession = () => run.opened.length > 0;
    run.schedule("first");
    run.schedule("second");
    startScheduleRunners(run.deps);
    await flush();
    run.bridge.deliver("schedule-alarm", { group: "schedule-start", id: "first" });
    await flush();
    expect(created).toEqual(["first"]);
    held.resolve({ sessionId: "ses-first", sessionName: "first" });
    await flush();
    expect(created).toEqual(["first"]);
    expect(run.opened).toEqual(["ses-first"]);
    expect(run.schedules.get("second")?.runHistory?.map((entry) => [entry.outcome, entry.reason])).toEqual([
      ["skipped", "This computer is already running another session"],
    ]);
  });

  it("after a stop, a run and a close that settle only record their outcome", async () => {
    const creation = deferred<{ sessionId: string; sessionName: string } | null>();
    const ending = deferred<unknown>();
    const run = await setup({ createSession: () => creation.promise, endSession: () => ending.promise });
    run.schedule("due", { endHour: 10, endMinute: 0 });
    run.deadlines.track({ sessionId: "ses", sessionName: "Evening", ...scope, endsAt: now - 1 });
    const stop = startScheduleRunners(run.deps);
    await flush();
    stop();
    creation.resolve({ sessionId: "ses-due", sessionName: "due" });
    ending.resolve({ sessionId: "ses" });
    await flush();
    expect(run.schedules.get("due")?.runHistory?.map((entry) => [entry.outcome, entry.sessionId])).toEqual([["started", "ses-due"]]);
    expect(run.deadlines.deadlines).toEqual([]);
    expect([run.opened, run.messages]).toEqual([[], []]);
  });
  it("after a stop, a created session gets neither the saved layout nor the microphone, and the runs left are recorded as stopped", async () => {
    localStorage.clear();
    const creation = deferred<{ sessionId: string; sessionName: string } | null>();
    const layouts: string[] = [];
    const created: string[] = [];
    const run = await setup({
      createSession: (input) => {
        created.push(input.sessionName);
        return creation.promise;
      },
    });
    run.deps.applyOverlayLayout = (layoutId, sessionId) => Promise.resolve(layouts.push(`${layoutId} ${sessionId}`));
    run.schedule("first", { overlayLayoutId: "layout-1" });
    run.schedule("second", { overlayLayoutId: "layout-1" });
    const stop = startScheduleRunners(run.deps);
    await flush();
    stop();
    creation.resolve({ sessionId: "ses-first", sessionName: "first" });
    await flush();
    expect(created).toEqual(["first"]);
    expect(layouts).toEqual([]);
    expect(Object.keys(localStorage)).toEqual([]);
    const runs = (id: string) => run.schedules.get(id)?.runHistory?.map((entry) => [entry.outcome, entry.reason, entry.sessionId]);
    expect([runs("first"), runs("second")]).toEqual([[["started", undefined, "ses-first"]], [["skipped", "stopped", undefined]]]);
    expect([run.opened, run.messages]).toEqual([[], []]);
  });

  it("runs a due schedule after a run already in the schedules' queue, and its checks see what that one opened", async () => {
    const held = deferred<void>();
    const run = await setup();
    run.deps.hasLocalSession = () => run.opened.length > 0;
    const byHand = run.schedules.runs.enqueue(async () => {
      await held.promise;
      run.opened.push("ses-by-hand");
    });
    run.schedule("due");
    startScheduleRunners(run.deps);
    await flush();
    expect(run.schedules.get("due")?.runHistory).toBeUndefined();
    held.resolve();
    await byHand;
    await flush();
    expect(run.schedules.get("due")?.runHistory?.map((entry) => [entry.outcome, entry.reason])).toEqual([
      ["skipped", "This computer is already running another session"],
    ]);
  });

  it.each([
    ["listing the microphones", "microphones", ["error", "Listing the microphones did not answer within 15 s", undefined]],
    ["creating the session", "create", ["error", "Creating the session did not answer within 60 s", undefined]],
    ["applying the saved layout", "layout", ["started", undefined, "ses-first"]],
  ])("a run whose step of %s never answers is recorded at its limit and the queue goes on, across a sign-out and sign-in", async (_, step, firstRun) => {
    const never = new Promise<never>(() => {});
    const run = await setup({
      createSession: (input) => (step === "create" && input.sessionName === "first" ? never : Promise.resolve({ sessionId: `ses-${input.sessionName}`, sessionName: input.sessionName })),
    });
    const timers = new ManualTimers();
    run.deps.timers = timers;
    const devices = run.deps.enumerateDevices;
    let listings = 0;
    run.deps.enumerateDevices = () => (step === "microphones" && (listings += 1) === 1 ? never : devices());
    // The saved layout's window is never reported created.
    run.deps.applyOverlayLayout = (_layout, sessionId) => (sessionId === "ses-first" ? never : Promise.resolve());
    run.schedule("first", { overlayLayoutId: "layout-1" });
    run.schedule("second", { overlayLayoutId: "layout-1" });
    run.deps.life = runnerScopeLife();
    const stop = startScheduleRunners(run.deps);
    await flush();
    expect(run.schedules.get("first")?.runHistory).toBeUndefined();
    expect(timers.delays).toHaveLength(1);
    timers.fireAll();
    await flush();
    const runs = (id: string) => run.schedules.get(id)?.runHistory?.map((entry) => [entry.outcome, entry.reason, entry.sessionId]);
    expect([runs("first"), runs("second")]).toEqual([[firstRun], [["started", undefined, "ses-second"]]]);
    if (step === "layout") {
      expect(run.logger.lines()).toContainEqual(expect.stringContaining("fireSchedule: applying overlay layout failed"));
    }

    // Signed out and in again: the next run in the queue, as a run by hand is, is not held.
    stop();
    run.deps.life.active = false;
    run.deps.life = runnerScopeLife();
    startScheduleRunners(run.deps);
    await expect(run.schedules.runs.enqueue(() => Promise.resolve("by hand"))).resolves.toBe("by hand");
  });

  it("records a skipped run with its message while a session is here, and opens nothing", async () => {
    const run = await setup();
    run.deps.hasLocalSession = () => true;
    run.schedule("due");
    startScheduleRunners(run.deps);
    await settle();
    await settle();
    expect(run.messages).toEqual(["\u2068due\u2069 did not start: \u2068This computer is already running another session\u2069"]);
    expect(run.schedules.get("due")?.runHistory?.[0].outcome).toBe("skipped");
    expect(run.opened).toEqual([]);
  });
});

describe("the deadline runner", () => {
  it("closes a due session at the service and says so", async () => {
    const ended: string[] = [];
    const run = await setup({ endSession: (sessionId, connectionId) => Promise.resolve(ended.push(`${sessionId} ${connectionId}`)) });
    run.deadlines.track({ sessionId: "ses", sessionName: "Evening", ...scope, endsAt: now - 1 });
    startScheduleRunners(run.deps);
    await settle();
    await settle();
    expect(ended).toEqual(["ses conn-1"]);
    expect(run.messages).toEqual(["\u2068Evening\u2069 was closed automatically."]);
    expect(run.deadlines.deadlines).toEqual([]);
  });

  it("takes an end through the owned controller that brought no summary as ended", async () => {
    const run = await setup();
    const controller = observable({ status: { phase: "live" } });
    run.deps.ownedController = () => ({
      status: controller.status,
      endSession: () => {
        runInAction(() => (controller.status.phase = "ended"));
        return Promise.resolve(null);
      },
    });
    run.deadlines.track({ sessionId: "ses", sessionName: "Evening", ...scope, endsAt: now - 1 });
    startScheduleRunners(run.deps);
    await settle();
    await settle();
    expect(run.messages).toEqual(["\u2068Evening\u2069 was closed automatically."]);
  });

  it("reports the first failed close once and pushes a retry alarm", async () => {
    const run = await setup({ endSession: () => Promise.resolve(null) });
    run.deadlines.track({ sessionId: "ses", sessionName: "Evening", ...scope, endsAt: now - 1 });
    startScheduleRunners(run.deps);
    await settle();
    await settle();
    expect(run.messages).toEqual(["\u2068Evening\u2069 could not be closed automatically: \u2068Could not end the session\u2069"]);
    expect(pushed(run.bridge, "session-deadline").at(-1)).toEqual(["ses:retry"]);
  });

  it("keeps a close in flight across a restart of the runners in the same scope", async () => {
    const ending = deferred<unknown>();
    let ends = 0;
    const run = await setup({
      endSession: () => {
        ends += 1;
        return ending.promise;
      },
    });
    run.deps.life = runnerScopeLife();
    run.deadlines.track({ sessionId: "ses", sessionName: "Evening", ...scope, endsAt: now - 1 });
    const stop = startScheduleRunners(run.deps);
    await flush();
    stop();
    startScheduleRunners(run.deps);
    await flush();
    expect(pushed(run.bridge, "session-deadline").at(-1)).toEqual([]);
    ending.resolve({ sessionId: "ses" });
    await flush();
    expect(ends).toBe(1);
    expect(run.messages).toEqual(["\u2068Evening\u2069 was closed automatically."]);
  });

  it("rings at once for a deadline extended by less than it was overdue, and for a warning already due", async () => {
    const run = await setup({ endSession: () => Promise.resolve(null) });
    run.deadlines.track({ sessionId: "ses", sessionName: "Evening", ...scope, endsAt: now - 600_000 });
    startScheduleRunners(run.deps);
    await flush();
    run.deadlines.extend("ses", 5);
    const alarms = () =>
      (run.bridge.callsOf("set_schedule_alarms").filter((call) => call.group === "session-deadline").at(-1)?.alarms as Array<{ id: string; fireAtMs: number }>).map(
        (alarm) => [alarm.id, alarm.fireAtMs],
      );
    expect(alarms()).toEqual([["ses:retry", now]]);

    run.deadlines.track({ sessionId: "soon", sessionName: "Late", ...scope, endsAt: now + 300_000 });
    expect(alarms()).toContainEqual(["soon:warning", now]);
    run.bridge.deliver("schedule-alarm", { group: "session-deadline", id: "soon:warning" });
    await flush();
    expect(run.deadlines.warning?.sessionId).toBe("soon");
    expect(alarms().map(([id]) => id)).not.toContain("soon:warning");
  });
});

describe("a deadline whose close is in flight", () => {
  const endsAt = now + 60_000;
  // Auto turn-off a minute ahead: its warning opens at once; at the end its close is held.
  async function closing() {
    const ending = deferred<unknown>();
    let ends = 0;
    const run = await setup({
      endSession: () => {
        ends += 1;
        return ends === 1 ? ending.promise : Promise.resolve(null);
      },
    });
    run.deadlines.track({ sessionId: "ses", sessionName: "Evening", ...scope, endsAt });
    startScheduleRunners(run.deps);
    await flush();
    expect(run.deadlines.warning?.sessionId).toBe("ses");
    run.clock.at = endsAt + 1;
    run.bridge.deliver("schedule-alarm", { group: "session-deadline", id: "ses:end" });
    await flush();
    expect([ends, run.deadlines.isClosing("ses")]).toEqual([1, true]);
    return { run, ending, ends: () => ends };
  }

  it("has no alarm and does not extend; more rings close nothing more", async () => {
    const { run, ends } = await closing();
    expect(lastAlarms(run.bridge, "session-deadline")).toEqual([]);
    extendDeadline(run.deadlines, "ses", 15, { push: (message) => run.messages.push(message) }, run.deps.t);
    expect(run.deadlines.get("ses")?.endsAt).toBe(endsAt);
    for (let ring = 0; ring < 3; ring += 1) run.bridge.deliver("schedule-alarm", { group: "session-deadline", id: "ses:retry" });
    await flush();
    expect([ends(), lastAlarms(run.bridge, "session-deadline"), run.messages]).toEqual([1, [], []]);
  });

  it("that ends forgets the deadline and its warning and says so", async () => {
    const { run, ending } = await closing();
    run.deadlines.extend("ses", 15);
    ending.resolve({ sessionId: "ses" });
    await flush();
    expect([run.deadlines.deadlines, run.deadlines.warning, run.messages]).toEqual([[], null, ["\u2068Evening\u2069 was closed automatically."]]);
  });

  it("that fails backs off; an extension then counts failures from the new end", async () => {
    const { run, ending } = await closing();
    run.clock.at = endsAt + 20_000;
    ending.resolve(null);
    await flush();
    expect(run.deadlines.get("ses")).toMatchObject({ endsAt, closeAttempts: 1, nextCloseAttemptAt: endsAt + 50_000 });
    expect(lastAlarms(run.bridge, "session-deadline")).toEqual([["ses:retry", endsAt + 50_000, "Session closing now"]]);
    expect(run.deadlines.extend("ses", 15)).toBe(true);
    const newEnd = endsAt + 900_000;
    expect(run.deadlines.get("ses")).toEqual(expect.not.objectContaining({ closeAttempts: expect.anything() }));
    run.clock.at = newEnd;
    run.bridge.deliver("schedule-alarm", { group: "session-deadline", id: "ses:end" });
    await flush();
    expect(run.deadlines.get("ses")).toMatchObject({ endsAt: newEnd, closeAttempts: 1, nextCloseAttemptAt: newEnd + 30_000 });
    expect(run.messages).toEqual([
      "\u2068Evening\u2069 could not be closed automatically: \u2068Could not end the session\u2069",
      "\u2068Evening\u2069 could not be closed automatically: \u2068Could not end the session\u2069",
    ]);
  });
});

describe("deadline warnings", () => {
  // What the dialog does once it is on screen.
  const seeShown = (deadlines: SessionDeadlinesStore) => {
    const shown = deadlines.warningIn(scope.environment, scope.region, scope.userId);
    if (shown) deadlines.markWarningSeen(shown);
    return shown?.sessionId ?? null;
  };

  it("open together, the nearest end on screen first, each marked shown only once on screen", async () => {
    const run = await setup();
    run.deadlines.track({ sessionId: "b", sessionName: "B", ...scope, endsAt: now + 600_000 });
    run.deadlines.track({ sessionId: "a", sessionName: "A", ...scope, endsAt: now + 300_000 });
    startScheduleRunners(run.deps);
    await flush();
    expect(run.deadlines.openWarnings).toEqual(["b", "a"]);
    expect([run.deadlines.warningShown(run.deadlines.get("a")!), run.deadlines.warningShown(run.deadlines.get("b")!)]).toEqual([false, false]);
    expect(seeShown(run.deadlines)).toBe("a");
    expect([run.deadlines.warningShown(run.deadlines.get("a")!), run.deadlines.warningShown(run.deadlines.get("b")!)]).toEqual([true, false]);
    run.deadlines.dismissWarning("a");
    expect(seeShown(run.deadlines)).toBe("b");
    // Found due at the start, B's warning still rings once, with its minutes left.
    expect(lastAlarms(run.bridge, "session-deadline").filter(([, at]) => at === now)).toEqual([["b:warning", now, "Session closing in 10 minutes"]]);
    run.bridge.deliver("schedule-alarm", { group: "session-deadline", id: "b:warning" });
    await flush();
    expect(lastAlarms(run.bridge, "session-deadline").filter(([, at]) => at === now)).toEqual([]);
  });

  it("found due when the runners start, rings once with the minutes left; again only in a page started anew", async () => {
    const run = await setup();
    const endsAt = now + 12 * 60_000;
    run.deadlines.track({ sessionId: "ses", sessionName: "Evening", ...scope, endsAt });
    run.deps.life = runnerScopeLife();
    const warningsAtNow = () => lastAlarms(run.bridge, "session-deadline").filter(([id, at]) => id === "ses:warning" && Number(at) <= run.clock.at);
    const stop = startScheduleRunners(run.deps);
    await flush();
    expect(run.deadlines.isWarningOpen("ses")).toBe(true);
    expect(warningsAtNow()).toEqual([["ses:warning", now, "Session closing in 12 minutes"]]);
    run.bridge.deliver("schedule-alarm", { group: "session-deadline", id: "ses:warning" });
    await flush();
    expect(warningsAtNow()).toEqual([]);

    // A restart of the runners (a language change) on the same page: it rang, so no more.
    stop();
    run.clock.at = now + 60_000;
    startScheduleRunners(run.deps);
    await flush();
    expect(warningsAtNow()).toEqual([]);

    // The page started again: the same stored deadline rings once more, with the minutes now left.
    const stored = JSON.stringify(run.deadlines.deadlines);
    run.deps.deadlines = new SessionDeadlinesStore({ storage: { getItem: () => stored, setItem: () => {} }, logger: recordingLogger() });
    run.deps.life = runnerScopeLife();
    run.clock.at = now + 3 * 60_000;
    startScheduleRunners(run.deps);
    await flush();
    expect(warningsAtNow()).toEqual([["ses:warning", now + 3 * 60_000, "Session closing in 9 minutes"]]);
  });

  type Rows = Array<{ sessionId: string; sessionStatus?: string }>;
  it.each([
    ["its row says it ended", (rows: Rows) => runInAction(() => (rows[0].sessionStatus = "TERMINATED"))],
    ["the service said it ended", (_rows: Rows, endedIds: string[]) => runInAction(() => endedIds.push("ses"))],
  ])("an open warning whose session ended by another path (%s) goes with its alarms and extends no more", async (_, end) => {
    const run = await setup();
    const rows = run.host.hostedSessions as Rows;
    const endedIds = observable<string>([]);
    run.deps.sessionEnded = (sessionId) => endedIds.includes(sessionId);
    runInAction(() => rows.push({ sessionId: "ses", sessionStatus: "CREATED" }));
    run.deadlines.track({ sessionId: "ses", sessionName: "Evening", ...scope, endsAt: now + 10 * 60_000 });
    run.deadlines.track({ sessionId: "other", sessionName: "Other", ...scope, endsAt: now + 40 * 60_000 });
    startScheduleRunners(run.deps);
    await flush();
    expect(run.deadlines.warning?.sessionId).toBe("ses");
    end(rows, endedIds);
    expect([run.deadlines.warning, run.deadlines.get("ses")]).toEqual([null, undefined]);
    expect(lastAlarms(run.bridge, "session-deadline").map(([id]) => id)).toEqual(["other:warning", "other:end"]);
    extendDeadline(run.deadlines, "ses", 15, { push: (message) => run.messages.push(message) }, run.deps.t);
    expect(run.messages).toEqual([]);
  });

  it("a nearer end's warning rings and comes on screen over an open one, which comes back after it closes", async () => {
    const run = await setup();
    startScheduleRunners(run.deps);
    await flush();
    // Auto turn-off in 14 minutes; its dialog opens and is left open.
    run.deadlines.track({ sessionId: "a", sessionName: "A", ...scope, endsAt: now + 14 * 60_000 });
    expect(lastAlarms(run.bridge, "session-deadline").filter(([, at]) => at === now)).toEqual([["a:warning", now, "Session closing in 14 minutes"]]);
    run.bridge.deliver("schedule-alarm", { group: "session-deadline", id: "a:warning" });
    await flush();
    expect(seeShown(run.deadlines)).toBe("a");

    run.clock.at = now + 5_000;
    run.deadlines.track({ sessionId: "b", sessionName: "B", ...scope, endsAt: now + 5_000 + 2 * 60_000 });
    expect(lastAlarms(run.bridge, "session-deadline").filter(([id]) => String(id).endsWith(":warning"))).toEqual([["b:warning", now + 5_000, "Session closing in 2 minutes"]]);
    run.bridge.deliver("schedule-alarm", { group: "session-deadline", id: "b:warning" });
    await flush();
    expect(seeShown(run.deadlines)).toBe("b");

    run.clock.at = now + 5_000 + 2 * 60_000;
    run.bridge.deliver("schedule-alarm", { group: "session-deadline", id: "b:end" });
    await flush();
    expect(run.messages).toEqual(["\u2068B\u2069 was closed automatically."]);
    expect(seeShown(run.deadlines)).toBe("a");
  });

  it("a warning whose close failed gives way to one whose end is still ahead", async () => {
    const run = await setup({ endSession: () => Promise.resolve(null) });
    run.deadlines.track({ sessionId: "a", sessionName: "A", ...scope, endsAt: now + 60_000 });
    run.deadlines.track({ sessionId: "b", sessionName: "B", ...scope, endsAt: now + 600_000 });
    startScheduleRunners(run.deps);
    await flush();
    expect(seeShown(run.deadlines)).toBe("a");
    run.clock.at = now + 60_000;
    run.bridge.deliver("schedule-alarm", { group: "session-deadline", id: "a:end" });
    await flush();
    expect(run.deadlines.get("a")?.closeAttempts).toBe(1);
    expect(seeShown(run.deadlines)).toBe("b");
    expect(run.deadlines.warningShown(run.deadlines.get("b")!)).toBe(true);
  });

  it.each([
    ["at its 15 minutes", now + 1_200_000, now + 300_000, "Session closing in 15 minutes"],
    ["late, a minute before the end", now + 60_000, now, "Session closing in 1 minute"],
    ["late, 14 minutes before the end", now + 840_000, now, "Session closing in 14 minutes"],
  ])("a warning rung %s has its title", async (_, endsAt, fireAt, title) => {
    const run = await setup();
    startScheduleRunners(run.deps);
    await flush();
    // Set as auto turn-off is, while the runners run.
    run.deadlines.track({ sessionId: "ses", sessionName: "Evening", ...scope, endsAt });
    expect(lastAlarms(run.bridge, "session-deadline").find(([id]) => id === "ses:warning")?.slice(1)).toEqual([fireAt, title]);
  });
});

describe("a warning the native side rang late", () => {
  const endsAt = now + 20 * 60_000;
  async function pushedWarning() {
    const run = await setup();
    startScheduleRunners(run.deps);
    await flush();
    run.deadlines.track({ sessionId: "ses", sessionName: "Evening", ...scope, endsAt });
    const sent = () =>
      (run.bridge.callsOf("set_schedule_alarms").filter((call) => call.group === "session-deadline").at(-1)?.alarms ?? []) as Array<{ id: string; fireAtMs: number; title: string; staleAtMs?: number }>;
    expect(sent().find((alarm) => alarm.id === "ses:warning")).toMatchObject({ fireAtMs: endsAt - 900_000, staleAtMs: endsAt - 840_000, title: "Session closing in 15 minutes" });
    return { run, sent };
  }

  it("rings again at once titled with the minutes left, and once that rang, no more", async () => {
    const { run, sent } = await pushedWarning();
    run.clock.at = endsAt - 4 * 60_000;
    run.bridge.deliver("schedule-alarm", { group: "session-deadline", id: "ses:warning", notified: false });
    await flush();
    expect(sent().find((alarm) => alarm.id === "ses:warning")).toMatchObject({ fireAtMs: endsAt - 4 * 60_000, title: "Session closing in 4 minutes" });
    run.bridge.deliver("schedule-alarm", { group: "session-deadline", id: "ses:warning" });
    await flush();
    expect(sent().map((alarm) => alarm.id)).toEqual(["ses:end"]);
  });

  it("resumed past the end, closes with no warning left to ring", async () => {
    const { run, sent } = await pushedWarning();
    run.clock.at = endsAt + 60_000;
    run.bridge.deliver("schedule-alarm", { group: "session-deadline", id: "ses:warning", notified: false });
    run.bridge.deliver("schedule-alarm", { group: "session-deadline", id: "ses:end" });
    await flush();
    expect(run.messages).toEqual(["\u2068Evening\u2069 was closed automatically."]);
    expect(sent()).toEqual([]);
  });
});

describe("extendDeadline", () => {
  it.each([
    ["at the last instant a date holds", 8.64e15 - 240 * 60_000, 240, true],
    ["a minute past it", 8.64e15 - 239 * 60_000, 240, false],
    ["far past it", 8.64e15, 1, false],
    ["from the first instant", -8.64e15, 240, true],
  ])("an extension to an end %s is taken only when a date holds it", async (_, endsAt, minutes, taken) => {
    const stored = JSON.stringify([{ sessionId: "ses", sessionName: "Evening", ...scope, endsAt }]);
    const store = new SessionDeadlinesStore({ storage: { getItem: () => stored, setItem: () => {} }, logger: recordingLogger() });
    expect(store.get("ses")?.endsAt).toBe(endsAt);
    const messages: string[] = [];
    extendDeadline(store, "ses", minutes, { push: (message) => messages.push(message) }, (await englishCatalogue()).t);
    expect([store.get("ses")?.endsAt, messages.length]).toEqual([taken ? endsAt + minutes * 60_000 : endsAt, taken ? 1 : 0]);
  });

});

describe("retryVenueListing", () => {
  it("lists the venues again after 5 s doubling to 60 s while they failed, and from 5 s after an answer", async () => {
    const timers = new ManualTimers();
    const host = observable({
      bootstrapLoading: true,
      venuesAnswered: false,
      listings: 0,
      answer: false,
      async fetchMyVenues() {
        runInAction(() => {
          host.listings += 1;
          host.bootstrapLoading = true;
        });
        await Promise.resolve();
        runInAction(() => {
          host.bootstrapLoading = false;
          host.venuesAnswered = host.answer;
        });
      },
    }, { fetchMyVenues: false });
    const stop = retryVenueListing(host, recordingLogger(), timers);
    expect(timers.delays).toEqual([]);
    runInAction(() => (host.bootstrapLoading = false));
    const waits: number[] = [];
    for (let attempt = 0; attempt < 6; attempt += 1) {
      waits.push(...timers.delays);
      timers.fireAll();
      await settle();
    }
    expect(waits).toEqual([5_000, 10_000, 20_000, 40_000, 60_000, 60_000]);
    runInAction(() => (host.answer = true));
    timers.fireAll();
    await settle();
    expect([host.listings, host.venuesAnswered, timers.delays]).toEqual([7, true, []]);
    runInAction(() => (host.venuesAnswered = false));
    expect(timers.delays).toEqual([5_000]);
    stop();
    expect(timers.delays).toEqual([]);
  });
});
