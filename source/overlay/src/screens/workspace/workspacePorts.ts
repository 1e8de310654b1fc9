// What the session workspaces read and call of the page's stores and services.

import type { LifecyclePhase, LifecycleStatus, ReleaseOperation, SwitchOutcome } from "../../stores/lifecycleController";
import type { SessionSettingEdit, SessionSettingResult, SessionSettingsState } from "../../stores/sessionSettings";
import type { ContextHost } from "../sessions/sessionsHost";
import type { SessionRecordsHost } from "../sessions/sessionsHost";

export type { LifecyclePhase };

export interface SessionController {
  readonly hasHostOwnership: boolean;
  readonly status: Pick<LifecycleStatus, "phase" | "sessionId"> & Partial<Pick<LifecycleStatus, "detail" | "busy" | "reconnecting">>;
  // True while audio lost on the network is being retried by itself.
  readonly retryingAudio?: boolean;
  // "Exit" when the phase "ended" came from exiting hosting: the session stays live elsewhere.
  readonly releasedBy?: ReleaseOperation | null;
  goLive(sessionId: string): Promise<unknown>;
  retryAudio(): Promise<unknown>;
  retryRelease(): Promise<unknown>;
  stopRecording(): Promise<unknown>;
  exitSession(): Promise<unknown>;
  endSession(): Promise<unknown>;
  resumeActiveSession(sessionId: string, connectionId?: string | null): Promise<unknown>;
  switchInputDevice(deviceId: string): Promise<SwitchOutcome>;
  handleRemoteTermination(): unknown;
}

export interface WorkspaceConnection {
  readonly currentConnectionId: string | null;
  readonly connectionId: string | null;
  readonly heartbeatFailing: boolean;
}

type Maybe<T> = T | null | undefined;

export interface AudienceMember {
  cognitoUsername: string;
  name?: Maybe<string>;
  selectedLanguage?: Maybe<string>;
  selectedLanguageName?: Maybe<string>;
  selectedLanguageFlag?: Maybe<string>;
  connectionStatus?: Maybe<string>;
  latencyMs?: Maybe<number>;
}

export interface WorkspaceLive {
  // The session the figures are of.
  readonly sessionId?: string | null;
  readonly elapsedMs: number;
  readonly latencyQuality: "excellent" | "good" | "fair" | "poor" | null;
  readonly silenceDetected: boolean;
  readonly isEndingSoon: boolean;
  readonly isSessionTerminated: boolean;
  readonly requiresTeardown: boolean;
  readonly audienceUsers: readonly AudienceMember[];
}

export interface WorkspaceHost extends SessionRecordsHost, ContextHost {}

export interface WorkspaceOrchestrator {
  teardownSession(sessionId: string): Promise<unknown>;
}

export interface SessionSettingsPort {
  load(sessionId: string): Promise<SessionSettingsState | null>;
  apply(snapshot: SessionSettingsState, edit: SessionSettingEdit): Promise<SessionSettingResult>;
}

export type QrMaker = (link: string) => Promise<string | null>;
