// The run of a due schedule: checks, the session's draft and microphone, the creation, and the
// saved overlay layout. Never rejects: every failure is an outcome with its reason.

import { listAudioInputs, resolveInputDevice, storeSelectedMicrophone, type AudioInputDevice, type EnumerateDevices } from "../audio/microphones";
import type { AppLogger } from "../services/appLogger";
import { errorMessage } from "../services/errors";
import { wentUnanswered } from "../services/cloud/graphql/client";
import { pageTimers, withinTime, type Timers } from "../services/timers";
import { ANOTHER_SESSION_HOSTED } from "../stores/lifecycleController";
import { MICROPHONE_SCOPE } from "../stores/liveSessionController";
import { buildCreateSessionInput, type CreateHostSessionInput, type CreateSessionInputResult, type SessionDraft } from "../stores/sessionDraft";
import {
  longestScheduleSessionName,
  scheduleSessionDraft,
  scheduleSessionName,
  type ScheduleOutcome,
  type ScheduleRecord,
  type ScheduleRun,
  type ScheduleVenue,
} from "./scheduleRules";

export const SCHEDULE_ERRORS = {
  noVenue: "Schedule has no venue",
  venueNotFound: "Venue not found",
  venueBusy: "Venue already has an active session",
  createFailed: "Failed to create session",
  alreadyCreated: "A session was already created for this occurrence",
  stopped: "stopped",
} as const;

// The longest waits of a run's steps: a step that passes its limit fails the run (the layout's
// only its own step), so that the runs queued after it go on.
export const RUN_STEP_LIMITS_MS = { microphones: 15_000, create: 60_000, layout: 120_000 } as const;

const timedOut = (what: string, limitMs: number) => () => new Error(`${what} did not answer within ${limitMs / 1000} s`);

export interface CreatedScheduleSession {
  sessionId: string;
  sessionName: string;
  venueId: string;
}

export interface ScheduleResult {
  outcome: ScheduleOutcome;
  reason?: string;
  session?: CreatedScheduleSession;
  // The name of the session whose creation got no answer: the service may have made it.
  unansweredName?: string;
}

// What the schedule's history keeps of a run's result.
export function scheduleRunRecord(result: ScheduleResult, firedAt: number): ScheduleRun {
  const run: ScheduleRun = { firedAt, outcome: result.outcome, reason: result.reason, sessionId: result.session?.sessionId };
  if (result.unansweredName !== undefined) Object.assign(run, { unanswered: true, sessionName: result.unansweredName });
  return run;
}

// A session found at the service, or the text of why it could not be asked.
export type FoundSession = { session: { sessionId: string; sessionName?: string | null } | null } | { error: string };

export interface FireScheduleDependencies {
  // A run of the same schedule, by hand or by alarm, created a session for the occurrence that a
  // run of the record at `now` stands for.
  alreadyCreated?: (record: ScheduleRecord, now: number) => boolean;
  findVenue: (venueId: string) => ScheduleVenue | null | undefined;
  hasActiveSessionForVenue: (venueId: string) => boolean;
  hasLocalSession?: () => boolean;
  createSession: (input: CreateHostSessionInput) => Promise<{ sessionId: string; sessionName?: string | null } | null>;
  getCreateError?: () => string | null | undefined;
  // The creation that answered no session got no answer at all: the service may have made it.
  createUnanswered?: () => boolean;
  // The earlier runs of the occurrence a run of the record at `now` stands for whose creation got
  // no answer, when none of its runs created a session.
  unansweredRuns?: (record: ScheduleRecord, now: number) => readonly ScheduleRun[];
  // The venue's session not yet started under one of the names, at the service.
  findCreatedSession?: (venueId: string, names: readonly string[]) => Promise<FoundSession>;
  listAudioInputs: () => Promise<AudioInputDevice[]>;
  persistResolvedInputDevice?: (deviceId: string) => void;
  applyOverlayLayout?: (layoutId: string, sessionId: string) => Promise<unknown>;
  // False once the signed-in scope the run belongs to has ended: the run then creates nothing, and a
  // session it already created gets neither the microphone nor the layout of whoever comes next.
  active?: () => boolean;
  logger: Pick<AppLogger, "warn">;
  // The timers that bound the steps.
  timers?: Timers;
}

