import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { appLogger } from "../services/appLogger";
import type { EcsServiceStatus } from "../services/cloud/graphql/types";
import { EcsOrchestrator } from "./ecsOrchestrator";

const status = (runningCount: number, desiredCount: number, pendingCount = 0): EcsServiceStatus => ({
  runningCount,
  desiredCount,
  pendingCount,
});

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

function orchestrator(answers: (EcsServiceStatus | Error)[]) {
  const getEcsServiceStatus = vi.fn(async () => {
    const next = answers.length > 1 ? answers.shift()! : answers[0];
    if (next instanceof Error) throw next;
    return next;
  });
  const requestEcsScaleUp = vi.fn(async () => null);
  return { worker: new EcsOrchestrator({ getEcsServiceStatus, requestEcsScaleUp }), getEcsServiceStatus, requestEcsScaleUp };
}

describe("worker readiness", () => {
  it("a running worker is ready at once, without a scale-up", async () => {
    const { worker, requestEcsScaleUp } = orchestrator([status(1, 1)]);
    expect(await worker.ensureWorkerReady()).toBe("ready");
    expect(worker.phase).toBe("ready");
    expect(requestEcsScaleUp).not.toHaveBeenCalled();
  });

  it("nothing wanted: one scale-up, polls every 10000 ms, timed-out after 180000 ms", async () => {
    const { worker, requestEcsScaleUp, getEcsServiceStatus } = orchestrator([status(0, 0)]);
    const result = worker.ensureWorkerReady();
    await vi.advanceTimersByTimeAsync(0);
    expect(worker.phase).toBe("requesting");
    expect(requestEcsScaleUp.mock.calls).toEqual([["host_audio_start"]]);
    await vi.advanceTimersByTimeAsync(10000);
    expect(getEcsServiceStatus).toHaveBeenCalledTimes(2);
    expect(worker.phase).toBe("provisioning");
    // The first read and one poll every 10000 ms up to 170000 ms.
    await vi.advanceTimersByTimeAsync(170000 - 1);
    expect(getEcsServiceStatus).toHaveBeenCalledTimes(18);
    await vi.advanceTimersByTimeAsync(1);
    expect(await result).toBe("timed-out");
    expect(worker.phase).toBe("timed-out");
    expect(requestEcsScaleUp).toHaveBeenCalledOnce();
    await vi.advanceTimersByTimeAsync(60000);
    expect(getEcsServiceStatus).toHaveBeenCalledTimes(18);
  });

  it("a pending worker shows starting, then ready on the poll that finds it running", async () => {
    const { worker, requestEcsScaleUp } = orchestrator([status(0, 1, 1), status(0, 1, 1), status(1, 1)]);
    const result = worker.ensureWorkerReady();
    await vi.advanceTimersByTimeAsync(0);
    expect(worker.phase).toBe("starting");
    await vi.advanceTimersByTimeAsync(20000);
    expect(await result).toBe("ready");
    expect(requestEcsScaleUp).not.toHaveBeenCalled();
  });

  it("a failed poll is logged and polling goes on", async () => {
    const warn = vi.spyOn(appLogger, "warn").mockImplementation(() => {});
    const { worker } = orchestrator([status(0, 1), new Error("throttled"), status(1, 1)]);
    const result = worker.ensureWorkerReady();
    await vi.advanceTimersByTimeAsync(20000);
    expect(await result).toBe("ready");
    expect(warn).toHaveBeenCalledWith("ecsOrchestrator: status poll failed", { error: "throttled" });
  });

  it("a failed first read or scale-up reaches the caller", async () => {
    await expect(orchestrator([new Error("no status")]).worker.ensureWorkerReady()).rejects.toThrow("no status");
    const failing = orchestrator([status(0, 0)]);
    failing.requestEcsScaleUp.mockRejectedValueOnce(new Error("scale refused"));
    await expect(failing.worker.ensureWorkerReady()).rejects.toThrow("scale refused");
  });

  it("a replaced wait answers timed-out when the newer call starts", async () => {
    const { worker, getEcsServiceStatus } = orchestrator([status(0, 1), status(0, 1), status(1, 1)]);
    const first = worker.ensureWorkerReady();
    await vi.advanceTimersByTimeAsync(0);
    const second = worker.ensureWorkerReady();
    expect(await first).toBe("timed-out");
    await vi.advanceTimersByTimeAsync(10000);
    expect(await second).toBe("ready");
    expect(getEcsServiceStatus).toHaveBeenCalledTimes(3);
  });
});
