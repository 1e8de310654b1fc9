import { describe, expect, it } from "vitest";

import {
  createdForOccurrence,
  isScheduleDue,
  nextScheduleAlarmAt,
  runOccurrence,
  scheduleDeadline,
  scheduleRule,
  scheduleSessionDraft,
  scheduleSessionName,
  unansweredForOccurrence,
  withRun,
  type ScheduleRecord,
  type ScheduleRun,
} from "./scheduleRules";

const zone = "America/New_York";
const computerZone = () => zone;
// Monday 2026-06-01 09:00 in New York.
const monday9 = Date.UTC(2026, 5, 1, 13, 0);
const record = (fields: Partial<ScheduleRecord> = {}): ScheduleRecord => ({
  id: "s1",
  environment: "test",
  region: "us-east-1",
  userId: "host",
  name: "Sunday service",
  venueId: "v1",
  weekday: "MON",
  hour: 9,
  minute: 0,
  timeZone: zone,
  ...fields,
});

describe("scheduleRule", () => {
  it.each([
    ["switched off", { enabled: false }],
    ["no weekday", { weekday: "" }],
    ["an unknown weekday", { weekday: "MONDAY" }],
    ["no hour", { hour: undefined }],
    ["an hour of 24", { hour: 24 }],
    ["a minute of 1.5", { minute: 1.5 }],
    ["a minute as text", { minute: "5" as unknown as number }],
    ["a zone the platform does not know", { timeZone: "Mars/Olympus_Mons" }],
  ])("gives no rule for %s", (_, fields) => {
    expect(scheduleRule(record(fields), computerZone)).toBeNull();
    expect(isScheduleDue(record(fields), monday9, computerZone)).toBe(false);
    expect(nextScheduleAlarmAt(record(fields), monday9, computerZone)).toBeNull();
  });

  it("takes hour and minute 0 and the computer's zone when the record has none", () => {
    expect(scheduleRule(record({ hour: 0, minute: 0, timeZone: "" }), () => "Asia/Tokyo")).toEqual({
      weekday: "MON",
      hour: 0,
      minute: 0,
      timeZone: "Asia/Tokyo",
    });
  });
});

describe("isScheduleDue", () => {
  it.each([
    ["a minute before", monday9 - 60_000, {}, false],
    ["at the occurrence", monday9, {}, true],
    ["at 09:14:59.999", monday9 + 899_999, {}, true],
    ["at 09:15", monday9 + 900_000, {}, false],
    ["once marked fired that day", monday9 + 60_000, { lastFiredLocalDate: "2026-06-01" }, false],
    ["marked fired the week before", monday9 + 60_000, { lastFiredLocalDate: "2026-05-25" }, true],
    ["the following Monday", monday9 + 7 * 86_400_000, { lastFiredLocalDate: "2026-06-01" }, true],
  ])("%s: %s", (_, now, fields, due) => {
    expect(isScheduleDue(record(fields), now, computerZone)).toBe(due);
  });

  it("keeps the record's zone wherever the computer is, and follows the computer without one", () => {
    expect(isScheduleDue(record(), monday9, () => "Asia/Tokyo")).toBe(true);
    // 09:00 in Tokyo on that Monday is hours earlier.
    expect(isScheduleDue(record({ timeZone: "" }), monday9, () => "Asia/Tokyo")).toBe(false);
    expect(isScheduleDue(record({ timeZone: "" }), Date.UTC(2026, 5, 1, 0, 5), () => "Asia/Tokyo")).toBe(true);
  });
});

describe("nextScheduleAlarmAt", () => {
  it("is now while due, else the next occurrence", () => {
    expect(nextScheduleAlarmAt(record(), monday9 + 60_000, computerZone)).toBe(monday9 + 60_000);
    expect(nextScheduleAlarmAt(record(), monday9 + 900_000, computerZone)).toBe(monday9 + 7 * 86_400_000);
    expect(nextScheduleAlarmAt(record(), monday9 - 60_000, computerZone)).toBe(monday9);
  });
});

describe("the occurrence a run stands for", () => {
  const minute = 60_000;
  it.each([
    ["at the occurrence", monday9, monday9],
    ["late in its due window", monday9 + 15 * minute - 1, monday9],
    ["after its due window", monday9 + 15 * minute, null],
    ["shortly before it", monday9 - 15 * minute, monday9],
    ["well before it", monday9 - 15 * minute - 1, null],
  ])("is the occurrence for a run %s", (_, at, expected) => {
    expect(runOccurrence(record(), at, computerZone)).toBe(expected);
  });

  it.each([
    ["a run by hand shortly before", [{ firedAt: monday9 - 2 * minute, outcome: "started" as const }], monday9 + minute, true],
    ["the alarm's run, for a run by hand after it", [{ firedAt: monday9 + minute, outcome: "started" as const }], monday9 + 5 * minute, true],
    ["a skipped run", [{ firedAt: monday9 - 2 * minute, outcome: "skipped" as const }], monday9 + minute, false],
    ["the last week's run", [{ firedAt: monday9 - 7 * 86_400_000, outcome: "started" as const }], monday9 + minute, false],
    ["a run by hand at another time", [{ firedAt: monday9 - 60 * minute, outcome: "started" as const }], monday9 + minute, false],
    ["any run, for a run outside every occurrence", [{ firedAt: monday9 + 30 * minute, outcome: "started" as const }], monday9 + 31 * minute, false],
  ])("counts %s as the occurrence's session", (_, runHistory, at, expected) => {
    expect(createdForOccurrence(record({ runHistory }), at, computerZone)).toBe(expected);
  });
});

