// Creating a session from the form's draft, in the form's order of steps.

import { resolveInputDevice, type AudioInputDevice } from "../../audio/microphones";
import type { HostVenue } from "../../services/cloud/graphql/types";
import { buildCreateSessionInput, type DraftErrorField, type SessionDraft } from "../../stores/sessionDraft";
import { expandSessionNameTemplate } from "../../stores/sessionNameTemplate";
import type { CreatedSessionRef, SessionFormHost } from "./sessionsHost";

export const ANOTHER_SESSION_KEY = "session.anotherSessionRunning";
export const CREATE_FAILED_KEY = "session.createFailed";

export interface CreateFromDraftInput {
  host: Pick<SessionFormHost, "createSession" | "updateVenueWifi" | "error" | "createSessionLoading">;
  venue: HostVenue;
  draft: SessionDraft;
  updateVenueWifi: boolean;
  warningStands: boolean;
  hostsAnotherSession: () => boolean;
  now: () => number;
  saveLastDraft: (venueId: string, draft: SessionDraft) => void;
  // Keeps the microphone going live uses.
  storeInputDevice?: (deviceId: string) => void;
  listInputDevices?: () => Promise<AudioInputDevice[]>;
}

// An error is either a key of the catalogue or a text to show as it is.
export type CreateFromDraftOutcome =
  | { kind: "ignored" }
  | { kind: "error"; key: string }
  | { kind: "error"; text: string; field?: DraftErrorField }
  | { kind: "created"; created: CreatedSessionRef };

export async function createSessionFromDraft(input: CreateFromDraftInput): Promise<CreateFromDraftOutcome> {
  const { host, venue, draft } = input;
  // A creation in flight ignores a second submit (Enter reaches the form even with its button disabled).
  if (input.warningStands || host.createSessionLoading) return { kind: "ignored" };
  if (input.hostsAnotherSession()) return { kind: "error", key: ANOTHER_SESSION_KEY };
  const venueName = venue.venueName || venue.displayName || venue.venueId;
  const expanded: SessionDraft = { ...draft, sessionName: expandSessionNameTemplate(draft.sessionName, input.now(), { venueName }) };
  const built = buildCreateSessionInput(expanded, venue);
  if ("error" in built) return { kind: "error", text: built.error, field: built.field };
  const created = await host.createSession(built.input);
  if (!created) return host.error ? { kind: "error", text: host.error } : { kind: "error", key: CREATE_FAILED_KEY };
  if (input.updateVenueWifi) {
    try {
      await host.updateVenueWifi(venue.venueId, draft.wifiNetworkName, draft.wifiPassword);
    } catch {
      // The venue's defaults stay as they were; the session exists.
    }
  }
  input.saveLastDraft(venue.venueId, expanded);
  await keepInputDevice(input, draft);
  return {
    kind: "created",
    created: { sessionId: created.sessionId, sessionName: created.sessionName || created.sessionId, venueId: created.venueId || venue.venueId },
  };
}

// Keeps the listed device the draft resolves to, as a schedule's run does: for the system default
// ("") or a device that is gone, the one the workspace's picker then shows and going live opens.
// When nothing resolves, or the listing fails, the draft's own id is kept.
async function keepInputDevice(input: CreateFromDraftInput, draft: SessionDraft): Promise<void> {
  if (!input.storeInputDevice) return;
  let deviceId = draft.inputDeviceId;
  try {
    const devices = input.listInputDevices ? await input.listInputDevices() : [];
    const resolved = resolveInputDevice(devices, deviceId || null, { allowFallback: draft.inputDeviceFallback !== false });
    if ("device" in resolved) deviceId = resolved.device.deviceId;
  } catch {
    // The draft's own id stays.
  }
  try {
    input.storeInputDevice(deviceId);
  } catch {
    // Without storage the picker's own selection stays; the session exists.
  }
}
