// @vitest-environment jsdom
import { observable, runInAction } from "mobx";
import { afterEach, describe, expect, it } from "vitest";

import { FakeHostBridge } from "../test-helpers/fakeHostBridge";
import { ManualTimers } from "../test-helpers/manualTimers";
import { recordingLogger } from "../test-helpers/recordingLogger";
import {
  alarmRunner,
  deadlineAlarms,
  openAlarmPort,
  RING_PACE_MS,
  scheduleStartAlarms,
  startAlarmRunner,
  timerAlarmPort,
  type AlarmPort,
  type AlarmRing,
  type ScheduleAlarm,
} from "./alarms";
import type { SessionDeadline } from "./deadlineRules";

const now = 10_000_000;
const texts = (_: unknown, kind: string = "start") => ({ title: kind, body: "b" });
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("alarm lists", () => {
  const deadline = (endsAt: number, fields: Partial<SessionDeadline> = {}): SessionDeadline => ({
    sessionId: "ses",
    sessionName: "Evening",
    endsAt,
    ...fields,
  });

  const rung = (d: SessionDeadline) => d.sessionId === "rung";
  const closing = (sessionId: string) => sessionId === "closing";
  const ended = (sessionId: string) => sessionId === "ended";
  it.each([
    [
      "10 minutes ahead, its warning not yet shown",
      deadline(now + 600_000),
      [
        ["ses:warning", now, "warning"],
        ["ses:end", now + 600_000, "end"],
      ],
    ],
    ["10 minutes ahead, its warning rung", deadline(now + 600_000, { sessionId: "rung" }), [["rung:end", now + 600_000, "end"]]],
    ["10 minutes ahead, its warning dismissed", deadline(now + 600_000, { warningDismissedFor: now + 600_000 }), [["ses:end", now + 600_000, "end"]]],
    [
      "20 minutes ahead",
      deadline(now + 1_200_000),
      [
        ["ses:warning", now + 300_000, "warning"],
        ["ses:end", now + 1_200_000, "end"],
      ],
    ],
    ["past, never tried", deadline(now), [["ses:retry", now, "end"]]],
    ["past, its back-off over", deadline(now - 60_000, { closeAttempts: 1, nextCloseAttemptAt: now - 30_000 }), [["ses:retry", now, "end"]]],
    ["past, in back-off", deadline(now - 1, { nextCloseAttemptAt: now + 30_000 }), [["ses:retry", now + 30_000, "end"]]],
    ["past, its close in flight", deadline(now - 1, { sessionId: "closing", nextCloseAttemptAt: now + 30_000 }), []],
    ["ahead, its warning due, its close in flight", deadline(now + 600_000, { sessionId: "closing" }), []],
    ["ahead, its warning due, its session ended", deadline(now + 600_000, { sessionId: "ended" }), []],
    ["20 minutes ahead, its session ended", deadline(now + 1_200_000, { sessionId: "ended" }), []],
    ["past, its session ended", deadline(now - 1, { sessionId: "ended" }), []],
  ])("a deadline %s", (_, d, expected) => {
    expect(deadlineAlarms([d], now, texts, { closing, ended, warningRung: rung }).map((a) => [a.id, a.fireAtMs, a.title])).toEqual(expected);
  });

  it("rings at once for every due warning that has not rung for its end, whatever is open", () => {
    const both = [deadline(now + 600_000, { sessionId: "a" }), deadline(now + 300_000, { sessionId: "b" })];
    const atNow = (rungFor: Record<string, number>) =>
      deadlineAlarms(both, now, texts, { warningRung: (d) => rungFor[d.sessionId] === d.endsAt })
        .filter((alarm) => alarm.fireAtMs === now)
        .map((alarm) => alarm.id);
    expect(atNow({})).toEqual(["a:warning", "b:warning"]);
    expect(atNow({ a: now + 600_000 })).toEqual(["b:warning"]);
    expect(atNow({ a: now + 600_000, b: now + 300_000 })).toEqual([]);
    // Rung for an end since moved: it rings for the new one.
    expect(atNow({ a: now + 60_000, b: now + 300_000 })).toEqual(["a:warning"]);
  });

  it.each([
    ["at its 15 minutes", now + 1_200_000, now + 300_000, now + 360_000],
    ["late, with 4 minutes and a half left", now + 270_000, now, now + 30_000],
    ["late, with exactly 4 minutes left", now + 240_000, now, now + 60_000],
  ])("a warning rung %s goes stale when its minutes left change", (_, endsAt, fireAt, staleAt) => {
    const warning = deadlineAlarms([deadline(endsAt)], now, texts).find((alarm) => alarm.id === "ses:warning");
    expect([warning?.fireAtMs, warning?.staleAtMs]).toEqual([fireAt, staleAt]);
    expect(deadlineAlarms([deadline(endsAt)], now, texts).find((alarm) => alarm.id === "ses:end")?.staleAtMs).toBeUndefined();
  });

  it("hands each alarm's time to its texts", () => {
    const seen: Array<[string, number]> = [];
    deadlineAlarms([deadline(now + 600_000), deadline(now + 1_200_000, { sessionId: "later" })], now, (d, kind, at) => {
      seen.push([`${d.sessionId} ${kind}`, at]);
      return { title: "", body: "" };
    });
    expect(seen).toEqual([
      ["ses warning", now],
      ["ses end", now + 600_000],
      ["later warning", now + 300_000],
      ["later end", now + 1_200_000],
    ]);
  });

  it("gives each schedule with a next time its alarm and logs one that fails", () => {
    const logger = recordingLogger();
    const records = [{ id: "a" }, { id: "b" }, { id: "c" }];
    const nextAt = (record: { id: string }) => {
      if (record.id === "b") throw new Error("bad zone");
      return record.id === "a" ? now : null;
    };
    expect(scheduleStartAlarms(records, now, () => ({ title: "start", body: "b" }), nextAt, logger)).toEqual([{ id: "a", fireAtMs: now, title: "start", body: "b" }]);
    expect(logger.has("warn", "scheduleStartAlarms: skipping a schedule (scheduleId=b error=bad zone)")).toBe(true);
  });
});

