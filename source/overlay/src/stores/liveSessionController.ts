// One go-live controller per hosted session for the life of the page: it owns the session's
// capture graph and AudioConfig and wraps the session's lifecycleController.

import { reaction } from "mobx";

import { AudioPipeline, type HostAudioApi } from "../audio/audioPipeline";
import { socketIoFactory, type AudioSocketFactory } from "../audio/audioSocket";
import {
  browserCapturePlatform,
  createCaptureGraph,
  STOPPED_BEFORE_START,
  type CaptureGraph,
  type CapturePlatform,
} from "../audio/captureGraph";
import { EcsOrchestrator, type EcsApi } from "../audio/ecsOrchestrator";
import { readSelectedMicrophone } from "../audio/microphones";
import type { QuitProtectionAggregate } from "../audio/quitProtection";
import type { InvokeCommand } from "../services/bridge";
import type { AppLogger } from "../services/appLogger";
import type { Timers } from "../services/timers";
import { errorMessage } from "../services/errors";
import {
  ANOTHER_SESSION_HOSTED,
  LifecycleController,
  runGoLiveSequence,
  runResumeActiveSequence,
  type AudioConfig,
  type EndSummary,
  type LifecycleDeps,
  type LifecycleHostStore,
  type LifecyclePhase,
  type LifecycleSessionStore,
  type LifecycleStatus,
  type ReleaseOperation,
  type SessionInfo,
  type SwitchOutcome,
} from "./lifecycleController";

export const MICROPHONE_SCOPE = "control";

interface CaptureOperations {
  startCapture: () => Promise<void>;
  stopCapture: () => void;
  switchCaptureDevice: (deviceId: string) => Promise<boolean>;
  getAudioConfig: () => AudioConfig;
}

export interface LiveSessionParts {
  hostsAnotherSession: (sessionId: string) => boolean;
  fetchSessionInfo: (sessionId: string) => Promise<SessionInfo | null | undefined>;
  currentAudioUrl: () => string;
  readMicrophone: () => string | null;
  makeCaptureGraph: (deviceId: string | null) => Promise<CaptureGraph>;
  onWorkletMessage: (message: unknown) => void;
  makeLifecycle: (capture: CaptureOperations) => LifecycleController;
}

export class LiveSessionController {
  private graph: CaptureGraph | null = null;
  private graphStarted = false;
  private preparation = 0;
  private audioConfig: AudioConfig;
  readonly lifecycle: LifecycleController;

  constructor(private readonly parts: LiveSessionParts) {
    this.audioConfig = { language: "en", sampleRate: 48000, audioUrl: parts.currentAudioUrl() };
    this.lifecycle = parts.makeLifecycle({
      startCapture: () => this.startCapture(),
      stopCapture: () => this.stopCapture(),
      switchCaptureDevice: (deviceId) => this.switchCaptureDevice(deviceId),
      getAudioConfig: () => this.audioConfig,
    });
  }

  get status(): LifecycleStatus {
    return this.lifecycle.status;
  }

  get hasHostOwnership(): boolean {
    return this.lifecycle.hasHostOwnership;
  }

  // True while a go-live's start call is under way (the session is being taken live: Exit and End wait for it).
  get startingLive(): boolean {
    return this.lifecycle.startingLive;
  }

  // True while audio lost on the network is being retried by itself.
  get retryingAudio(): boolean {
    return this.lifecycle.retryingAudio;
  }

  get releasedBy(): ReleaseOperation | null {
    return this.lifecycle.releasedBy;
  }

  goLive(sessionId: string): Promise<LifecyclePhase> {
    return this.prepareThen(sessionId, () => this.lifecycle.goLive(sessionId));
  }

  resumeActiveSession(sessionId: string, connectionId?: string | null): Promise<LifecyclePhase> {
    return this.prepareThen(sessionId, () => this.lifecycle.resumeActiveSession(sessionId, connectionId));
  }

  retryAudio(): Promise<LifecyclePhase> {
    return this.lifecycle.retryAudio();
  }

  switchInputDevice(deviceId: string): Promise<SwitchOutcome> {
    return this.lifecycle.switchInputDevice(deviceId);
  }

  stopRecording(): Promise<void> {
    return this.takeDown(() => this.lifecycle.stopRecording());
  }

  exitSession(): Promise<void> {
    return this.takeDown(() => this.lifecycle.exitSession());
  }

  endSession(): Promise<EndSummary | null> {
    return this.takeDown(() => this.lifecycle.endSession());
  }

  retryRelease(): Promise<void> {
    return this.takeDown(() => this.lifecycle.retryRelease());
  }

