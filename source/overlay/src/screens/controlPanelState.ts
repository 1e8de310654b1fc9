// The control panel root's derived state: which full-window screen shows, the host gate and the
// title-bar chip.

import type { SessionSelection } from "../stores/sessionSelectionStore";
import type { GateReason } from "./shell/HostGate";
import type { ChipStatus } from "./shell/AppShell";

export function hostGateReason(
  canHost: boolean | null | undefined,
  betaAccess: boolean | null | undefined,
  venueCount: number,
  environment: string,
): GateReason {
  if (environment === "beta" && betaAccess !== true) return "beta";
  if (canHost === true && venueCount < 1) return "no-venues";
  if (canHost === true) return "ok";
  return "not-host";
}

export function selectedSessionStatus(
  selection: SessionSelection | null,
  inProgress: boolean,
  viewerDisconnected: boolean,
): ChipStatus | null {
  if (!selection) return null;
  const live = selection.mode === "host-viewer" ? !viewerDisconnected : inProgress;
  return { name: selection.sessionName, live };
}

export type RootScreen = "frame" | "session-expired" | "checking" | "host-gate" | "sign-in";

export interface RootInputs {
  hasChecked: boolean;
  isAuthenticated: boolean;
  sessionExpired: boolean;
  profileBusy: boolean;
  gate: GateReason;
}

// The frame when everything holds; otherwise the first full-window state that matches.
export function rootScreen({ hasChecked, isAuthenticated, sessionExpired, profileBusy, gate }: RootInputs): RootScreen {
  if (hasChecked && isAuthenticated && !sessionExpired && gate === "ok" && !profileBusy) return "frame";
  if (sessionExpired) return "session-expired";
  if (!hasChecked || (isAuthenticated && profileBusy)) return "checking";
  if (isAuthenticated && gate !== "ok") return "host-gate";
  if (isAuthenticated) return "checking";
  return "sign-in";
}

// A failed read is retried, so only an answer of the service (a profile or none) ends the wait.
export function isProfileBusy(profileLoading: boolean, bootstrapLoading: boolean, hasProfile: boolean, answered: boolean): boolean {
  return profileLoading || bootstrapLoading || (!hasProfile && !answered);
}
