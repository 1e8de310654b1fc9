// The control panel's two alarm runners while a user is signed in: weekly schedules that create
// their sessions, and deadlines that close theirs.

import type { TFunction } from "i18next";
import { observable, reaction, type ObservableSet } from "mobx";

import type { EnumerateDevices } from "../../audio/microphones";
import type { AppLogger } from "../../services/appLogger";
import { formatTimeOfDay } from "../../services/clockFormat";
import { errorMessage } from "../../services/errors";
import { pageTimers, type TimerHandle, type Timers } from "../../services/timers";
import {
  deadlineAlarms,
  type DeadlineAlarmKind,
  SCHEDULE_START_GROUP,
  scheduleStartAlarms,
  SESSION_DEADLINE_GROUP,
  startAlarmRunner,
  type AlarmGroup,
  type AlarmPort,
} from "../../schedules/alarms";
import { closeSessionForDeadline, sessionDeadlineCheck, type OwnedLifecycle } from "../../schedules/deadlineCheck";
import { minutesLeft, MINUTE_MS, WARNING_LEAD_MS, type SessionDeadline } from "../../schedules/deadlineRules";
import { fireSchedule, SCHEDULE_ERRORS, scheduleRunDependencies, scheduleRunRecord, type ScheduleHost, type ScheduleResult } from "../../schedules/fireSchedule";
import {
  createdForOccurrence,
  nextScheduleAlarmAt,
  scheduleDeadline,
  scheduleSessionName,
  unansweredForOccurrence,
  type ScheduleRecord,
  type ZoneSource,
} from "../../schedules/scheduleRules";
import { systemTimeZone } from "../../schedules/wallClock";
import type { SchedulesStore } from "../../stores/schedulesStore";
import type { SessionDeadlinesStore } from "../../stores/sessionDeadlinesStore";

export interface RunnerScope {
  environment: string;
  region: string;
  userId: string;
}

export interface RunnerHost extends ScheduleHost {
  readonly hostedSessions: ReadonlyArray<{ sessionId: string; venueId?: string | null; sessionStatus?: string | null }>;
  endSession(sessionId: string, connectionId: string): Promise<unknown>;
}

// What outlives a restart of the runners within one signed-in scope: the sessions whose automatic
// close has not settled, and whether the scope still holds. A run or close that settles after the
// scope ended only records its outcome.
export interface RunnerScopeLife {
  readonly closing: ObservableSet<string>;
  active: boolean;
}

export function runnerScopeLife(closing: ObservableSet<string> = observable.set<string>()): RunnerScopeLife {
  return { closing, active: true };
}

export interface ScheduleRunnerDeps {
  scope: RunnerScope;
  // Shared by the runners of one scope; without it the runners keep their own, ended by their stop.
  life?: RunnerScopeLife;
  schedules: SchedulesStore;
  deadlines: SessionDeadlinesStore;
  host: RunnerHost;
  // A session is selected, or this computer hosts one.
  hasLocalSession: () => boolean;
  // The service has said the session ended (the open session's own status updates); observable.
  sessionEnded?: (sessionId: string) => boolean;
  // This computer's controller of the session, when it holds one.
  ownedController: (sessionId: string) => OwnedLifecycle | null | undefined;
  // The hosting connection id, minted when there is none.
  connectionId: () => string;
  openSession: (sessionId: string) => void;
  messages: { push(message: string): void };
  t: TFunction;
  logger: Pick<AppLogger, "warn" | "error">;
  enumerateDevices: EnumerateDevices;
  applyOverlayLayout?: (layoutId: string, sessionId: string) => Promise<unknown>;
  now?: () => number;
  currentZone?: ZoneSource;
  openPort?: (group: AlarmGroup) => Promise<AlarmPort>;
  // The timers that bound a run's steps.
  timers?: Timers;
}

function venueFor(host: ScheduleHost, record: ScheduleRecord) {
  return host.venues.find((venue) => venue.venueId === record.venueId);
}