  handleRemoteTermination(): Promise<void> {
    return this.takeDown(() => this.lifecycle.handleRemoteTermination());
  }

  private async prepareThen(sessionId: string, handOver: () => Promise<LifecyclePhase>): Promise<LifecyclePhase> {
    if (this.parts.hostsAnotherSession(sessionId)) {
      this.lifecycle.report("idle", sessionId, ANOTHER_SESSION_HOSTED);
      return "idle";
    }
    const mine = ++this.preparation;
    const superseded = () => mine !== this.preparation;
    try {
      const info = await this.parts.fetchSessionInfo(sessionId);
      if (superseded()) return this.status.phase;
      if (!this.graph) {
        const graph = await this.parts.makeCaptureGraph(this.parts.readMicrophone());
        if (superseded()) {
          graph.stop();
          return this.status.phase;
        }
        this.graph = graph;
        this.graphStarted = false;
      }
      this.audioConfig = {
        language: info?.inputLanguage || this.audioConfig.language,
        sampleRate: this.graph.sampleRate,
        audioUrl: this.parts.currentAudioUrl(),
      };
    } catch (reason) {
      this.lifecycle.report("audio-failed", sessionId, errorMessage(reason) || "Microphone unavailable");
      return "audio-failed";
    }
    if (superseded()) return this.status.phase;
    return handOver();
  }

  // A take-down raises the preparation counter first, so a preparation or capture start in
  // flight gives up, and always leaves the microphone closed.
  private async takeDown<T>(operation: () => Promise<T>): Promise<T> {
    this.preparation++;
    try {
      return await operation();
    } finally {
      this.stopCapture();
    }
  }

  // A graph is started once; a second start gets a fresh graph. A graph made or started while a
  // take-down happened is stopped again.
  private async startCapture(): Promise<void> {
    const mine = this.preparation;
    if (this.graph && this.graphStarted) this.stopCapture();
    let graph = this.graph;
    if (!graph) {
      graph = await this.parts.makeCaptureGraph(this.parts.readMicrophone());
      if (mine !== this.preparation) {
        graph.stop();
        throw new Error(STOPPED_BEFORE_START);
      }
      this.graph = graph;
    }
    this.graphStarted = true;
    await graph.start(this.parts.onWorkletMessage);
    if (mine !== this.preparation || this.graph !== graph) {
      graph.stop();
      throw new Error(STOPPED_BEFORE_START);
    }
  }

  private stopCapture(): void {
    const graph = this.graph;
    this.graph = null;
    this.graphStarted = false;
    graph?.stop();
  }

  private async switchCaptureDevice(deviceId: string): Promise<boolean> {
    return this.graph ? this.graph.switchDevice(deviceId) : false;
  }
}

// ---- Page-wide controllers -----------------------------------------------------------------

export interface WatchedSessionStore {
  readonly currentConnectionId: string | null;
  readonly isSessionTerminated: boolean;
  readonly isHeartbeatRejected: boolean;
  readonly isDisplaced: boolean;
}

export interface WatchedLiveSessionStore {
  readonly sessionId: string | null;
  readonly requiresTeardown: boolean;
  readonly isSessionTerminated: boolean;
}

export interface LiveSessionPorts {
  hostStore: LifecycleHostStore;
  sessionStore: LifecycleSessionStore & WatchedSessionStore;
  liveSessionStore?: WatchedLiveSessionStore;
  hostApi: EcsApi & { fetchSessionInfo(sessionId: string): Promise<SessionInfo | null | undefined> };
  connectionApi: HostAudioApi;
  // The signed-in user's id token, or nothing.
  getIdToken: () => Promise<string | null | undefined>;
  // The connection store's connection id, minted when there is none.
  getConnectionId: () => string;
  // The current region's audio base address.
  currentAudioUrl: () => string;
  socketFactory?: AudioSocketFactory;
  capturePlatform?: CapturePlatform;
  readMicrophone?: () => string | null;
  aggregate?: QuitProtectionAggregate;
  invoke?: InvokeCommand;
  audioNotices?: LifecycleDeps["audioNotices"];
  timers?: Timers;
  logger?: AppLogger;
}

export type LiveSessionControllers = Map<string, LiveSessionController>;

export const liveSessionControllers: LiveSessionControllers = new Map();

let installedPorts: LiveSessionPorts | null = null;

export function installLiveSessionDeps(ports: LiveSessionPorts): void {
  installedPorts = ports;
}

export function hostingControllers(controllers: LiveSessionControllers = liveSessionControllers): LiveSessionController[] {
  return [...controllers.values()].filter((controller) => controller.hasHostOwnership);
}

