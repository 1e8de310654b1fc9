import { describe, expect, it } from "vitest";

import { deferred } from "../test-helpers/deferred";
import { fakeSessionsDeps } from "../test-helpers/fakeSessionDeps";
import { recordingLogger } from "../test-helpers/recordingLogger";
import type { TakeoverResult } from "../stores/sessionStore";
import type { Timers } from "../services/timers";
import { HELD_READ_RETRY_MS, HELD_READS, SessionActions, TAKEOVER_NOTICES } from "./sessionActions";

function setUp(hostsAnother = false, timers?: Pick<Timers, "startOnce">) {
  const fakes = fakeSessionsDeps();
  const logger = recordingLogger();
  fakes.host.hostedSessions = [{ sessionId: "s1", sessionName: "Morning", sessionStatus: "ACTIVE", venueId: "v1" }];
  const actions = new SessionActions({
    host: fakes.host,
    session: fakes.session,
    selection: fakes.deps.selection,
    hostViewer: fakes.hostViewer,
    hostViewerAvailable: () => fakes.regions.capabilities.hostMonitorOutputs,
    bindForceDisconnect: fakes.deps.bindings.bindForceDisconnect,
    hostsAnotherSession: () => hostsAnother,
    logger,
    timers,
  });
  const answer = (...results: Array<TakeoverResult | Error>) => {
    fakes.session.takeoverAnswers = results.map((result) => async () => {
      if (result instanceof Error) throw result;
      return result;
    });
  };
  return { ...fakes, actions, answer, logger };
}

describe("take over", () => {
  it("claimed: opens the session in host mode and keeps the force-disconnect subscription", async () => {
    const { actions, answer, calls, deps } = setUp();
    answer({ kind: "claimed", sessionId: "s1" });
    await actions.takeOver("s1");
    expect(deps.selection.selectedSession).toEqual({ sessionId: "s1", sessionName: "Morning", venueId: "v1" });
    expect([actions.takeoverOutcome, actions.takeoverWaiting, actions.notice]).toEqual(["claimed", false, null]);
    expect(calls).toEqual(["bindForceDisconnect s1 c-1", "wait s1 c-1"]);
  });

  it.each([
    [{ kind: "not-found", sessionId: "s1" } as const, TAKEOVER_NOTICES.notFound, "not-found"],
    [{ kind: "cancelled", sessionId: "s1" } as const, TAKEOVER_NOTICES.cancelled, "cancelled"],
  ])("%j: ends the subscription and says so", async (result, notice, outcome) => {
    const { actions, answer, calls, deps } = setUp();
    answer(result);
    await actions.takeOver("s1");
    expect(deps.selection.selectedSession).toBeNull();
    expect([actions.notice, actions.takeoverOutcome, actions.takeoverWaiting]).toEqual([{ text: notice }, outcome, false]);
    expect(calls).toEqual(["bindForceDisconnect s1 c-1", "wait s1 c-1", "endForceDisconnect s1"]);
  });

  it("a second force-disconnect request waits again on the same connection with its seconds shown", async () => {
    const { actions, session, calls, deps } = setUp();
    const second = deferred<TakeoverResult>();
    session.takeoverAnswers = [
      async () => ({ kind: "force-disconnect-requested", waitSeconds: 10 }),
      async () => ({ kind: "force-disconnect-requested", waitSeconds: 15 }),
      () => second.promise,
    ];
    const running = actions.takeOver("s1");
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect([actions.takeoverWaiting, actions.takeoverWaitSeconds]).toEqual([true, 15]);
    second.resolve({ kind: "claimed", sessionId: "s1" });
    await running;
    expect(calls).toEqual(["bindForceDisconnect s1 c-1", "wait s1 c-1", "wait s1 c-1", "wait s1 c-1"]);
    expect(deps.selection.selectedSession?.sessionId).toBe("s1");
  });

  it("cancelling while a wait is pending leaves with the cancelled notice", async () => {
    const { actions, session, calls } = setUp();
    const pending = deferred<TakeoverResult>();
    session.takeoverAnswers = [async () => ({ kind: "force-disconnect-requested", waitSeconds: 10 }), () => pending.promise];
    const running = actions.takeOver("s1");
    await new Promise((resolve) => setTimeout(resolve, 0));
    actions.cancelTakeover();
    expect([actions.takeoverWaiting, actions.notice]).toEqual([false, { text: TAKEOVER_NOTICES.cancelled }]);
    pending.resolve({ kind: "force-disconnect-requested", waitSeconds: 10 });
    await running;
    expect(calls.filter((call) => call.startsWith("wait"))).toHaveLength(2);
    expect(calls).toContain("cancelTakeover");
    expect(calls.at(-1)).toBe("endForceDisconnect s1");
    expect(actions.takeoverWaiting).toBe(false);
  });

  it("a failing call ends the take-over with its notice and a warning", async () => {
    const { actions, answer, calls, logger } = setUp();
    answer(new Error("claim refused"));
    await actions.takeOver("s1");
    expect([actions.notice, actions.takeoverWaiting]).toEqual([{ text: TAKEOVER_NOTICES.failed }, false]);
    expect(calls.at(-1)).toBe("endForceDisconnect s1");
    expect(logger.has("warn", "controlPanel: takeover failed (sessionId=s1 error=claim refused)")).toBe(true);
  });

  it("claimed for a session the rows lack: reads it from the service before opening it", async () => {
    const { actions, answer, deps, host, log } = setUp();
    host.serviceSessions = { gone: { sessionId: "gone", sessionName: "Evening", sessionStatus: "ACTIVE", venueId: "v2" } };
    answer({ kind: "claimed", sessionId: "gone" });
    await actions.takeOver("gone");
    expect(log).toEqual(["lookUp gone"]);
    expect(deps.selection.selectedSession).toEqual({ sessionId: "gone", sessionName: "Evening", venueId: "v2" });
    expect(host.hostedSessions[0]).toMatchObject({ sessionId: "gone", sessionStatus: "ACTIVE" });
    // A listed session needs no look-up.
    answer({ kind: "claimed", sessionId: "s1" });
    await actions.takeOver("s1");
    expect(log).toEqual(["lookUp gone"]);
  });

  it("opening a session ends a pending wait; its later answer changes nothing", async () => {
    const { actions, session, calls, deps } = setUp();
    const pending = deferred<TakeoverResult>();
    session.takeoverAnswers = [async () => ({ kind: "force-disconnect-requested", waitSeconds: 10 }), () => pending.promise];
    const running = actions.takeOver("s1");
    await new Promise((resolve) => setTimeout(resolve, 0));
    actions.openSession("other");
    expect(calls).toContain("cancelTakeover");
    expect([actions.takeoverWaiting, actions.takeoverOutcome, actions.notice]).toEqual([false, null, null]);
    pending.resolve({ kind: "claimed", sessionId: "s1" });
    await running;
    expect(deps.selection.selectedSession?.sessionId).toBe("other");
    expect([actions.takeoverOutcome, actions.notice]).toEqual([null, null]);
    expect(calls.at(-1)).toBe("endForceDisconnect s1");
    // Without a pending wait, opening cancels nothing.
    const cancels = calls.filter((call) => call === "cancelTakeover").length;
    actions.openSession("s1");
    expect(calls.filter((call) => call === "cancelTakeover")).toHaveLength(cancels);
  });

  it("take over and host viewing are refused while another session is hosted here", async () => {
    const { actions, calls, log, deps } = setUp(true);
    await actions.takeOver("s1");
    await actions.joinAsHostViewer("s1");
    expect(actions.notice).toEqual({ key: "session.anotherSessionRunning" });
    expect([calls, log, deps.selection.selectedSession]).toEqual([[], [], null]);
  });
});