// Marks every due schedule fired before any run waits, then runs them one after another in the
// schedules' run queue (with the runs by hand), so that each run's checks see the sessions the
// earlier ones created. A run that comes after a stop is recorded as skipped, "stopped".
export function scheduleCheck(deps: ScheduleRunnerDeps, life: RunnerScopeLife = deps.life ?? runnerScopeLife()): (now: number) => Promise<void> {
  const { scope, schedules, host, t } = deps;
  const zone = deps.currentZone ?? systemTimeZone;
  return async (now) => {
    const due = schedules.dueNow(scope.environment, scope.region, scope.userId, now);
    for (const record of due) schedules.markFired(record.id, now);
    const runDeps = scheduleRunDependencies({
      host,
      alreadyCreated: (record, at) => createdForOccurrence(schedules.get(record.id) ?? record, at, zone),
      unansweredRuns: (record, at) => unansweredForOccurrence(schedules.get(record.id) ?? record, at, zone),
      hasLocalSession: deps.hasLocalSession,
      enumerateDevices: deps.enumerateDevices,
      applyOverlayLayout: deps.applyOverlayLayout,
      active: () => life.active,
      logger: deps.logger,
      timers: deps.timers,
    });
    const runOne = async (record: ScheduleRecord) => {
      const result: ScheduleResult = life.active ? await fireSchedule(record, runDeps, now) : { outcome: "skipped", reason: SCHEDULE_ERRORS.stopped };
      schedules.recordRun(record.id, scheduleRunRecord(result, now));
      if (!life.active) return;
      if (result.outcome === "started" && result.session) {
        const deadline = scheduleDeadline(record, result.session, now, zone);
        if (deadline) deps.deadlines.track(deadline);
        deps.messages.push(t("schedules.alertStarted", { name: result.session.sessionName }));
        if (record.autoStart !== false) deps.openSession(result.session.sessionId);
      } else {
        deps.messages.push(t("schedules.alertSkipped", { name: scheduleSessionName(record, venueFor(host, record), now), reason: result.reason ?? "" }));
      }
    };
    await Promise.all(due.map((record) => schedules.runs.enqueue(() => runOne(record))));
  };
}

const WARNING_SUFFIX = ":warning";

// The warning alarm's title: the fixed one at its 15 minutes, the minutes left when it rings later.
function deadlineAlarmTitle(t: TFunction, deadline: SessionDeadline, kind: DeadlineAlarmKind, fireAtMs: number): string {
  if (kind === "end") return t("deadline.endAlarmTitle");
  const left = minutesLeft(deadline, fireAtMs);
  return left >= WARNING_LEAD_MS / MINUTE_MS ? t("deadline.warningAlarmTitle") : t("deadline.warningAlarmTitleLeft", { count: left });
}

// The session is no longer live: its row says it ended, or the service said so.
function sessionEnded(deps: ScheduleRunnerDeps, sessionId: string): boolean {
  const row = deps.host.hostedSessions.find((candidate) => candidate.sessionId === sessionId);
  return row?.sessionStatus === "TERMINATED" || deps.sessionEnded?.(sessionId) === true;
}

export function deadlineCheck(deps: ScheduleRunnerDeps, life: RunnerScopeLife = deps.life ?? runnerScopeLife()): (now: number) => Promise<void> {
  const { deadlines, host, scope, t } = deps;
  return sessionDeadlineCheck({
    closing: life.closing,
    active: () => life.active,
    warningShown: (deadline) => deadlines.warningShown(deadline),
    warningOpen: (sessionId) => deadlines.isWarningOpen(sessionId),
    now: deps.now,
    deadlines: () => deadlines.list(scope.environment, scope.region, scope.userId),
    sessionStatus: (sessionId) =>
      sessionEnded(deps, sessionId) ? "TERMINATED" : host.hostedSessions.find((row) => row.sessionId === sessionId)?.sessionStatus,
    close: (sessionId) =>
      closeSessionForDeadline(sessionId, {
        ownedLifecycle: deps.ownedController,
        endOnBackend: async (id) => (await host.endSession(id, deps.connectionId())) !== null,
        lastError: () => host.error,
      }),
    forget: (sessionId) => deadlines.forget(sessionId),
    recordCloseFailure: (sessionId, now) => deadlines.recordCloseFailure(sessionId, now),
    openWarning: (sessionId) => deadlines.openWarning(sessionId),
    report: (deadline, result) =>
      deps.messages.push(
        result.ended
          ? t("deadline.ended", { name: deadline.sessionName })
          : t("deadline.closeFailed", { name: deadline.sessionName, reason: result.reason ?? "" }),
      ),
    logger: deps.logger,
  });
}

