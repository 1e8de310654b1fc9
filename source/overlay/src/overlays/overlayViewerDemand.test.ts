import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createLogger } from "../services/appLogger";
import { RecordingSink } from "../test-helpers/recordingSink";
import {
  OverlayViewerDemand,
  viewerDemandGate,
  type HeartbeatAnswer,
  type HostMonitorEntry,
  type HostMonitorOperations,
  type HostMonitorScope,
} from "./overlayViewerDemand";

type Sent =
  | { op: "join" | "update"; scope: HostMonitorScope; languages: string[] }
  | { op: "heartbeat"; scope: HostMonitorScope; languages: string[] }
  | { op: "leave"; scope: HostMonitorScope };

class FakeHostMonitor implements HostMonitorOperations {
  readonly sent: Sent[] = [];
  syncAnswers: Array<boolean | Error> = [];
  heartbeatAnswers: Array<HeartbeatAnswer | Error> = [];

  async sync(scope: HostMonitorScope, entries: HostMonitorEntry[], isJoin: boolean): Promise<boolean> {
    this.sent.push({ op: isJoin ? "join" : "update", scope, languages: entries.map((entry) => entry.language) });
    for (const entry of entries) expect(entry.outputId).toBe(entry.language);
    const answer = this.syncAnswers.shift() ?? true;
    if (answer instanceof Error) throw answer;
    return answer;
  }

  async heartbeat(scope: HostMonitorScope, entries: HostMonitorEntry[]): Promise<HeartbeatAnswer> {
    this.sent.push({ op: "heartbeat", scope, languages: entries.map((entry) => entry.language) });
    const answer = this.heartbeatAnswers.shift() ?? { success: true, status: "OK" };
    if (answer instanceof Error) throw answer;
    return answer;
  }

  async leave(scope: HostMonitorScope): Promise<boolean> {
    this.sent.push({ op: "leave", scope });
    return true;
  }

  ops(): string[] {
    return this.sent.map((entry) => entry.op);
  }
}