describe("timerAlarmPort", () => {
  it("keeps one timer for the earliest alarm, capped at the longest page timer", async () => {
    const timers = new ManualTimers();
    const port = timerAlarmPort(timers, () => now);
    let rings = 0;
    await port.onAlarm(() => (rings += 1));
    const alarm = (fireAtMs: number): ScheduleAlarm => ({ id: String(fireAtMs), fireAtMs, title: "", body: "" });
    await port.setAlarms([alarm(now + 5000), alarm(now + 1000)]);
    expect(timers.delays).toEqual([1000]);
    await port.setAlarms([alarm(now - 50)]);
    expect(timers.delays).toEqual([0]);
    await port.setAlarms([alarm(now + 3_000_000_000)]);
    expect(timers.delays).toEqual([2_147_483_647]);
    timers.fireAll();
    expect(rings).toBe(1);
    await port.setAlarms([]);
    expect(timers.delays).toEqual([]);
  });
});

describe("the native alarm port", () => {
  let uninstall: () => void = () => {};
  afterEach(() => uninstall());

  it("pushes the group's list and rings only for its group", async () => {
    const host = new FakeHostBridge();
    uninstall = host.install();
    const port = await openAlarmPort("session-deadline");
    let rings = 0;
    await port.onAlarm(() => (rings += 1));
    await port.setAlarms([{ id: "ses:end", fireAtMs: 5, title: "t", body: "b" }]);
    expect(host.callsOf("set_schedule_alarms")).toEqual([
      { group: "session-deadline", alarms: [{ id: "ses:end", fireAtMs: 5, title: "t", body: "b" }] },
    ]);
    host.deliver("schedule-alarm", { group: "schedule-start", id: "x" });
    host.deliver("schedule-alarm", "session-deadline");
    host.deliver("schedule-alarm", { group: "session-deadline", id: "ses:end" });
    expect(rings).toBe(1);
  });
});

// A port that records what the runner pushed and lets a test ring it.
function recordingPort(options: { refusePush?: boolean; refuseListen?: boolean } = {}) {
  const pushes: string[][] = [];
  let ring: ((rung: AlarmRing) => void) | null = null;
  let ended = 0;
  const port: AlarmPort = {
    setAlarms: (alarms) => {
      pushes.push(alarms.map((alarm) => alarm.id));
      return options.refusePush ? Promise.reject(new Error("refused")) : Promise.resolve();
    },
    onAlarm: (callback) => {
      if (options.refuseListen) return Promise.reject(new Error("no events"));
      ring = callback;
      return Promise.resolve(() => (ended += 1));
    },
  };
  return { port, pushes, ring: (rung: AlarmRing = {}) => ring?.(rung), ended: () => ended };
}