describe("open session and host viewing", () => {
  it("opening allows one automatic resume per opening and clears the notice", async () => {
    const { actions, answer, deps } = setUp();
    answer({ kind: "not-found", sessionId: "s1" });
    await actions.takeOver("s1");
    actions.openSession("s1");
    expect(actions.notice).toBeNull();
    expect([actions.claimAutoResume("s1"), actions.claimAutoResume("s1")]).toEqual([true, false]);
    actions.openSession("s1");
    expect(actions.claimAutoResume("s1")).toBe(true);
    actions.openSession("gone");
    expect(deps.selection.selectedSession).toEqual({ sessionId: "gone", sessionName: "gone" });
  });

  it("joins as host viewer with the first language, and stays on the list when refused", async () => {
    const { actions, deps, hostViewer, host, log } = setUp();
    host.transcribeLanguages = [{ code: "es", name: "Spanish" }];
    hostViewer.joinAnswer = false;
    await actions.joinAsHostViewer("s1");
    expect(deps.selection.selectedSession).toBeNull();
    hostViewer.joinAnswer = true;
    await actions.joinAsHostViewer("s1");
    expect(log).toEqual(["join s1 es", "join s1 es"]);
    expect(deps.selection.selectedSession).toEqual({ sessionId: "s1", sessionName: "Morning", venueId: "v1", mode: "host-viewer" });
  });

  it("does nothing for host viewing where the region has no host-monitor outputs", async () => {
    const { actions, regions, log } = setUp();
    regions.capabilities.hostMonitorOutputs = false;
    await actions.joinAsHostViewer("s1");
    expect(log).toEqual([]);
  });
});

describe("resuming a held session outside the listing", () => {
  // The row of the held session appears at the service after this many waits (null: never).
  it.each<[string, number | null, boolean, number[]]>([
    ["read at once", 0, true, []],
    ["read at the third try", 2, true, [HELD_READ_RETRY_MS, 2 * HELD_READ_RETRY_MS]],
    ["never read", null, false, [HELD_READ_RETRY_MS, 2 * HELD_READ_RETRY_MS, 4 * HELD_READ_RETRY_MS]],
  ])("%s: opens it at once, reads its record at most HELD_READS times, and answers whether it was read", async (_case, readableAfter, known, waits) => {
    const delays: number[] = [];
    const row = { sessionId: "held", sessionName: "Vigil", sessionStatus: "ACTIVE", venueId: "v1" };
    const fakes = setUp(false, {
      startOnce: (run, delay) => {
        delays.push(delay);
        if (delays.length === readableAfter) fakes.host.serviceSessions.held = row;
        run();
        return setTimeout(() => {}, 0);
      },
    });
    if (readableAfter === 0) fakes.host.serviceSessions.held = row;
    const resuming = fakes.actions.resumeHeld("held", "c-old");
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(fakes.deps.selection.selectedSession?.sessionId).toBe("held");
    expect(await resuming).toBe(known);
    expect(delays).toEqual(waits);
    expect(fakes.log.filter((entry) => entry === "lookUp held")).toHaveLength(waits.length + 1);
    expect(waits.length + 1).toBeLessThanOrEqual(HELD_READS);
    // A record never read releases its hosting: a later listing showing it ACTIVE resumes nothing.
    expect(fakes.actions.claimAutoResume("held")).toBe(known);
  });
});
