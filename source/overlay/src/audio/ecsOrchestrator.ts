// Makes sure the service runs an audio worker before the pipeline connects: scale up when
// nothing is wanted, then poll until one runs or the wait limit passes.

import { action, makeObservable, observable } from "mobx";

import { appLogger } from "../services/appLogger";
import type { EcsServiceStatus } from "../services/cloud/graphql/types";
import { errorMessage } from "../services/errors";

export const WORKER_POLL_MS = 10000;
export const WORKER_WAIT_LIMIT_MS = 180000;
export const SCALE_UP_REASON = "host_audio_start";

export type WorkerPhase = "idle" | "checking" | "requesting" | "starting" | "provisioning" | "ready" | "timed-out";
export type WorkerReadiness = "ready" | "timed-out";

// A missing count reads as 0.
export interface EcsApi {
  getEcsServiceStatus(): Promise<EcsServiceStatus | null | undefined>;
  requestEcsScaleUp(reason: string): Promise<unknown>;
}

export class EcsOrchestrator {
  phase: WorkerPhase = "idle";
  private pollTimer: ReturnType<typeof setTimeout> | null = null;
  private overallTimer: ReturnType<typeof setTimeout> | null = null;
  private pending: ((result: WorkerReadiness) => void) | null = null;
  private call = 0;

  constructor(private readonly api: EcsApi) {
    makeObservable<EcsOrchestrator, "setPhase">(this, { phase: observable, setPhase: action });
  }

  // A newer call replaces this one's wait, which then answers "timed-out".
  async ensureWorkerReady(): Promise<WorkerReadiness> {
    this.clearTimers();
    this.pending?.("timed-out");
    this.pending = null;
    const call = ++this.call;
    const replaced = () => call !== this.call;
    this.setPhase("checking");

    const status = await this.api.getEcsServiceStatus();
    if (replaced()) return "timed-out";
    if ((status?.runningCount ?? 0) > 0) return this.finish("ready");
    if ((status?.desiredCount ?? 0) === 0) {
      this.setPhase("requesting");
      await this.api.requestEcsScaleUp(SCALE_UP_REASON);
      if (replaced()) return "timed-out";
    } else {
      this.setPhase((status?.pendingCount ?? 0) > 0 ? "starting" : "provisioning");
    }

    return new Promise<WorkerReadiness>((resolve) => {
      this.pending = resolve;
      this.overallTimer = setTimeout(() => this.finish("timed-out"), WORKER_WAIT_LIMIT_MS);
      const poll = async () => {
        this.pollTimer = null;
        try {
          const next = await this.api.getEcsServiceStatus();
          if (replaced() || this.pending !== resolve) return;
          if ((next?.runningCount ?? 0) > 0) {
            this.finish("ready");
            return;
          }
          this.setPhase((next?.pendingCount ?? 0) > 0 ? "starting" : "provisioning");
        } catch (reason) {
          if (replaced() || this.pending !== resolve) return;
          appLogger.warn("ecsOrchestrator: status poll failed", { error: errorMessage(reason) });
        }
        this.pollTimer = setTimeout(() => void poll(), WORKER_POLL_MS);
      };
      this.pollTimer = setTimeout(() => void poll(), WORKER_POLL_MS);
    });
  }

  private finish(result: WorkerReadiness): WorkerReadiness {
    this.clearTimers();
    this.setPhase(result);
    const settle = this.pending;
    this.pending = null;
    settle?.(result);
    return result;
  }

  private clearTimers(): void {
    if (this.pollTimer !== null) clearTimeout(this.pollTimer);
    if (this.overallTimer !== null) clearTimeout(this.overallTimer);
    this.pollTimer = null;
    this.overallTimer = null;
  }

  private setPhase(phase: WorkerPhase): void {
    this.phase = phase;
  }
}
