// The go-live state machine of one hosted session: HOST ownership, heartbeat, audio worker,
// stream and microphone in a fixed order, and the ways back down. Every operation reports
// through `status`; none fails towards its caller. It composes the go-live sequences
// (lifecycle/sequences), the start in flight and its rules (lifecycle/startFlights), the
// automatic audio retries (lifecycle/audioRetries) and how a release's failures read
// (lifecycle/release).

import { action, makeObservable, observable } from "mobx";

import type { AudioConnectParams, AudioPipeline, AudioStreamError, AudioTransportState } from "../audio/audioPipeline";
import type { WorkerReadiness } from "../audio/ecsOrchestrator";
import { appLogger, type AppLogger } from "../services/appLogger";
import { networkFailure, NETWORK_FAILURE_TEXT } from "../services/cloud/cloudCallLimit";
import { errorMessage } from "../services/errors";
import { pageTimers, type Timers } from "../services/timers";
import { AudioRetries, type AudioRetryHost } from "./lifecycle/audioRetries";
import {
  isTransportFailure,
  messageOr,
  protectionErrorDetail,
  releaseTimeout,
  unconfirmedDetail,
  type ReleaseOperation,
} from "./lifecycle/release";
import type { Sequence, SequenceContext, SequenceSteps, SessionInfo } from "./lifecycle/sequences";
import { StartFlights, startFlight, type StartFlight } from "./lifecycle/startFlights";

// The composing modules' names other stores and tests use.
export { AUDIO_RETRY_FIRST_MS, AUDIO_RETRY_MAX_MS } from "./lifecycle/audioRetries";
export { isTransportFailure, type ReleaseOperation } from "./lifecycle/release";
export {
  runGoLiveSequence,
  runResumeActiveSequence,
  type GoLiveSequenceResult,
  type Sequence,
  type SequenceContext,
  type SequenceSteps,
  type SessionInfo,
} from "./lifecycle/sequences";

export type LifecyclePhase =
  | "idle"
  | "starting"
  | "worker-starting"
  | "connecting-audio"
  | "live"
  | "audio-failed"
  | "ending"
  | "ended"
  | "release-unconfirmed";

export interface LifecycleStatus {
  phase: LifecyclePhase;
  sessionId: string | null;
  detail: string | null;
  busy: boolean;
  reconnecting: boolean;
}

export type SwitchOutcome = "switched" | "superseded" | "failed" | "not-live";

export const ANOTHER_SESSION_HOSTED = "This computer is already running another session";
export const INFO_UNAVAILABLE_DETAIL = "Live — session info unavailable, using cached state";
export const ENDED_BY_STATE_DETAIL = "Session ended — confirmed by session state";
export const ENDED_REMOTELY_DETAIL = "Session ended remotely";

export class StartFailedError extends Error {
  override name = "StartFailedError";
}

export interface AudioConfig {
  language: string;
  sampleRate: number;
  audioUrl: string;
}

export interface EndSummary {
  participantCount?: number | null;
  languagesUsed?: readonly string[] | null;
}

export interface EndAnswer extends EndSummary {
  sessionStatus?: string | null;
}

export interface LifecycleHostStore {
  // A failed start answers null; its text is then in `error` and its failure in `startFailure`.
  startSession(sessionId: string, connectionId: string): Promise<unknown>;
  readonly error?: string;
  readonly startFailure?: unknown;
  // The failure of the last exit or end that answered false or null.
  readonly releaseFailure?: unknown;
  exitSession(sessionId: string, connectionId: string): Promise<boolean>;
  endSession(sessionId: string, connectionId: string): Promise<EndAnswer | null | undefined>;
}

export interface LifecycleSessionStore {
  startHeartbeat(sessionId: string, connectionId: string, userType: "HOST"): void;
  stopHeartbeat(): void;
  api: {
    updateHostAudioStreamStatus(sessionId: string, connectionId: string, active: boolean): Promise<unknown>;
    getMyHostConnection(sessionId: string): Promise<{ hostConnectionId?: string | null } | null | undefined>;
  };
}