describe("alarmRunner", () => {
  it("checks first, pushes on change, checks and pushes at a ring, and pushes [] when stopped", async () => {
    const ids = observable.array<string>(["a"]);
    const checks: number[] = [];
    const { port, pushes, ring, ended } = recordingPort();
    const stop = alarmRunner({
      alarms: () => ids.map((id) => ({ id, fireAtMs: now, title: "", body: "" })),
      check: (at) => checks.push(at),
      port,
      now: () => now,
      logger: recordingLogger(),
    });
    await settle();
    expect([checks.length, pushes]).toEqual([1, [["a"]]]);
    runInAction(() => ids.push("b"));
    expect(pushes).toEqual([["a"], ["a", "b"]]);
    ring();
    expect([checks.length, pushes.length]).toEqual([2, 3]);
    stop();
    await settle();
    expect(pushes.at(-1)).toEqual([]);
    expect(ended()).toBe(1);
    ring();
    runInAction(() => ids.push("c"));
    expect([checks.length, pushes.length]).toEqual([2, 4]);
  });

  it("rings an alarm that its check leaves due again only a pace after its last ring", async () => {
    let clock = now;
    const { port, pushes, ring } = recordingPort();
    const times: number[][] = [];
    const timed: AlarmPort = {
      setAlarms: (alarms) => {
        times.push(alarms.map((alarm) => alarm.fireAtMs));
        return port.setAlarms(alarms);
      },
      onAlarm: (callback) => port.onAlarm(callback),
    };
    // A list whose alarm its check never settles: always due at the present instant.
    alarmRunner({ alarms: (at) => [{ id: "stuck", fireAtMs: at, title: "", body: "" }], check: () => undefined, port: timed, now: () => clock, logger: recordingLogger() });
    await settle();
    expect(times).toEqual([[now]]);
    ring();
    expect(times.at(-1)).toEqual([now + RING_PACE_MS]);
    clock = now + 1_000;
    ring();
    expect(times.at(-1)).toEqual([now + RING_PACE_MS]);
    clock = now + RING_PACE_MS;
    ring();
    expect(times.at(-1)).toEqual([now + 2 * RING_PACE_MS]);
    expect(pushes.length).toBe(4);
  });

  it.each([
    ["a native ring names its alarm", { id: "b", notified: false }, [{ id: "b", notified: false }]],
    ["the page timer's ring names none: each alarm due then rang", {}, [{ id: "a" }, { id: "b" }]],
  ])("tells of each alarm that rang: %s", async (_, rung, told) => {
    const { port, ring } = recordingPort();
    const rings: AlarmRing[] = [];
    alarmRunner({
      alarms: () => [
        { id: "a", fireAtMs: now, title: "", body: "" },
        { id: "b", fireAtMs: now - 1, title: "", body: "" },
        { id: "later", fireAtMs: now + 1, title: "", body: "" },
      ],
      check: () => undefined,
      onRing: (heard) => rings.push(heard),
      port,
      now: () => now,
      logger: recordingLogger(),
    });
    await settle();
    ring(rung);
    expect(rings).toEqual(told);
  });

  it("logs a refused push and a refused subscription and goes on pushing", async () => {
    const logger = recordingLogger();
    const { port, pushes } = recordingPort({ refusePush: true, refuseListen: true });
    alarmRunner({ alarms: () => [], check: () => undefined, port, logger });
    await settle();
    expect(pushes).toEqual([[]]);
    expect(logger.has("warn", "alarmRunner: syncing native alarms failed (error=refused)")).toBe(true);
    expect(logger.has("warn", "alarmRunner: listening for native alarms failed (error=no events)")).toBe(true);
  });
});

describe("startAlarmRunner", () => {
  it("starts nothing when the port cannot open, and logs it", async () => {
    const logger = recordingLogger();
    let checks = 0;
    startAlarmRunner("schedule-start", {
      alarms: () => [],
      check: () => (checks += 1),
      logger,
      openPort: () => Promise.reject(new Error("no bridge")),
    });
    await settle();
    expect(checks).toBe(0);
    expect(logger.has("error", "alarmRunner: native alarms unavailable (group=schedule-start error=no bridge)")).toBe(true);
  });

  it("never starts a runner stopped while its port was opening", async () => {
    const { port, pushes } = recordingPort();
    let open!: (port: AlarmPort) => void;
    const stop = startAlarmRunner("schedule-start", {
      alarms: () => [],
      check: () => undefined,
      logger: recordingLogger(),
      openPort: () => new Promise((resolve) => (open = resolve)),
    });
    stop();
    open(port);
    await settle();
    expect(pushes).toEqual([]);
  });
});
