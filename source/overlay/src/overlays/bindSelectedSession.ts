// The control panel's bindings of the selected session: its audience or host binding, its teardown
// when the service ended it, its activation, and the live figures of its overlays.

import { compareStructural, reaction } from "mobx";

import { overlayStatsReaction, type AudienceUser, type OverlayStatsDependencies } from "./overlayStats";

export type SelectionMode = "host" | "host-viewer";

export interface SelectedSession {
  sessionId: string;
  mode?: SelectionMode | null;
}

export interface SessionLifecycle {
  readonly hasHostOwnership: boolean;
  handleRemoteTermination(): unknown;
}

export interface BindSelectedSessionDependencies {
  selection: () => SelectedSession | null | undefined;
  bindHostSession: (sessionId: string) => () => void;
  bindAudience: (sessionId: string) => () => void;
  live: {
    readonly requiresTeardown: boolean;
    readonly isSessionTerminated: boolean;
    readonly audienceUsers: readonly AudienceUser[];
  };
  heartbeatRejected: () => boolean;
  sessionActive: (sessionId: string) => boolean;
  onSessionActive: (sessionId: string) => unknown;
  lifecycleFor: (sessionId: string) => SessionLifecycle | null | undefined;
  teardownSession: (sessionId: string) => Promise<unknown>;
  sessionName: OverlayStatsDependencies["sessionName"];
  joinUrl: OverlayStatsDependencies["joinUrl"];
  generateQr: OverlayStatsDependencies["generateQr"];
  overlays: OverlayStatsDependencies["overlays"];
}

interface Binding {
  sessionId: string;
  mode: SelectionMode;
  unbind: () => void;
}

// An absent mode counts as "host".
function currentSelection(deps: BindSelectedSessionDependencies): { sessionId: string; mode: SelectionMode } | null {
  const selected = deps.selection();
  if (!selected) return null;
  return { sessionId: selected.sessionId, mode: selected.mode === "host-viewer" ? "host-viewer" : "host" };
}

export function bindSelectedSession(deps: BindSelectedSessionDependencies): () => void {
  let binding: Binding | null = null;
  const teardown = (sessionId: string) => {
    deps.teardownSession(sessionId).catch(() => {});
  };

  const endBinding = () => {
    const previous = binding;
    binding = null;
    if (!previous) return;
    previous.unbind();
    if (previous.mode === "host-viewer") teardown(previous.sessionId);
  };

  const stopSelection = reaction(
    () => currentSelection(deps),
    (selected) => {
      endBinding();
      if (!selected) return;
      const unbind =
        selected.mode === "host-viewer" ? deps.bindAudience(selected.sessionId) : deps.bindHostSession(selected.sessionId);
      binding = { ...selected, unbind };
    },
    { equals: compareStructural, fireImmediately: true },
  );

  const stopTermination = reaction(
    () => {
      const selected = currentSelection(deps);
      if (!selected || selected.mode !== "host") return null;
      const ended = deps.live.requiresTeardown || deps.live.isSessionTerminated || deps.heartbeatRejected();
      return ended ? selected.sessionId : null;
    },
    (sessionId) => {
      if (!sessionId) return;
      const lifecycle = deps.lifecycleFor(sessionId);
      if (lifecycle?.hasHostOwnership) {
        try {
          Promise.resolve(lifecycle.handleRemoteTermination()).catch(() => {});
        } catch {
          // The controller reports its own failures; the overlays still go.
        }
      }
      teardown(sessionId);
    },
    { fireImmediately: true },
  );

  const stopActivation = reaction(
    () => {
      const selected = currentSelection(deps);
      return selected && deps.sessionActive(selected.sessionId) ? selected.sessionId : null;
    },
    (sessionId) => {
      if (sessionId) deps.onSessionActive(sessionId);
    },
    { fireImmediately: true },
  );

  const stopStats = overlayStatsReaction({
    selectedSessionId: () => currentSelection(deps)?.sessionId,
    sessionName: deps.sessionName,
    joinUrl: deps.joinUrl,
    audienceUsers: () => deps.live.audienceUsers,
    generateQr: deps.generateQr,
    overlays: deps.overlays,
  });

  return () => {
    stopSelection();
    stopTermination();
    stopActivation();
    stopStats();
    endBinding();
  };
}