export interface LifecycleDeps {
  runGoLiveSequence: Sequence;
  runResumeActiveSequence: Sequence;
  audioPipeline: Pick<
    AudioPipeline,
    "connect" | "disconnect" | "restartAudio" | "setHostOwnershipActive" | "setStartInFlight" | "onTransportFailure" | "onTransportStateChange"
  > & {
    lastConnect: AudioConnectParams | null;
    readonly isReady: boolean;
    // Told which session and connection HOST ownership is held with, for the native side.
    noteHostedSession?(session: { sessionId: string; connectionId: string } | null): void;
  };
  hostStore: LifecycleHostStore;
  sessionStore: LifecycleSessionStore;
  ecsOrchestrator: { ensureWorkerReady(): Promise<WorkerReadiness> };
  getConnectionId: () => string;
  fetchSessionInfo: (sessionId: string) => Promise<SessionInfo | null | undefined>;
  getAudioConfig: () => AudioConfig;
  startCapture: () => Promise<void>;
  stopCapture: () => void;
  switchCaptureDevice: (deviceId: string) => Promise<boolean>;
  // Told once when live audio is lost on the network, and once when it streams again.
  audioNotices?: { lost(sessionId: string): void; restored(sessionId: string): void };
  timers?: Timers;
  logger?: AppLogger;
}

interface RetryFlight {
  automatic: boolean;
  outcome: Promise<LifecyclePhase>;
}

export class LifecycleController {
  status: LifecycleStatus = { phase: "idle", sessionId: null, detail: null, busy: false, reconnecting: false };
  hostOwnershipActive = false;
  private connectionId: string | null = null;
  private lifecycleGeneration = 0;
  // The generation of the latest go-live or resume attempt.
  private attemptGeneration = 0;
  private retryInFlight: RetryFlight | null = null;
  private readonly starts = new StartFlights();
  pendingReleaseOperation: ReleaseOperation | null = null;
  // The confirmed release that led to "ended": after "Exit" the session stays live at the service
  // for another host. Null after any other way down and once a new operation starts.
  releasedBy: ReleaseOperation | null = null;
  // True while audio lost on the network is being retried by itself.
  retryingAudio = false;
  private readonly audioRetries: AudioRetries;
  private readonly log: AppLogger;
  private readonly timers: Timers;

  constructor(private readonly deps: LifecycleDeps) {
    this.log = deps.logger ?? appLogger;
    this.timers = deps.timers ?? pageTimers;
    makeObservable<LifecycleController, "update" | "setOwnership" | "setRetryingAudio" | "setReleasedBy">(this, {
      status: observable,
      releasedBy: observable,
      hostOwnershipActive: observable,
      retryingAudio: observable,
      report: action,
      update: action,
      setOwnership: action,
      setRetryingAudio: action,
      setReleasedBy: action,
    });
    this.audioRetries = new AudioRetries(this.retryHost());
    deps.audioPipeline.onTransportFailure((error) => this.onTransportFailure(error));
    deps.audioPipeline.onTransportStateChange((state) => this.onTransportState(state));
  }

  get hasHostOwnership(): boolean {
    return this.hostOwnershipActive;
  }

  // True from the beginning of a go-live until its start call has settled: the session is being
  // taken live, quit protection is on, and Exit or End waits for the call.
  get startingLive(): boolean {
    return this.starts.current !== null;
  }

  // The connection id this controller holds HOST ownership with, if any.
  get ownedConnectionId(): string | null {
    return this.hostOwnershipActive ? this.connectionId : null;
  }

  async goLive(sessionId: string): Promise<LifecyclePhase> {
    this.log.info("goLive: starting", { sessionId });
    return this.runAttempt(sessionId, null, false);
  }

  async resumeActiveSession(sessionId: string, connectionId?: string | null): Promise<LifecyclePhase> {
    this.log.info("resumeActiveSession: starting", { sessionId, connectionId });
    return this.runAttempt(sessionId, connectionId ?? null, true);
  }

