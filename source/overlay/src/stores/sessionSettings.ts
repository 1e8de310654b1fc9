// Setting edits of a session that already exists: Wi-Fi, schedule, source language, context and
// endpoint delay. One edit per session at a time; the edits the audio stream reads when it
// connects stop the session's audio first and restart it afterwards.

import { observable, runInAction } from "mobx";

import { getOverlayOrchestration } from "../overlays/overlayOrchestrationAccess";
import { CUSTOM_CONTEXT_NAME, DEFAULT_ENDPOINT_DELAY_MS, type ContextMode, type SessionContext } from "./sessionDraft";

type Maybe<T> = T | null | undefined;

export type SessionSettingEdit =
  | { kind: "wifi"; wifiNetworkName: string; wifiPassword: string; shareWifi: boolean }
  | { kind: "schedule"; expectedStartAt: number | null; expectedEndAt: number | null }
  | { kind: "language"; inputLanguage: string }
  | {
      kind: "context";
      // A field left out is absent from the request, which differs from null.
      sessionContext?: SessionContext | null;
      sessionContextName?: string | null;
      sessionContextTemplateId?: string | null;
      sessionContextDefaultId?: string | null;
    }
  | { kind: "delay"; endpointDelayMs: number };

export type ContextSettingEdit = Extract<SessionSettingEdit, { kind: "context" }>;

export interface SessionSettingsState {
  sessionId: string;
  connectionId: string;
  sessionStatus: string | null;
  wasRecording: boolean;
  inputLanguage: string | null;
  endpointDelayMs: number;
  wifiNetworkName: string;
  wifiPassword: string;
  shareWifi: boolean;
  expectedStartAt: number | null;
  expectedEndAt: number | null;
  sessionContextTemplateId: string | null;
  sessionContextDefaultId: string | null;
}

export type SessionSettingResult = { ok: true } | { ok: false; reason: "busy" | "terminated" | "failed" };

// What the edits read of GetSessionInfo.
export interface SessionSettingsInfo {
  sessionId?: Maybe<string>;
  sessionStatus?: Maybe<string>;
  inputLanguage?: Maybe<string>;
  endpointDelayMs?: unknown;
  wifiNetworkName?: Maybe<string>;
  wifiPassword?: Maybe<string>;
  shareWifi?: Maybe<boolean>;
  expectedStartAt?: unknown;
  expectedEndAt?: unknown;
  sessionContextTemplateId?: Maybe<string>;
  sessionContextDefaultId?: Maybe<string>;
}

export interface SessionContextEdit {
  sessionId: string;
  sessionContext?: SessionContext | null;
  sessionContextName?: string | null;
  sessionContextTemplateId?: string | null;
  sessionContextDefaultId?: string | null;
}

export interface SessionSettingsDeps {
  fetchSessionInfo(sessionId: string): Promise<Maybe<SessionSettingsInfo>>;
  updateSessionWifi(input: { sessionId: string; wifiNetworkName: string; wifiPassword: string; shareWifi: boolean }): Promise<unknown>;
  updateSessionSchedule(input: { sessionId: string; expectedStartAt: number | null; expectedEndAt: number | null }): Promise<unknown>;
  updateHostSessionLanguage(sessionId: string, connectionId: string, inputLanguage: string): Promise<unknown>;
  updateSessionContext(update: SessionContextEdit): Promise<unknown>;
  updateSessionEndpointDelay(sessionId: string, endpointDelayMs: number): Promise<unknown>;
  getConnectionId(): string;
  wasRecording(sessionId: string): boolean;
  stopAudio(sessionId: string): Promise<unknown> | void;
  // True when the session's audio is live again.
  restartAudio(sessionId: string): Promise<boolean>;
}

let deps: SessionSettingsDeps | null = null;

// The sessions with an edit under way, for the whole page.
export const editsInProgress = observable.set<string>();

export function installSessionSettingsDeps(installed: SessionSettingsDeps | null): void {
  deps = installed;
}

const numberOrNull = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);

// Null when nothing is installed or the session does not exist; a failing read fails the call.
export async function loadSessionSettings(sessionId: string): Promise<SessionSettingsState | null> {
  if (!deps) return null;
  const info = await deps.fetchSessionInfo(sessionId);
  if (!info) return null;
  return {
    sessionId,
    connectionId: deps.getConnectionId(),
    sessionStatus: info.sessionStatus ?? null,
    wasRecording: deps.wasRecording(sessionId),
    inputLanguage: info.inputLanguage ?? null,
    endpointDelayMs: numberOrNull(info.endpointDelayMs) ?? DEFAULT_ENDPOINT_DELAY_MS,
    wifiNetworkName: info.wifiNetworkName ?? "",
    wifiPassword: info.wifiPassword ?? "",
    shareWifi: info.shareWifi === true,
    expectedStartAt: numberOrNull(info.expectedStartAt),
    expectedEndAt: numberOrNull(info.expectedEndAt),
    sessionContextTemplateId: info.sessionContextTemplateId ?? null,
    sessionContextDefaultId: info.sessionContextDefaultId ?? null,
  };
}

