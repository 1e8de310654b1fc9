// The workspace's reading of a controller's state: phase labels, the detail line and the controls
// each phase offers.

import { ANOTHER_SESSION_HOSTED } from "../../stores/lifecycleController";

export const PHASE_LABEL_KEYS: Record<string, string> = {
  idle: "workspace.status.idle",
  starting: "workspace.status.starting",
  "worker-starting": "workspace.status.starting",
  "connecting-audio": "workspace.status.connectingAudio",
  live: "workspace.status.live",
  "audio-failed": "workspace.status.audioFailed",
  "release-unconfirmed": "workspace.status.releaseUnconfirmed",
  ending: "workspace.status.ending",
  ended: "workspace.status.ended",
};

// The label of "ended" after exiting hosting, which leaves the session live for another host.
export const HOSTING_EXITED_KEY = "workspace.status.hostingExited";

// A translation key, a text as it is, or nothing.
export type DetailLine = { key: string } | { text: string } | null;

export function statusDetail(controllerBound: boolean, detail: string | null | undefined): DetailLine {
  if (!controllerBound) return { key: "workspace.lifecycleDetailFallback" };
  if (detail === ANOTHER_SESSION_HOSTED) return { key: "session.anotherSessionRunning" };
  return detail ? { text: detail } : null;
}

export type ControlId = "goLive" | "retryAudio" | "retryRelease" | "stopRecording" | "exitHosting" | "endSession" | "ending" | "backToSessions";

export function controlsFor(phase: string, hasHostOwnership: boolean): ControlId[] {
  const controls: ControlId[] = [];
  const releasing = phase === "ending" || phase === "ended";
  if (phase === "idle" || phase === "audio-failed") controls.push("goLive");
  if (phase === "audio-failed") controls.push("retryAudio");
  if (phase === "release-unconfirmed") controls.push("retryRelease");
  if (phase === "live") controls.push("stopRecording");
  if (hasHostOwnership && !releasing) controls.push("exitHosting");
  if (!releasing) controls.push("endSession");
  if (phase === "ending") controls.push("ending");
  if (phase === "ended") controls.push("backToSessions");
  return controls;
}

// The resume after a claimed take-over runs from "idle", and from "ended" when the session is
// still active at the service (taken back after being displaced).
export function mayAutoResume(takeoverOutcome: string | null, hostedStatus: string, phase: string): boolean {
  return takeoverOutcome === "claimed" && hostedStatus === "ACTIVE" && (phase === "idle" || phase === "ended");
}