  private async runAttempt(sessionId: string, givenConnectionId: string | null, resume: boolean): Promise<LifecyclePhase> {
    // Audio retries under way go on if this attempt fails while HOST ownership stays held.
    const retries = this.audioRetries.hold();
    this.lifecycleGeneration++;
    this.setReleasedBy(null);
    const g = this.lifecycleGeneration;
    this.audioRetries.joinGeneration(retries, g);
    this.attemptGeneration = g;
    const heldOwnership = this.hostOwnershipActive;
    if (resume) this.setOwnership(true);
    this.update({ phase: "starting", sessionId, detail: null, busy: true });
    this.logPhase();
    const attempt = { infoUnavailable: false };
    let start: StartFlight | null = null;
    try {
      if (givenConnectionId) this.connectionId = givenConnectionId;
      const connectionId = givenConnectionId ?? this.getOrCreateConnectionId();
      if (resume) this.noteHosted(sessionId, connectionId);
      const config = this.deps.getAudioConfig();
      const context: SequenceContext = { sessionId, connectionId, language: config.language, sampleRate: config.sampleRate };
      // The session counts as being taken live from here: quit protection is on before the start
      // call goes out, so a quit during the call waits for it.
      if (!resume) {
        start = this.starts.begin(sessionId, connectionId);
        if (!heldOwnership) await this.switchProtection(true);
        else await this.syncStartMark();
        if (g !== this.lifecycleGeneration) return this.status.phase;
      }
      const sequence = resume ? this.deps.runResumeActiveSequence : this.deps.runGoLiveSequence;
      let result = await sequence(context, this.steps(g, attempt, config, start));
      this.log.info(resume ? "resumeActiveSession: sequence result" : "goLive: sequence result", { sessionId, result });
      if (g !== this.lifecycleGeneration || result === "cancelled") return this.status.phase;
      if (result === "live" && !this.deps.audioPipeline.isReady) {
        // The stream was lost on the way (a loss outside "live" reaches no handler).
        this.log.warn("goLive: audio stream lost before the attempt ended", { sessionId });
        this.takeDownAudio();
        result = "audio-failed";
      }
      if (result === "live") {
        this.update({ phase: "live", detail: attempt.infoUnavailable ? INFO_UNAVAILABLE_DETAIL : null, busy: false });
        this.audioRetries.end(true);
      } else {
        this.update({ phase: "audio-failed", detail: result === "worker-timeout" ? "Worker timed out" : "Audio connection failed", busy: false });
        this.audioRetries.afterFailedAttempt(retries);
      }
      this.logPhase();
      return this.status.phase;
    } catch (reason) {
      if (g !== this.lifecycleGeneration) {
        // A start that failed after a Stop cancelled its attempt claimed nothing; an Exit or End
        // that took it over, or a newer attempt, sees to protection itself.
        const unclaimed = reason instanceof StartFailedError && start !== null && !start.takenOver;
        if (unclaimed && !this.hostOwnershipActive && this.attemptGeneration === g) await this.switchProtection(false);
        return this.status.phase;
      }
      if (!resume && reason instanceof StartFailedError && !heldOwnership) {
        // Nothing was claimed at the service: protection goes with the attempt.
        this.update({ phase: "idle", detail: reason.message, busy: false });
        await this.switchProtection(false);
      } else {
        // A start that failed or was refused while this computer still hosts the session leaves
        // it hosted, with its audio failed: the retries under way go on.
        this.update({ phase: "audio-failed", detail: messageOr(reason, "Unknown error"), busy: false });
      }
      this.audioRetries.afterFailedAttempt(retries);
      this.logPhase();
      return this.status.phase;
    } finally {
      // An attempt that ended before its start call settled claimed nothing with it.
      if (start) {
        this.starts.ended(start);
        // Where protection was switched above the mark went with it; only a change is sent.
        await this.syncStartMark();
      }
    }
  }