const error = (reason: string): ScheduleResult => ({ outcome: "error", reason });

// The draft a run of the record at `now` creates its session from, and the creation input it sends
// or the text of what stops it.
export function scheduleRunInput(record: ScheduleRecord, venue: ScheduleVenue, now: number): { draft: SessionDraft; built: CreateSessionInputResult } {
  const draft: SessionDraft = { ...scheduleSessionDraft(record, venue), sessionName: scheduleSessionName(record, venue, now) };
  return { draft, built: buildCreateSessionInput(draft, venue) };
}

// The check Save makes: the run's rules, with the session name at its longest expansion, so that
// Save never keeps a schedule that one of its runs would refuse.
export function scheduleSaveCheck(record: ScheduleRecord, venue: ScheduleVenue, now: number): CreateSessionInputResult {
  const draft: SessionDraft = { ...scheduleSessionDraft(record, venue), sessionName: longestScheduleSessionName(record, venue, now) };
  return buildCreateSessionInput(draft, venue);
}

export async function fireSchedule(record: ScheduleRecord, deps: FireScheduleDependencies, now: number): Promise<ScheduleResult> {
  try {
    return await run(record, deps, now);
  } catch (failure) {
    return error(errorMessage(failure));
  }
}

async function run(record: ScheduleRecord, deps: FireScheduleDependencies, now: number): Promise<ScheduleResult> {
  const active = deps.active ?? (() => true);
  // Its scope ended while it waited its turn: what that scope read (its venues) is gone.
  if (!active()) return { outcome: "skipped", reason: SCHEDULE_ERRORS.stopped };
  if (deps.alreadyCreated?.(record, now)) return { outcome: "skipped", reason: SCHEDULE_ERRORS.alreadyCreated };
  if (!record.venueId) return error(SCHEDULE_ERRORS.noVenue);
  const venue = deps.findVenue(record.venueId);
  if (!venue) return error(SCHEDULE_ERRORS.venueNotFound);
  if (deps.hasActiveSessionForVenue(record.venueId)) return { outcome: "skipped", reason: SCHEDULE_ERRORS.venueBusy };
  if (deps.hasLocalSession?.()) return { outcome: "skipped", reason: ANOTHER_SESSION_HOSTED };

  const { draft, built } = scheduleRunInput(record, venue, now);
  if ("error" in built) return error(built.error);

  const timers = deps.timers ?? pageTimers;
  const devices = await withinTime(deps.listAudioInputs(), RUN_STEP_LIMITS_MS.microphones, timedOut("Listing the microphones", RUN_STEP_LIMITS_MS.microphones), timers);
  const wanted = typeof draft.inputDeviceId === "string" && draft.inputDeviceId !== "" ? draft.inputDeviceId : null;
  const resolved = resolveInputDevice(devices, wanted, { allowFallback: draft.inputDeviceFallback !== false });
  if ("error" in resolved) return error(resolved.error);

  if (!active()) return { outcome: "skipped", reason: SCHEDULE_ERRORS.stopped };
  // An earlier run of this occurrence whose creation got no answer may have its session at the
  // service: that one is used instead of another.
  const earlierNames = [...new Set((deps.unansweredRuns?.(record, now) ?? []).flatMap((earlier) => earlier.sessionName ?? []))];
  let created: { sessionId: string; sessionName?: string | null } | null = null;
  if (earlierNames.length > 0 && deps.findCreatedSession) {
    const limit = RUN_STEP_LIMITS_MS.create;
    const found = await withinTime(deps.findCreatedSession(record.venueId, earlierNames), limit, timedOut("Looking for the session of an earlier run", limit), timers);
    if ("error" in found) return error(found.error);
    created = found.session;
    if (!active()) return { outcome: "skipped", reason: SCHEDULE_ERRORS.stopped };
  }
  if (!created) {
    const name = built.input.sessionName;
    const creation = deps.createSession(built.input);
    try {
      created = await withinTime(creation, RUN_STEP_LIMITS_MS.create, timedOut("Creating the session", RUN_STEP_LIMITS_MS.create), timers);
    } catch (failure) {
      // A session the service makes after the run gave up is logged; the next run of the
      // occurrence looks for it.
      void creation.then(
        (late) => late && deps.logger.warn("fireSchedule: a session was created after its run gave up", { scheduleId: record.id, sessionId: late.sessionId }),
        () => {},
      );
      return { ...error(errorMessage(failure)), unansweredName: name };
    }
    if (!created) {
      const failed = error(deps.getCreateError?.() || SCHEDULE_ERRORS.createFailed);
      return deps.createUnanswered?.() === true ? { ...failed, unansweredName: name } : failed;
    }
  }
  const sessionId = created.sessionId;
  const session = { sessionId, sessionName: created.sessionName ?? built.input.sessionName, venueId: record.venueId };
  if (!active()) return { outcome: "started", session };

  try {
    deps.persistResolvedInputDevice?.(resolved.device.deviceId);
  } catch (failure) {
    deps.logger.warn("fireSchedule: persisting the resolved input device failed", {
      scheduleId: record.id,
      sessionId,
      error: errorMessage(failure),
    });
  }
  if (record.overlayLayoutId && deps.applyOverlayLayout) {
    try {
      await withinTime(
        deps.applyOverlayLayout(record.overlayLayoutId, sessionId),
        RUN_STEP_LIMITS_MS.layout,
        timedOut("Applying the overlay layout", RUN_STEP_LIMITS_MS.layout),
        timers,
      );
    } catch (failure) {
      deps.logger.warn("fireSchedule: applying overlay layout failed", {
        scheduleId: record.id,
        overlayLayoutId: record.overlayLayoutId,
        sessionId,
        error: errorMessage(failure),
      });
    }
  }
  return { outcome: "started", session };
}