describe("runs whose creation got no answer", () => {
  const minute = 60_000;
  const unanswered = (firedAt: number, sessionName = "Monday"): ScheduleRun => ({ firedAt, outcome: "error", unanswered: true, sessionName });
  it.each([
    ["one of the occurrence", [unanswered(monday9 - 2 * minute)], ["Monday"]],
    ["two of it, each with its name", [unanswered(monday9 - 2 * minute, "A"), unanswered(monday9 + minute, "B")], ["A", "B"]],
    ["one after which a run created the session", [unanswered(monday9 - 2 * minute), { firedAt: monday9, outcome: "started" as const, sessionId: "s" }], []],
    ["a refused one", [{ firedAt: monday9 - 2 * minute, outcome: "error" as const, reason: "Venue closed" }], []],
    ["one of the last week", [unanswered(monday9 - 7 * 86_400_000)], []],
    ["one without its name", [{ firedAt: monday9, outcome: "error" as const, unanswered: true }], []],
  ])("%s", (_, runHistory, names) => {
    expect(unansweredForOccurrence(record({ runHistory }), monday9 + 5 * minute, computerZone).map((run) => run.sessionName)).toEqual(names);
  });
});

describe("the run history", () => {
  const refused = (firedAt: number): ScheduleRun => ({ firedAt, outcome: "error", reason: "Venue closed" });
  const many = (from: number, count: number) => Array.from({ length: count }, (_, index) => refused(from + index));
  const started: ScheduleRun = { firedAt: 1, outcome: "started", sessionId: "s" };
  const unanswered: ScheduleRun = { firedAt: 2, outcome: "error", unanswered: true, sessionName: "Monday" };
  it.each([
    ["keeps the last 20", many(10, 20), refused(100), [...many(11, 19), refused(100)]],
    ["keeps the run that created the occurrence's session past 20 refused ones", [started, ...many(10, 20)], refused(100), [started, ...many(11, 19), refused(100)]],
    ["keeps the newest unanswered run after it", [started, unanswered, ...many(10, 20)], refused(100), [started, unanswered, ...many(11, 19), refused(100)]],
    ["drops an unanswered run older than the newest started one", [unanswered, { ...started, firedAt: 3 }, ...many(10, 20)], refused(100), [{ ...started, firedAt: 3 }, ...many(11, 19), refused(100)]],
  ])("%s", (_, history, run, kept) => {
    expect(withRun(history, run)).toEqual(kept);
  });

  it("still knows the occurrence has its session after 21 refused presses", () => {
    let runHistory: ScheduleRun[] = [{ firedAt: monday9 - 60_000, outcome: "started", sessionId: "s" }];
    for (let press = 0; press < 21; press += 1) runHistory = withRun(runHistory, refused(monday9 + press * 1000));
    expect(createdForOccurrence(record({ runHistory }), monday9 + 60_000, computerZone)).toBe(true);
  });
});

describe("scheduleDeadline", () => {
  const session = { sessionId: "ses-1", sessionName: "Monday" };

  it("ends the session at the end time, the next day when it is earlier than the start", () => {
    expect(scheduleDeadline(record({ endHour: 10, endMinute: 30 }), session, monday9 + 60_000, computerZone)).toEqual({
      sessionId: "ses-1",
      sessionName: "Monday",
      environment: "test",
      region: "us-east-1",
      userId: "host",
      endsAt: monday9 + 90 * 60_000,
      scheduleId: "s1",
      startsAt: monday9,
    });
    const late = record({ hour: 22, endHour: 1, endMinute: 0 });
    const mondayTen = Date.UTC(2026, 5, 2, 2, 0);
    expect(scheduleDeadline(late, session, mondayTen + 60_000, computerZone)?.endsAt).toBe(Date.UTC(2026, 5, 2, 5, 0));
  });

  it("gives none without an end time or when the end has passed", () => {
    expect(scheduleDeadline(record(), session, monday9, computerZone)).toBeNull();
    expect(scheduleDeadline(record({ endHour: 9, endMinute: 5 }), session, monday9 + 6 * 60_000, computerZone)).toBeNull();
  });
});

describe("scheduleSessionName and draft", () => {
  const venue = { venueId: "v1", venueName: "", displayName: "Grace Hall", wifiNetworkName: "Grace", wifiPassword: "pw" };

  it("expands the template, else the name, with the venue's name", () => {
    expect(scheduleSessionName(record({ nameTemplate: "{venue} {date}" }), venue, monday9)).toBe("Grace Hall 2026-06-01");
    expect(scheduleSessionName(record({ nameTemplate: "" }), venue, monday9)).toBe("Sunday service");
    expect(scheduleSessionName(record({ nameTemplate: "   ", name: "Scheduled session" }), venue, monday9)).toBe("Scheduled session");
    expect(scheduleSessionName(record({ nameTemplate: "  {venue}  " }), venue, monday9)).toBe("Grace Hall");
    expect(scheduleSessionName(record({ nameTemplate: "{venue}" }), { venueId: "v9" }, monday9)).toBe("v9");
  });

  it("takes the venue's Wi-Fi, and the venue's defaults when the stored draft is not an object", () => {
    const stored = { sessionName: "x", wifiNetworkName: "Other", wifiPassword: "" } as never;
    expect(scheduleSessionDraft(record({ draft: stored }), venue)).toMatchObject({ wifiNetworkName: "Grace", wifiPassword: "pw" });
    expect(scheduleSessionDraft(record({ draft: stored }), { venueId: "v1" })).toMatchObject({ wifiNetworkName: "Other", wifiPassword: "" });
    for (const draft of [null, "text", [1]]) {
      expect(scheduleSessionDraft(record({ draft }), venue)).toMatchObject({ sessionName: "", wifiPassword: "pw" });
    }
  });
});
