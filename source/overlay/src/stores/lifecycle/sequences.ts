// The go-live sequences: the fixed order of the steps that take a session live. A go-live starts
// the session at the service first; a resume runs the rest with HOST ownership already held.
// Each step's cancellation is checked between steps.

import type { WorkerReadiness } from "../../audio/ecsOrchestrator";

export type GoLiveSequenceResult = "live" | "cancelled" | "worker-timeout" | "audio-failed";

export interface SessionInfo {
  inputLanguage?: string | null;
  sessionStatus?: string | null;
}

export interface SequenceContext {
  sessionId: string;
  connectionId: string;
  language: string;
  sampleRate: number;
}

export interface SequenceSteps {
  startSession(sessionId: string, connectionId: string): Promise<void>;
  fetchSessionInfo(sessionId: string): Promise<SessionInfo | null>;
  startHeartbeat(sessionId: string, connectionId: string, userType: "HOST"): void;
  activateHostOwnership(): Promise<void>;
  isCancelled(): boolean;
  ensureWorkerReady(): Promise<WorkerReadiness>;
  connectAudio(context: SequenceContext): Promise<boolean>;
  updateHostAudioStreamStatus(sessionId: string, connectionId: string, active: boolean): Promise<unknown>;
  startCapture(): Promise<void>;
}

export type Sequence = (context: SequenceContext, steps: SequenceSteps) => Promise<GoLiveSequenceResult>;

export const runResumeActiveSequence: Sequence = async (context, steps) => {
  const { sessionId, connectionId } = context;
  await steps.activateHostOwnership();
  if (steps.isCancelled()) return "cancelled";
  await steps.fetchSessionInfo(sessionId);
  if (steps.isCancelled()) return "cancelled";
  steps.startHeartbeat(sessionId, connectionId, "HOST");
  const worker = await steps.ensureWorkerReady();
  if (steps.isCancelled()) return "cancelled";
  if (worker !== "ready") return "worker-timeout";
  const connected = await steps.connectAudio(context);
  if (steps.isCancelled()) return "cancelled";
  if (!connected) return "audio-failed";
  await steps.updateHostAudioStreamStatus(sessionId, connectionId, true);
  if (steps.isCancelled()) return "cancelled";
  await steps.startCapture();
  if (steps.isCancelled()) return "cancelled";
  return "live";
};

export const runGoLiveSequence: Sequence = async (context, steps) => {
  await steps.startSession(context.sessionId, context.connectionId);
  if (steps.isCancelled()) return "cancelled";
  return runResumeActiveSequence(context, steps);
};