  private steps(g: number, attempt: { infoUnavailable: boolean }, config: AudioConfig, start: StartFlight | null): SequenceSteps {
    const cancelled = () => g !== this.lifecycleGeneration;
    return {
      startSession: async (sessionId, connectionId) => {
        const flight = start ?? startFlight(sessionId, connectionId);
        const settle = (claimed: boolean) => flight.settle(claimed);
        let answer: unknown;
        try {
          answer = await this.deps.hostStore.startSession(sessionId, connectionId);
        } catch (reason) {
          settle(false);
          throw new StartFailedError(`Start failed: ${messageOr(reason, "unknown")}`, { cause: reason });
        } finally {
          this.starts.answered(flight);
        }
        if (answer === null || answer === undefined) {
          settle(false);
          const { error, startFailure } = this.deps.hostStore;
          // A start that failed on the network says so; a refusal keeps the store's report.
          const onTheNetwork = error === NETWORK_FAILURE_TEXT || isTransportFailure(startFailure);
          throw new StartFailedError(onTheNetwork ? `Start failed: ${NETWORK_FAILURE_TEXT}` : "Start failed: session API returned null", {
            cause: onTheNetwork ? (startFailure ?? networkFailure()) : startFailure,
          });
        }
        settle(true);
        if (!cancelled()) this.noteHosted(sessionId, connectionId);
        await this.syncStartMark();
        if (!cancelled()) this.setOwnership(true);
        else if (flight.takenOver) return;
        else if (!this.hostOwnershipActive && this.attemptGeneration === g) {
          await this.exitLateStart(sessionId, connectionId);
          if (!this.hostOwnershipActive) await this.switchProtection(false);
        }
      },
      fetchSessionInfo: async (sessionId) => {
        const info = (await this.deps.fetchSessionInfo(sessionId)) ?? null;
        if (!info) attempt.infoUnavailable = true;
        return info;
      },
      startHeartbeat: (sessionId, connectionId, userType) => this.deps.sessionStore.startHeartbeat(sessionId, connectionId, userType),
      activateHostOwnership: () => this.deps.audioPipeline.setHostOwnershipActive(true),
      isCancelled: cancelled,
      ensureWorkerReady: () => {
        if (!cancelled()) {
          this.update({ phase: "worker-starting" });
          this.logPhase();
        }
        return this.deps.ecsOrchestrator.ensureWorkerReady();
      },
      connectAudio: (context) => {
        if (!cancelled()) {
          this.update({ phase: "connecting-audio" });
          this.logPhase();
        }
        return this.deps.audioPipeline.connect({ audioUrl: config.audioUrl, ...context });
      },
      updateHostAudioStreamStatus: (sessionId, connectionId, active) =>
        this.deps.sessionStore.api.updateHostAudioStreamStatus(sessionId, connectionId, active),
      startCapture: () => this.deps.startCapture(),
    };
  }

  // The service took HOST ownership for an attempt that was cancelled meanwhile (a stop, exit or
  // end) and that no newer attempt replaced: nothing here holds it, so hosting is left at once.
  private async exitLateStart(sessionId: string, connectionId: string): Promise<void> {
    this.log.info("goLive: start answered after the attempt was cancelled; exiting hosting", { sessionId, connectionId });
    try {
      if (await this.deps.hostStore.exitSession(sessionId, connectionId)) return;
      this.log.warn("goLive: exiting hosting after a cancelled start failed", { sessionId, connectionId });
    } catch (reason) {
      this.log.warn("goLive: exiting hosting after a cancelled start failed", { sessionId, connectionId, error: errorMessage(reason) });
    }
  }

  // An automatic retry leaves the controls usable and the detail as it is until it has an outcome.
  // A retry by hand during an automatic one shows that one as its own and answers its outcome.
  async retryAudio({ automatic = false }: { automatic?: boolean } = {}): Promise<LifecyclePhase> {
    const flight = this.retryInFlight;
    if (flight) {
      if (automatic || !flight.automatic) return this.status.phase;
      flight.automatic = false;
      this.log.info("retryAudio: joining the automatic attempt under way", { sessionId: this.status.sessionId });
      this.update({ busy: true, detail: null });
      return flight.outcome;
    }
    const started: RetryFlight = { automatic, outcome: Promise.resolve(this.status.phase) };
    this.retryInFlight = started;
    started.outcome = this.runRetry(started);
    return started.outcome;
  }

