// The automatic audio retries: audio lost on the network while live is retried by itself, the
// first attempt AUDIO_RETRY_FIRST_MS after the loss, each later one twice as long after the
// previous one failed, at most AUDIO_RETRY_MAX_MS. They run while HOST ownership is held with the
// audio failed and no go-live, stop, exit, end or remote termination has come since the loss
// (each raises the lifecycle's generation); a success ends them. A go-live or resume holds them:
// nothing is due until it has an outcome.

import type { AppLogger } from "../../services/appLogger";
import type { TimerHandle, Timers } from "../../services/timers";

export const AUDIO_RETRY_FIRST_MS = 10_000;
export const AUDIO_RETRY_MAX_MS = 60_000;

export interface AudioRetryHost {
  readonly generation: number;
  readonly sessionId: string | null;
  // HOST ownership held with the audio failed.
  holdsFailedAudio(): boolean;
  // One automatic attempt, until it has an outcome.
  retry(): Promise<unknown>;
  setRetrying(value: boolean): void;
  // Told once when live audio is lost on the network, and once when it streams again.
  notices?: { lost(sessionId: string): void; restored(sessionId: string): void };
  timers: Timers;
  log: AppLogger;
}

export interface RetryRun {
  generation: number;
  delayMs: number;
  timer: TimerHandle | null;
  held: boolean;
}

export class AudioRetries {
  private run: RetryRun | null = null;

  constructor(private readonly host: AudioRetryHost) {}

  start(): void {
    const { sessionId } = this.host;
    this.end(false);
    const run: RetryRun = { generation: this.host.generation, delayMs: AUDIO_RETRY_FIRST_MS, timer: null, held: false };
    this.run = run;
    this.host.setRetrying(true);
    this.host.log.info("audio retries: starting", { sessionId, delayMs: AUDIO_RETRY_FIRST_MS });
    if (sessionId) this.host.notices?.lost(sessionId);
    this.schedule(run);
  }

  // The retries under way, their next attempt no longer due; none when there are none.
  hold(): RetryRun | null {
    const run = this.run;
    if (!run) return null;
    if (run.timer !== null) this.host.timers.cancelOnce(run.timer);
    run.timer = null;
    run.held = true;
    return run;
  }

  // The attempt holding them runs in a new generation, which they now belong to.
  joinGeneration(run: RetryRun | null, generation: number): void {
    if (run) run.generation = generation;
  }

  // Retries that were under way go on after a failed attempt while ownership is still held with
  // the audio failed, so the notice that they run stays true; otherwise they end.
  afterFailedAttempt(run: RetryRun | null): void {
    if (!run || this.run !== run) return;
    if (this.host.holdsFailedAudio()) {
      this.host.log.info("audio retries: going on after a failed attempt", { sessionId: this.host.sessionId, delayMs: run.delayMs });
      this.schedule(run);
    } else this.end(false);
  }

  // `restored`: the audio streams again, which the notices are told.
  end(restored: boolean): void {
    const run = this.run;
    if (!run) return;
    this.run = null;
    if (run.timer !== null) this.host.timers.cancelOnce(run.timer);
    this.host.setRetrying(false);
    const { sessionId } = this.host;
    this.host.log.info(restored ? "audio retries: audio restored" : "audio retries: stopped", { sessionId });
    if (restored && sessionId) this.host.notices?.restored(sessionId);
  }

  private schedule(run: RetryRun): void {
    run.held = false;
    run.timer = this.host.timers.startOnce(() => {
      run.timer = null;
      void this.attempt(run);
    }, run.delayMs);
  }

  private mayGoOn(run: RetryRun): boolean {
    return this.run === run && run.generation === this.host.generation && this.host.holdsFailedAudio();
  }

  private async attempt(run: RetryRun): Promise<void> {
    if (!this.mayGoOn(run)) {
      if (this.run === run) this.end(false);
      return;
    }
    await this.host.retry();
    if (this.run !== run || run.held) return;
    if (!this.mayGoOn(run)) {
      this.end(false);
      return;
    }
    run.delayMs = Math.min(run.delayMs * 2, AUDIO_RETRY_MAX_MS);
    this.host.log.info("audio retries: next attempt", { sessionId: this.host.sessionId, delayMs: run.delayMs });
    this.schedule(run);
  }
}
