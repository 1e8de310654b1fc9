// @vitest-environment jsdom
import { observable, runInAction } from "mobx";
import { afterEach, describe, expect, it } from "vitest";

import { deferred } from "../../test-helpers/deferred";
import { englishCatalogue } from "../../test-helpers/renderTranslated";
import { FakeHostBridge } from "../../test-helpers/fakeHostBridge";
import { recordingLogger } from "../../test-helpers/recordingLogger";
import { mondaySchedule, SCHEDULE_SCOPE as scope } from "../../test-helpers/scheduleRecords";
import type { ScheduleRecord } from "../../schedules/scheduleRules";
import { SchedulesStore } from "../../stores/schedulesStore";
import { SessionDeadlinesStore } from "../../stores/sessionDeadlinesStore";
import { startScheduleRunners, type RunnerHost, type ScheduleRunnerDeps } from "./scheduleRunners";

const zone = () => "UTC";
// Monday 2026-06-01 09:05 UTC.
const now = Date.UTC(2026, 5, 1, 9, 5);
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
let uninstall = () => {};
afterEach(() => uninstall());

async function setup(options: { createSession?: RunnerHost["createSession"]; endSession?: RunnerHost["endSession"] } = {}) {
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
    now: () => now,
    currentZone: zone,
  };
  const schedule = (id: string, fields: Partial<ScheduleRecord> = {}) => schedules.upsert(mondaySchedule(id, fields));
  return { bridge, deps, schedules, deadlines, host, messages, opened, logger, schedule };
}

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

  it("marks both due schedules fired before the first run settles, so a ring makes no second session", async () => {
    const held = deferred<{ sessionId: string; sessionName: string } | null>();
    let creations = 0;
    const run = await setup({
      createSession: (input) => {
        creations += 1;
        return input.sessionName === "first" ? held.promise : Promise.resolve({ sessionId: "ses-second", sessionName: "second" });
      },
    });
    run.schedule("first");
    run.schedule("second");
    startScheduleRunners(run.deps);
    await settle();
    await settle();
    run.bridge.deliver("schedule-alarm", { group: "schedule-start", id: "first" });
    await settle();
    held.resolve({ sessionId: "ses-first", sessionName: "first" });
    await settle();
    await settle();
    expect(creations).toBe(2);
    expect(run.opened.sort()).toEqual(["ses-first", "ses-second"]);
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
});
