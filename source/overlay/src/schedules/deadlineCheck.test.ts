import { observable } from "mobx";
import { describe, expect, it } from "vitest";

import { deferred } from "../test-helpers/deferred";
import { recordingLogger } from "../test-helpers/recordingLogger";
import { deadlineAlarms } from "./alarms";
import { closeSessionForDeadline, sessionDeadlineCheck, type CloseResult, type DeadlineCheckDependencies } from "./deadlineCheck";
import { withCloseFailure, type SessionDeadline } from "./deadlineRules";

const ends = 1_000_000_000;
const texts = () => ({ title: "t", body: "b" });
const deadline = (fields: Partial<SessionDeadline> = {}): SessionDeadline => ({
  sessionId: "ses",
  sessionName: "Evening",
  endsAt: ends,
  ...fields,
});

function harness(list: SessionDeadline[], close: (sessionId: string) => Promise<CloseResult>, status = "ACTIVE") {
  const calls: string[] = [];
  const logger = recordingLogger();
  let current = list;
  // The time a close settles at: the check's instant unless a test moves it on.
  let clock = 0;
  const deps: DeadlineCheckDependencies = {
    now: () => clock,
    deadlines: () => current,
    sessionStatus: () => status,
    close: (sessionId) => {
      calls.push(`close ${sessionId}`);
      return close(sessionId);
    },
    forget: (sessionId) => {
      calls.push(`forget ${sessionId}`);
      current = current.filter((d) => d.sessionId !== sessionId);
    },
    recordCloseFailure: (sessionId, now) => {
      calls.push(`failure ${sessionId}`);
      current = current.map((d) => (d.sessionId === sessionId ? withCloseFailure(d, now) : d));
    },
    openWarning: (sessionId) => calls.push(`warning ${sessionId}`),
    report: (d, result) => calls.push(`report ${d.sessionId} ${result.ended}`),
    logger,
  };
  const check = sessionDeadlineCheck(deps);
  return {
    check: (now: number) => {
      clock = now;
      return check(now);
    },
    setClock: (now: number) => (clock = now),
    deps,
    calls,
    logger,
    current: () => current,
  };
}

describe("sessionDeadlineCheck", () => {
  it.each([
    ["running", ends - 900_001, []],
    ["ending soon", ends - 900_000, ["warning ses"]],
    ["due", ends, ["close ses", "forget ses", "report ses true"]],
  ])("a %s deadline", async (_, now, calls) => {
    const run = harness([deadline()], () => Promise.resolve({ ended: true }));
    await run.check(now);
    expect(run.calls).toEqual(calls);
  });

  it("opens no warning that was dismissed for this end, and forgets a terminated session", async () => {
    const dismissed = harness([deadline({ warningDismissedFor: ends })], () => Promise.resolve({ ended: true }));
    await dismissed.check(ends - 60_000);
    expect(dismissed.calls).toEqual([]);
    const terminated = harness([deadline()], () => Promise.resolve({ ended: true }), "TERMINATED");
    await terminated.check(ends);
    expect(terminated.calls).toEqual(["forget ses"]);
  });

  it("retries failed closes after 30, 60 and 120 s, reporting only the first and logging each", async () => {
    const run = harness([deadline()], () => Promise.reject(new Error("offline")));
    await run.check(ends);
    const attempts = [run.current()[0].nextCloseAttemptAt];
    await run.check(attempts[0]! - 1);
    await run.check(attempts[0]!);
    attempts.push(run.current()[0].nextCloseAttemptAt);
    await run.check(attempts[1]!);
    attempts.push(run.current()[0].nextCloseAttemptAt);
    expect(attempts).toEqual([ends + 30_000, ends + 90_000, ends + 210_000]);
    expect(run.calls.filter((call) => call.startsWith("report"))).toEqual(["report ses false"]);
    expect(run.logger.lines().filter((line) => line.startsWith("warn sessionDeadlineCheck: automatic close failed"))).toHaveLength(3);
    expect(run.logger.has("warn", "sessionDeadlineCheck: automatic close failed (sessionId=ses attempt=3 reason=offline)")).toBe(true);
  });

  it("backs off from when a slow close failed, so its retry alarm lies ahead", async () => {
    const held = deferred<CloseResult>();
    const run = harness([deadline()], () => held.promise);
    const closing = observable.set<string>();
    const check = sessionDeadlineCheck({ ...run.deps, closing });
    const first = check(ends);
    expect(deadlineAlarms(run.current(), ends + 1, texts, { closing: (id) => closing.has(id) })).toEqual([]);
    run.setClock(ends + 30_000);
    held.reject(new Error("timed out"));
    await first;
    expect(run.current()[0].nextCloseAttemptAt).toBe(ends + 60_000);
    expect(deadlineAlarms(run.current(), ends + 30_000, texts, { closing: (id) => closing.has(id) }).map((a) => [a.id, a.fireAtMs])).toEqual([
      ["ses:retry", ends + 60_000],
    ]);
  });

  it("shares its in-flight set with a later check function, and opens a warning once per end", async () => {
    const held = deferred<CloseResult>();
    const closing = observable.set<string>();
    const shown = new Map<string, number>();
    const run = harness([deadline(), deadline({ sessionId: "soon", endsAt: ends + 600_000 })], () => held.promise);
    const deps = {
      ...run.deps,
      closing,
      warningShown: (d: SessionDeadline) => shown.get(d.sessionId) === d.endsAt,
      openWarning: (sessionId: string) => {
        run.deps.openWarning(sessionId);
        shown.set(sessionId, run.current().find((d) => d.sessionId === sessionId)!.endsAt);
      },
    };
    const first = sessionDeadlineCheck(deps)(ends);
    await sessionDeadlineCheck(deps)(ends + 1);
    held.resolve({ ended: true });
    await first;
    expect(run.calls).toEqual(["close ses", "warning soon", "forget ses", "report ses true"]);
  });

  it("never closes a session twice while its close is in flight", async () => {
    const held = deferred<CloseResult>();
    const run = harness([deadline()], () => held.promise);
    const first = run.check(ends);
    await run.check(ends + 1);
    held.resolve({ ended: true });
    await first;
    expect(run.calls).toEqual(["close ses", "forget ses", "report ses true"]);
  });
});

describe("closeSessionForDeadline", () => {
  const backend = (ended: boolean) => ({ endOnBackend: () => Promise.resolve(ended), lastError: () => "Could not end" });

  it.each([
    ["ended by its controller with a summary", { summary: 1 }, "live", { ended: true }],
    ["ended by its controller without a summary", null, "ended", { ended: true }],
    ["left running by its controller", null, "live", { ended: false, reason: "Could not end" }],
  ])("a session %s", async (_, answer, phase, expected) => {
    const controller = { status: { phase }, endSession: () => Promise.resolve(answer) };
    expect(await closeSessionForDeadline("ses", { ...backend(false), ownedLifecycle: () => controller })).toEqual(expected);
  });

  it("ends at the service when this computer does not own it", async () => {
    expect(await closeSessionForDeadline("ses", { ...backend(true), ownedLifecycle: () => null })).toEqual({ ended: true });
    expect(await closeSessionForDeadline("ses", { ...backend(false), ownedLifecycle: () => null })).toEqual({
      ended: false,
      reason: "Could not end",
    });
  });
});