  private async runRetry(flight: RetryFlight): Promise<LifecyclePhase> {
    const sessionId = this.status.sessionId;
    const { automatic } = flight;
    this.log.info("retryAudio: starting", automatic ? { sessionId, automatic } : { sessionId });
    const g = this.lifecycleGeneration;
    if (!automatic) this.update({ busy: true, detail: null });
    try {
      if (!sessionId) {
        this.update({ phase: "idle", detail: "No session to retry", busy: false });
        this.logPhase();
        return this.status.phase;
      }
      const connectionId = this.ownedConnectionId;
      if (!connectionId) {
        this.noOwnership("retry");
        return this.status.phase;
      }
      let language: string | null = null;
      try {
        language = (await this.deps.fetchSessionInfo(sessionId))?.inputLanguage ?? null;
      } catch (reason) {
        this.log.warn("retryAudio: session info unavailable, keeping the current language", {
          sessionId,
          error: errorMessage(reason),
        });
      }
      if (g !== this.lifecycleGeneration) return this.status.phase;
      const restarted = await this.deps.audioPipeline.restartAudio({
        sessionId,
        connectionId,
        language,
        stopCapture: () => this.deps.stopCapture(),
        startCapture: () => this.deps.startCapture(),
      });
      if (g !== this.lifecycleGeneration) return this.status.phase;
      if (restarted) {
        this.update({ phase: "live", reconnecting: false, detail: null, busy: false });
        this.audioRetries.end(true);
      } else this.update({ phase: "audio-failed", detail: "Audio retry failed", busy: false });
      this.logPhase();
      return this.status.phase;
    } catch (reason) {
      if (g === this.lifecycleGeneration) {
        this.update({ phase: "audio-failed", detail: messageOr(reason, "Unknown error"), busy: false });
        this.logPhase();
      }
      return this.status.phase;
    } finally {
      if (this.retryInFlight === flight) this.retryInFlight = null;
    }
  }

  async switchInputDevice(deviceId: string): Promise<SwitchOutcome> {
    if (this.status.phase !== "live") return "not-live";
    const g = this.lifecycleGeneration;
    try {
      const switched = await this.deps.switchCaptureDevice(deviceId);
      if (g !== this.lifecycleGeneration) return "superseded";
      return switched ? "switched" : "superseded";
    } catch (reason) {
      if (g !== this.lifecycleGeneration) return "superseded";
      this.log.warn("switchInputDevice: new microphone unavailable, keeping the current one", {
        sessionId: this.status.sessionId,
        error: errorMessage(reason),
      });
      return "failed";
    }
  }

  async stopRecording(): Promise<void> {
    const sessionId = this.status.sessionId;
    this.log.info("stopRecording: starting", { sessionId });
    this.raiseGeneration();
    this.update({ busy: true });
    const connectionId = this.ownedConnectionId;
    try {
      this.deps.stopCapture();
      this.deps.audioPipeline.disconnect();
      if (sessionId && connectionId) await this.deps.sessionStore.api.updateHostAudioStreamStatus(sessionId, connectionId, false);
      this.update({ phase: "idle", detail: null, busy: false });
    } catch (reason) {
      this.update({ phase: "idle", detail: messageOr(reason, "Unknown error"), busy: false });
    }
    this.logPhase();
  }

  async exitSession(): Promise<void> {
    if (this.starts.current) {
      await this.leaveStart("Exit", this.starts.current);
      return;
    }
    const owned = this.ownedContext();
    if (!owned) {
      this.noOwnership("exit");
      return;
    }
    const { sessionId, connectionId } = owned;
    this.log.info("exitSession: starting", { sessionId });
    this.raiseGeneration();
    this.update({ phase: "ending", busy: true });
    this.logPhase();
    try {
      this.takeDownAudio();
      const exited = await this.deps.hostStore.exitSession(sessionId, connectionId);
      let released = false;
      if (exited) {
        const holder = await this.deps.sessionStore.api.getMyHostConnection(sessionId);
        released = !holder || holder.hostConnectionId !== connectionId;
      }
      if (!released) {
        this.unconfirmed("Exit", exited ? undefined : this.hostStoreTimeout());
        return;
      }
    } catch (reason) {
      this.unconfirmed("Exit", reason);
      return;
    }
    await this.release("Exit", undefined);
  }

  async endSession(): Promise<EndSummary | null> {
    if (this.starts.current) return this.leaveStart("End", this.starts.current);
    const owned = this.ownedContext();
    if (!owned) {
      this.noOwnership("end");
      return null;
    }
    const { sessionId, connectionId } = owned;
    this.log.info("endSession: starting", { sessionId });
    this.raiseGeneration();
    this.update({ phase: "ending", busy: true });
    this.logPhase();
    let answer: EndAnswer | null;
    let detail: string | null = null;
    try {
      this.takeDownAudio();
      answer = (await this.deps.hostStore.endSession(sessionId, connectionId)) ?? null;
      const timedOut = answer ? undefined : this.hostStoreTimeout();
      if (answer?.sessionStatus !== "TERMINATED") {
        const info = await this.deps.fetchSessionInfo(sessionId);
        if (info?.sessionStatus !== "TERMINATED") {
          this.unconfirmed("End", timedOut);
          return null;
        }
        detail = ENDED_BY_STATE_DETAIL;
      }
    } catch (reason) {
      this.unconfirmed("End", reason);
      return null;
    }
    if (!(await this.release("End", detail))) return null;
    return answer ? { participantCount: answer.participantCount, languagesUsed: answer.languagesUsed } : null;
  }