// Starts both runners; answers the function that stops them.
export function startScheduleRunners(deps: ScheduleRunnerDeps): () => void {
  const { scope, schedules, deadlines, host, t } = deps;
  const life = deps.life ?? runnerScopeLife(deadlines.closing);
  const zone = deps.currentZone ?? systemTimeZone;
  const stopStarts = startAlarmRunner(SCHEDULE_START_GROUP, {
    alarms: (now) =>
      scheduleStartAlarms(
        schedules.list(scope.environment, scope.region, scope.userId),
        now,
        (record, fireAt) => ({ title: t("schedules.alarmTitle"), body: scheduleSessionName(record, venueFor(host, record), fireAt) }),
        (record, at) => nextScheduleAlarmAt(record, at, zone),
        deps.logger,
      ),
    check: scheduleCheck(deps, life),
    logger: deps.logger,
    openPort: deps.openPort,
    now: deps.now,
  });
  const stopDeadlines = startAlarmRunner(SESSION_DEADLINE_GROUP, {
    alarms: (now) =>
      deadlineAlarms(
        deadlines.list(scope.environment, scope.region, scope.userId),
        now,
        (deadline, kind, fireAtMs) => ({ title: deadlineAlarmTitle(t, deadline, kind, fireAtMs), body: deadline.sessionName }),
        {
          closing: (sessionId) => life.closing.has(sessionId),
          ended: (sessionId) => sessionEnded(deps, sessionId),
          warningRung: (deadline) => deadlines.warningRung(deadline),
        },
      ),
    onRing: ({ id, notified }) => {
      if (id?.endsWith(WARNING_SUFFIX)) deadlines.noteWarningRing(id.slice(0, -WARNING_SUFFIX.length), notified !== false);
    },
    check: deadlineCheck(deps, life),
    logger: deps.logger,
    openPort: deps.openPort,
    now: deps.now,
  });
  // A session that ended by another path (the host ended it, the service did) loses its deadline
  // at once: its warning goes with its alarms, and nothing extends it.
  const stopEnded = reaction(
    () => deadlines.list(scope.environment, scope.region, scope.userId).filter((deadline) => !life.closing.has(deadline.sessionId) && sessionEnded(deps, deadline.sessionId)),
    (ended) => {
      for (const deadline of ended) deadlines.forget(deadline.sessionId);
    },
    { fireImmediately: true },
  );
  return () => {
    if (!deps.life) life.active = false;
    stopEnded();
    stopStarts();
    stopDeadlines();
  };
}

const VENUE_RETRY_FIRST_MS = 5_000;
const VENUE_RETRY_LONGEST_MS = 60_000;

export interface VenueListingHost {
  readonly bootstrapLoading: boolean;
  readonly venuesAnswered: boolean;
  fetchMyVenues(): Promise<unknown>;
}

// While the last venue listing failed, lists the venues again after 5 s, then 10 s, 20 s, … up to
// 60 s between tries; an answer starts the waits again at 5 s. Answers the stop function.
export function retryVenueListing(host: VenueListingHost, logger: Pick<AppLogger, "warn">, timers: Timers = pageTimers): () => void {
  let wait = VENUE_RETRY_FIRST_MS;
  let pending: TimerHandle | null = null;
  const cancel = () => {
    if (pending !== null) timers.cancelOnce(pending);
    pending = null;
  };
  const end = reaction(
    () => (host.venuesAnswered ? "answered" : host.bootstrapLoading ? "listing" : "failed"),
    (state) => {
      cancel();
      if (state === "answered") wait = VENUE_RETRY_FIRST_MS;
      if (state !== "failed") return;
      pending = timers.startOnce(() => {
        pending = null;
        wait = Math.min(wait * 2, VENUE_RETRY_LONGEST_MS);
        host.fetchMyVenues().catch((error: unknown) => logger.warn("scheduleRunners: listing the venues failed", { error: errorMessage(error) }));
      }, wait);
    },
    { fireImmediately: true },
  );
  return () => {
    end();
    cancel();
  };
}

// The extension's message, when the store took it.
export function extendDeadline(
  deadlines: Pick<SessionDeadlinesStore, "extend" | "get">,
  sessionId: string,
  minutes: number,
  messages: { push(message: string): unknown },
  t: TFunction,
): void {
  if (!deadlines.extend(sessionId, minutes)) return;
  const deadline = deadlines.get(sessionId);
  if (deadline) messages.push(t("deadline.extended", { name: deadline.sessionName, time: formatTimeOfDay(deadline.endsAt) }));
}