// The "context" edit of an edit form in the given mode.
export function buildContextEdit(
  mode: ContextMode,
  choice: { sessionContext?: SessionContext | null; sessionContextTemplateId?: string | null; sessionContextDefaultId?: string | null },
): ContextSettingEdit {
  switch (mode) {
    case "template":
      return { kind: "context", sessionContextTemplateId: choice.sessionContextTemplateId ?? null, sessionContextDefaultId: null };
    case "default":
      return { kind: "context", sessionContextTemplateId: null, sessionContextDefaultId: choice.sessionContextDefaultId ?? null };
    case "custom":
      return {
        kind: "context",
        ...(choice.sessionContext ? { sessionContext: choice.sessionContext } : {}),
        sessionContextName: CUSTOM_CONTEXT_NAME,
        sessionContextTemplateId: null,
        sessionContextDefaultId: null,
      };
    default:
      return { kind: "context", sessionContextName: null, sessionContextTemplateId: null, sessionContextDefaultId: null };
  }
}

const RESTARTS_AUDIO = new Set(["language", "context", "delay"]);
const CONTEXT_FIELDS = ["sessionContext", "sessionContextName", "sessionContextTemplateId", "sessionContextDefaultId"] as const;

function sendEdit(installed: SessionSettingsDeps, sessionId: string, connectionId: string, edit: SessionSettingEdit): Promise<unknown> {
  switch (edit.kind) {
    case "wifi":
      return installed.updateSessionWifi({ sessionId, wifiNetworkName: edit.wifiNetworkName, wifiPassword: edit.wifiPassword, shareWifi: edit.shareWifi });
    case "schedule":
      return installed.updateSessionSchedule({ sessionId, expectedStartAt: edit.expectedStartAt, expectedEndAt: edit.expectedEndAt });
    case "language":
      return installed.updateHostSessionLanguage(sessionId, connectionId, edit.inputLanguage);
    case "context": {
      const update: SessionContextEdit = { sessionId };
      for (const field of CONTEXT_FIELDS) if (field in edit) Object.assign(update, { [field]: edit[field] });
      return installed.updateSessionContext(update);
    }
    case "delay":
      return installed.updateSessionEndpointDelay(sessionId, edit.endpointDelayMs);
  }
}

const KNOWN_KINDS = new Set(["wifi", "schedule", "language", "context", "delay"]);

// Never fails: every failure is "failed", a concurrent edit of the same session "busy", and a
// session that ended meanwhile "terminated" (its audio then stays stopped).
export async function applySessionSettingEdit(snapshot: Pick<SessionSettingsState, "sessionId">, edit: SessionSettingEdit): Promise<SessionSettingResult> {
  const installed = deps;
  if (!installed || !KNOWN_KINDS.has((edit as { kind?: unknown })?.kind as string)) return { ok: false, reason: "failed" };
  const { sessionId } = snapshot;
  if (editsInProgress.has(sessionId)) return { ok: false, reason: "busy" };
  runInAction(() => editsInProgress.add(sessionId));
  let audioStopped = false;
  let audioRestarted = false;
  try {
    const connectionId = installed.getConnectionId();
    const wasRecording = installed.wasRecording(sessionId);
    if (RESTARTS_AUDIO.has(edit.kind) && wasRecording) {
      audioStopped = true;
      await installed.stopAudio(sessionId);
    }
    await sendEdit(installed, sessionId, connectionId, edit);
    const info = await installed.fetchSessionInfo(sessionId);
    if ((info?.sessionStatus ?? "UNKNOWN") === "TERMINATED") return { ok: false, reason: "terminated" };
    if (audioStopped) {
      const live = await installed.restartAudio(sessionId);
      audioRestarted = true;
      if (!live) return { ok: false, reason: "failed" };
    }
    if (edit.kind === "language") resyncViewerDemand(sessionId);
    return { ok: true };
  } catch {
    // A restart that threw counts as not restarted, so it is tried once more here.
    if (audioStopped && !audioRestarted) {
      try {
        await installed.restartAudio(sessionId);
      } catch {
        // The controller's own phase tells what happened.
      }
    }
    return { ok: false, reason: "failed" };
  } finally {
    runInAction(() => editsInProgress.delete(sessionId));
  }
}

// Re-registers the translation demand of the session's overlays; not waited for, never fails.
function resyncViewerDemand(sessionId: string): void {
  try {
    void getOverlayOrchestration().resyncViewerDemand(sessionId);
  } catch {
    // The orchestration reports its own failures.
  }
}