function setup() {
  const monitor = new FakeHostMonitor();
  const sink = new RecordingSink();
  let connections = 0;
  let visible: (() => void) | null = null;
  const demand = new OverlayViewerDemand(monitor, {
    makeInstanceId: () => "inst",
    makeConnectionId: () => `conn-${++connections}`,
    onVisibilityRegained: (callback) => {
      visible = callback;
      return () => {
        visible = null;
      };
    },
    logger: createLogger(sink),
  });
  return { demand, monitor, sink, regainVisibility: () => visible?.() };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("OverlayViewerDemand", () => {
  it("joins, updates and leaves, with the heartbeat from the join to the leave", async () => {
    const { demand, monitor, sink } = setup();
    await demand.ensure("s", "de");
    await vi.advanceTimersByTimeAsync(0);
    expect(monitor.sent.slice(0, 2)).toMatchObject([
      { op: "join", scope: { sessionId: "s", instanceId: "inst", monitorSetId: "s", connectionId: "conn-1" }, languages: ["de"] },
      { op: "heartbeat", languages: ["de"] },
    ]);
    await demand.ensure("s", "fr");
    expect(monitor.sent.at(-1)).toMatchObject({ op: "update", languages: ["de", "fr"] });
    const lines = sink.texts.length;
    await demand.ensure("s", "fr");
    expect(sink.texts).toHaveLength(lines);

    await vi.advanceTimersByTimeAsync(30000);
    expect(monitor.sent.at(-1)).toMatchObject({ op: "heartbeat", languages: ["de", "fr"] });
    await demand.release("s", "fr");
    expect(monitor.sent.at(-1)).toMatchObject({ op: "update", languages: ["de"] });
    await demand.release("s", "de");
    expect(monitor.sent.at(-1)).toMatchObject({ op: "leave", scope: { connectionId: "conn-1" } });
    const count = monitor.sent.length;
    await vi.advanceTimersByTimeAsync(90000);
    expect(monitor.sent).toHaveLength(count);

    await demand.ensure("s", "de");
    expect(monitor.sent[count]).toMatchObject({ op: "join", scope: { connectionId: "conn-2" } });
  });

  it("retries a refused sync after 5, 10, 20 and 30 s, then a success resets the delay", async () => {
    const { demand, monitor, sink } = setup();
    monitor.syncAnswers = [false, new Error("network down"), false, false];
    await demand.ensure("s", "de");
    const joinsAt: number[] = [];
    const start = Date.now();
    for (let second = 0; second <= 70; second += 1) {
      const joins = monitor.sent.filter((entry) => entry.op === "join").length;
      while (joinsAt.length < joins) joinsAt.push((Date.now() - start) / 1000);
      await vi.advanceTimersByTimeAsync(1000);
    }
    expect(joinsAt).toEqual([0, 5, 15, 35, 65]);
    expect(sink.texts.some((line) => line.includes("sync failed") && line.includes("error=network down"))).toBe(true);
    // Confirmed on the fifth try; the next refusal waits the first delay again.
    monitor.syncAnswers = [false];
    await demand.ensure("s", "fr");
    expect(sink.texts.filter((line) => line.includes("retrying")).at(-1)).toContain("delayMs=5000");
  });

  it("drops the demand without retry when the session is terminated", async () => {
    const { demand, monitor, sink } = setup();
    monitor.heartbeatAnswers = [{ success: false, status: "SESSION_TERMINATED" }];
    await demand.ensure("s", "de");
    await vi.advanceTimersByTimeAsync(120000);
    expect(monitor.ops()).toEqual(["join", "heartbeat"]);
    expect(sink.texts.some((line) => line.includes("session terminated, dropping local demand"))).toBe(true);
    await demand.release("s", "de");
    expect(monitor.ops()).toEqual(["join", "heartbeat"]);
  });

  it("re-joins after a rejected heartbeat and restarts the heartbeat", async () => {
    const { demand, monitor } = setup();
    monitor.heartbeatAnswers = [{ success: false, status: "NOT_FOUND" }];
    await demand.ensure("s", "de");
    await vi.advanceTimersByTimeAsync(4999);
    expect(monitor.ops()).toEqual(["join", "heartbeat"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(monitor.ops()).toEqual(["join", "heartbeat", "join", "heartbeat"]);
    await vi.advanceTimersByTimeAsync(30000);
    expect(monitor.ops()).toEqual(["join", "heartbeat", "join", "heartbeat", "heartbeat"]);
  });

  it("keeps the registration after a heartbeat that could not be sent, and beats on visibility regain", async () => {
    const { demand, monitor, regainVisibility } = setup();
    monitor.heartbeatAnswers = [new Error("offline")];
    await demand.ensure("s", "de");
    regainVisibility();
    await vi.advanceTimersByTimeAsync(0);
    expect(monitor.ops()).toEqual(["join", "heartbeat", "heartbeat"]);
    await demand.ensure("s", "de");
    expect(monitor.ops()).toHaveLength(3);
  });

  it("reconcileNow leaves a confirmed session alone and retries an unconfirmed one at once", async () => {
    const { demand, monitor } = setup();
    await demand.ensure("a", "de");
    await demand.reconcileNow("a");
    expect(monitor.ops()).toEqual(["join", "heartbeat"]);
    monitor.syncAnswers = [false, false, true];
    await demand.ensure("b", "fr");
    await vi.advanceTimersByTimeAsync(5000);
    expect(monitor.ops().filter((op) => op === "join")).toHaveLength(3);
    await demand.reconcileNow("b");
    expect(monitor.ops().filter((op) => op === "join")).toHaveLength(4);
    await demand.reconcileNow("nobody");
  });
});

describe("viewerDemandGate", () => {
  it("with the switch off creates nothing and sends nothing", async () => {
    const factory = vi.fn();
    const gate = viewerDemandGate(() => false, factory);
    await gate.ensure("s", "de");
    await gate.reconcileNow("s");
    await gate.release("s", "de");
    expect(factory).not.toHaveBeenCalled();
  });

  it("passes a release on to an existing demand whatever the switch says", async () => {
    let on = true;
    const monitor = new FakeHostMonitor();
    const gate = viewerDemandGate(
      () => on,
      () => new OverlayViewerDemand(monitor, { logger: createLogger(new RecordingSink()), onVisibilityRegained: () => () => {} }),
    );
    await gate.ensure("s", "de");
    on = false;
    await gate.ensure("s", "fr");
    await gate.release("s", "de");
    expect(monitor.ops()).toEqual(["join", "heartbeat", "leave"]);
  });
});