  async retryRelease(): Promise<void> {
    const operation = this.pendingReleaseOperation;
    this.log.info("retryRelease: starting", { sessionId: this.status.sessionId, pendingReleaseOperation: operation });
    if (operation === "Exit") await this.exitSession();
    else if (operation === "End") await this.endSession();
  }

  // Exit or End while a go-live's start call is under way, whether or not HOST ownership is held
  // already: the attempt is cancelled, the call is waited for (it is bounded by the cloud call
  // limit), then what is held is released. Nothing held leaves nothing to release but quit
  // protection.
  private async leaveStart(operation: ReleaseOperation, flight: StartFlight): Promise<EndSummary | null> {
    const { sessionId, connectionId } = flight;
    this.log.info("leaving a go-live whose start is under way", { sessionId, operation });
    this.raiseGeneration();
    this.update({ phase: "ending", busy: true });
    this.logPhase();
    const claimed = await this.starts.takeOver(flight);
    if (claimed) {
      this.connectionId = connectionId;
      this.setOwnership(true);
      this.noteHosted(sessionId, connectionId);
    }
    if (!this.hostOwnershipActive) {
      await this.switchProtection(false);
      this.update({ phase: "idle", busy: false });
      this.logPhase();
      return null;
    }
    if (operation === "Exit") {
      await this.exitSession();
      return null;
    }
    return this.endSession();
  }

  // Nothing is sent to the service: it has already ended the session or displaced this host.
  async handleRemoteTermination(): Promise<void> {
    const owned = this.ownedContext();
    if (!owned) return;
    this.log.info("handleRemoteTermination: starting", { sessionId: owned.sessionId });
    this.raiseGeneration();
    this.update({ phase: "ending", busy: true });
    this.logPhase();
    this.takeDownAudio();
    this.clearHostOwnership();
    this.deps.sessionStore.stopHeartbeat();
    try {
      await this.deps.audioPipeline.setHostOwnershipActive(false);
      this.update({ phase: "ended", detail: ENDED_REMOTELY_DETAIL, busy: false });
      this.logPhase();
    } catch (reason) {
      this.protectionError("Remote termination", reason);
    }
  }

  // Confirmed release: ownership, heartbeat and this session's share of quit protection go.
  // An undefined detail leaves the current one. False when quit protection could not follow.
  private async release(operation: ReleaseOperation, detail: string | null | undefined): Promise<boolean> {
    this.setReleasedBy(operation);
    try {
      this.clearHostOwnership();
      this.deps.sessionStore.stopHeartbeat();
      await this.deps.audioPipeline.setHostOwnershipActive(false);
      this.update(detail === undefined ? { phase: "ended", busy: false } : { phase: "ended", detail, busy: false });
      this.logPhase();
      return true;
    } catch (reason) {
      this.protectionError(operation, reason);
      return false;
    }
  }

  // A go-live refused or failed before the lifecycle took over (the one-session rule, preparation).
  report(phase: LifecyclePhase, sessionId: string, detail: string): void {
    this.update({ phase, sessionId, detail, busy: false });
  }

  // Quit protection of this session's pipeline; a failed switch is logged, and the page-wide
  // aggregate tries again at its next change.
  // The start mark goes along in the same command.
  private async switchProtection(on: boolean): Promise<void> {
    const startInFlight = this.starts.anyUnanswered;
    try {
      await this.deps.audioPipeline.setHostOwnershipActive(on, startInFlight);
    } catch (reason) {
      this.log.warn("quit protection could not be switched", { sessionId: this.status.sessionId, on, error: errorMessage(reason) });
    }
  }

  private async syncStartMark(): Promise<void> {
    const startInFlight = this.starts.anyUnanswered;
    try {
      await this.deps.audioPipeline.setStartInFlight(startInFlight);
    } catch (reason) {
      this.log.warn("the start mark could not be switched", { sessionId: this.status.sessionId, startInFlight, error: errorMessage(reason) });
    }
  }