// What `scheduleRunDependencies` reads of the hosting store.
export interface ScheduleHost {
  readonly venues: readonly ScheduleVenue[];
  readonly hostedSessions: ReadonlyArray<{ venueId?: string | null; sessionStatus?: string | null }>;
  readonly error?: string | null;
  readonly createFailure?: unknown;
  createSession(input: CreateHostSessionInput): Promise<{ sessionId: string; sessionName?: string | null } | null>;
  findCreatedSession?(venueId: string, names: readonly string[]): Promise<FoundSession>;
}

export interface ScheduleRunPorts {
  host: ScheduleHost;
  alreadyCreated?: (record: ScheduleRecord, now: number) => boolean;
  unansweredRuns?: (record: ScheduleRecord, now: number) => readonly ScheduleRun[];
  hasLocalSession?: () => boolean;
  enumerateDevices: EnumerateDevices;
  applyOverlayLayout?: (layoutId: string, sessionId: string) => Promise<unknown>;
  active?: () => boolean;
  logger: Pick<AppLogger, "warn">;
  timers?: Timers;
}

export function scheduleRunDependencies(ports: ScheduleRunPorts): FireScheduleDependencies {
  const { host } = ports;
  return {
    alreadyCreated: ports.alreadyCreated,
    findVenue: (venueId) => host.venues.find((venue) => venue.venueId === venueId),
    hasActiveSessionForVenue: (venueId) =>
      host.hostedSessions.some((row) => row.venueId === venueId && row.sessionStatus === "ACTIVE"),
    hasLocalSession: ports.hasLocalSession,
    createSession: (input) => host.createSession(input),
    getCreateError: () => host.error,
    createUnanswered: () => wentUnanswered(host.createFailure),
    unansweredRuns: ports.unansweredRuns,
    findCreatedSession: host.findCreatedSession?.bind(host),
    listAudioInputs: () => listAudioInputs(ports.enumerateDevices),
    persistResolvedInputDevice: (deviceId) => storeSelectedMicrophone(MICROPHONE_SCOPE, deviceId),
    applyOverlayLayout: ports.applyOverlayLayout,
    active: ports.active,
    logger: ports.logger,
    timers: ports.timers,
  };
}