// The controllers that a quit, a sign-out or a reload leaves: those holding HOST ownership and
// those whose go-live's start call is under way.
export function controllersToLeave(controllers: LiveSessionControllers = liveSessionControllers): LiveSessionController[] {
  return [...controllers.values()].filter((controller) => controller.hasHostOwnership || controller.startingLive);
}

export function hostsAnotherSession(
  controllers: Iterable<{ readonly hasHostOwnership: boolean; readonly status: { sessionId?: string | null } }>,
  sessionId: string,
): boolean {
  for (const controller of controllers) {
    if (controller.hasHostOwnership && controller.status.sessionId !== sessionId) return true;
  }
  return false;
}

export function getLiveSessionController(
  sessionId: string,
  controllers: LiveSessionControllers = liveSessionControllers,
  ports: LiveSessionPorts | null = installedPorts,
): LiveSessionController {
  let controller = controllers.get(sessionId);
  if (!controller) {
    if (!ports) throw new Error("live session controllers are not wired yet");
    controller = createLiveSessionController(ports, controllers);
    controllers.set(sessionId, controller);
  }
  return controller;
}

export function createLiveSessionController(
  ports: LiveSessionPorts,
  controllers: LiveSessionControllers = liveSessionControllers,
): LiveSessionController {
  const pipeline = new AudioPipeline({
    socketFactory: ports.socketFactory ?? socketIoFactory,
    getIdToken: ports.getIdToken,
    hostAudio: ports.connectionApi,
    aggregate: ports.aggregate,
    invoke: ports.invoke,
  });
  const fetchSessionInfo = async (sessionId: string) => (await ports.hostApi.fetchSessionInfo(sessionId)) ?? null;
  const controller = new LiveSessionController({
    hostsAnotherSession: (sessionId) => hostsAnotherSession(hostingControllers(controllers), sessionId),
    fetchSessionInfo,
    currentAudioUrl: ports.currentAudioUrl,
    readMicrophone: ports.readMicrophone ?? (() => readSelectedMicrophone(MICROPHONE_SCOPE)),
    makeCaptureGraph: (deviceId) => createCaptureGraph(ports.capturePlatform ?? browserCapturePlatform, { deviceId }, ports.logger),
    onWorkletMessage: (message) => pipeline.ingestWorkletMessage(message),
    makeLifecycle: (capture) =>
      new LifecycleController({
        runGoLiveSequence,
        runResumeActiveSequence,
        audioPipeline: pipeline,
        hostStore: ports.hostStore,
        sessionStore: ports.sessionStore,
        ecsOrchestrator: new EcsOrchestrator(ports.hostApi),
        getConnectionId: ports.getConnectionId,
        fetchSessionInfo,
        audioNotices: ports.audioNotices,
        timers: ports.timers,
        logger: ports.logger,
        ...capture,
      }),
  });
  watchRemoteTermination(controller, ports.sessionStore, ports.liveSessionStore);
  return controller;
}

const SESSION_STORE_FLAGS = ["isSessionTerminated", "isHeartbeatRejected", "isDisplaced"] as const;
const LIVE_STORE_FLAGS = ["requiresTeardown", "isSessionTerminated"] as const;

// The service ended the held session or took hosting away: take it down whatever session the
// screens show. Only a change to true counts. Runs for the life of the page.
export function watchRemoteTermination(
  controller: LiveSessionController,
  sessionStore: WatchedSessionStore,
  liveSessionStore?: WatchedLiveSessionStore,
): () => void {
  const owns = () => controller.hasHostOwnership;
  const disposers = SESSION_STORE_FLAGS.map((flag) =>
    reaction(
      () => sessionStore[flag],
      (value) => {
        if (value && owns() && sessionStore.currentConnectionId === controller.lifecycle.ownedConnectionId) {
          void controller.handleRemoteTermination();
        }
      },
    ),
  );
  if (liveSessionStore) {
    for (const flag of LIVE_STORE_FLAGS) {
      disposers.push(
        reaction(
          () => (liveSessionStore[flag] ? liveSessionStore.sessionId : null),
          (sessionId) => {
            if (sessionId !== null && owns() && sessionId === controller.status.sessionId) void controller.handleRemoteTermination();
          },
        ),
      );
    }
  }
  return () => disposers.forEach((dispose) => dispose());
}

// The three audio hooks of the session-setting edits.
export function sessionSettingsAudioHooks(get: (sessionId: string) => LiveSessionController = (id) => getLiveSessionController(id)) {
  return {
    wasRecording: (sessionId: string) => get(sessionId).status.phase === "live",
    stopAudio: (sessionId: string) => get(sessionId).stopRecording(),
    restartAudio: async (sessionId: string) => (await get(sessionId).retryAudio()) === "live",
  };
}