  private takeDownAudio(): void {
    this.deps.stopCapture();
    this.deps.audioPipeline.disconnect();
  }

  private onTransportFailure(error: AudioStreamError): void {
    if (this.status.phase !== "live") return;
    this.log.warn("audio transport lost while live", { sessionId: this.status.sessionId, code: error.code });
    this.deps.stopCapture();
    this.update({ phase: "audio-failed", detail: error.message });
    this.logPhase();
    if (error.transient && this.hostOwnershipActive) this.audioRetries.start();
  }

  // The retries see this controller through its generation, session and ownership.
  private retryHost(): AudioRetryHost {
    const generation = () => this.lifecycleGeneration;
    const sessionId = () => this.status.sessionId;
    return {
      get generation() {
        return generation();
      },
      get sessionId() {
        return sessionId();
      },
      holdsFailedAudio: () => this.hostOwnershipActive && this.status.phase === "audio-failed",
      retry: () => this.retryAudio({ automatic: true }),
      setRetrying: (value) => this.setRetryingAudio(value),
      notices: this.deps.audioNotices,
      timers: this.timers,
      log: this.log,
    };
  }

  private raiseGeneration(): number {
    this.lifecycleGeneration++;
    this.setReleasedBy(null);
    this.audioRetries.end(false);
    return this.lifecycleGeneration;
  }

  private onTransportState(state: AudioTransportState): void {
    if (this.status.phase !== "live") return;
    this.log.info("audio transport state while live", { sessionId: this.status.sessionId, state });
    this.update({ reconnecting: state === "reconnecting" });
  }

  private noOwnership(op: "retry" | "exit" | "end"): void {
    this.update({ phase: "idle", detail: `No HOST ownership to ${op}`, busy: false });
    this.logPhase();
  }

  private hostStoreTimeout(): Error | undefined {
    return releaseTimeout(this.deps.hostStore);
  }

  private unconfirmed(op: ReleaseOperation, failure?: unknown): void {
    this.pendingReleaseOperation = op;
    this.update({ phase: "release-unconfirmed", detail: unconfirmedDetail(op, failure), busy: false });
    this.logPhase();
  }

  private protectionError(op: ReleaseOperation | "Remote termination", reason: unknown): void {
    this.update({ phase: "ended", detail: protectionErrorDetail(op, reason), busy: false });
    this.logPhase();
  }

  private getOrCreateConnectionId(): string {
    if (this.connectionId) {
      this.log.info("getOrCreateConnectionId: reused cached", { connectionId: this.connectionId });
      return this.connectionId;
    }
    this.connectionId = this.deps.getConnectionId();
    this.log.info("getOrCreateConnectionId: minted (none cached on this controller)", { connectionId: this.connectionId });
    return this.connectionId;
  }

  private ownedContext(): { sessionId: string; connectionId: string } | null {
    const sessionId = this.status.sessionId;
    const connectionId = this.ownedConnectionId;
    return sessionId && connectionId ? { sessionId, connectionId } : null;
  }

  private clearHostOwnership(): void {
    this.log.info("clearHostOwnership", { connectionId: this.connectionId, sessionId: this.status.sessionId });
    this.pendingReleaseOperation = null;
    this.setOwnership(false);
    this.connectionId = null;
    this.deps.audioPipeline.noteHostedSession?.(null);
  }

  private noteHosted(sessionId: string, connectionId: string): void {
    this.deps.audioPipeline.noteHostedSession?.({ sessionId, connectionId });
  }

  private logPhase(): void {
    const { sessionId, phase, detail } = this.status;
    this.log.info("lifecycle phase", { sessionId, connectionId: this.connectionId, phase, detail });
  }

  private update(change: Partial<LifecycleStatus>): void {
    const next = { ...this.status, ...change };
    if (next.phase !== "live") next.reconnecting = false;
    this.status = next;
  }

  private setOwnership(value: boolean): void {
    this.hostOwnershipActive = value;
  }

  private setRetryingAudio(value: boolean): void {
    this.retryingAudio = value;
  }

  private setReleasedBy(operation: ReleaseOperation | null): void {
    this.releasedBy = operation;
  }
}
