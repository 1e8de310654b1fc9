// The alarms of the two groups, the ports that hand them to the native alarm thread (or to a page
// timer outside the desktop shell), and the runner that keeps them in step with the stores.

import { reaction } from "mobx";

import type { AppLogger } from "../services/appLogger";
import { invoke, isNativeHost, listen } from "../services/bridge";
import { errorMessage } from "../services/errors";
import { pageTimers, type TimerHandle, type Timers } from "../services/timers";
import { isWarningDue, MINUTE_MS, minutesLeft, WARNING_LEAD_MS, type SessionDeadline } from "./deadlineRules";
import type { ScheduleRecord } from "./scheduleRules";

export type AlarmGroup = "schedule-start" | "session-deadline";
export const SCHEDULE_START_GROUP: AlarmGroup = "schedule-start";
export const SESSION_DEADLINE_GROUP: AlarmGroup = "session-deadline";
export const SCHEDULE_ALARM_EVENT = "schedule-alarm";
const LONGEST_TIMER_MS = 2_147_483_647;
// The native alarm thread's longest wait. An alarm that rang is not set to ring again sooner,
// whatever the lists ask, so no list can make it ring in a loop.
export const RING_PACE_MS = 30_000;

export interface ScheduleAlarm {
  id: string;
  fireAtMs: number;
  title: string;
  body: string;
  // From this instant on the texts no longer hold: the native side rings it without its
  // notification, and says so.
  staleAtMs?: number;
}

// What one ring tells: the alarm's id, and false `notified` when it rang without its notification.
export interface AlarmRing {
  id?: string;
  notified?: boolean;
}

export interface AlarmTexts {
  title: string;
  body: string;
}

export interface AlarmPort {
  setAlarms(alarms: readonly ScheduleAlarm[]): Promise<void>;
  // Answers, once subscribed, the function that ends the subscription.
  onAlarm(callback: (ring: AlarmRing) => void): Promise<() => void>;
}

// A record that fails to give its alarm is logged and left out; the others go on.
export function scheduleStartAlarms(
  records: readonly ScheduleRecord[],
  now: number,
  texts: (record: ScheduleRecord, fireAt: number) => AlarmTexts,
  nextAlarmAt: (record: ScheduleRecord, now: number) => number | null,
  logger: Pick<AppLogger, "warn">,
): ScheduleAlarm[] {
  const alarms: ScheduleAlarm[] = [];
  for (const record of records) {
    try {
      const fireAtMs = nextAlarmAt(record, now);
      if (fireAtMs !== null) alarms.push({ id: record.id, fireAtMs, ...texts(record, fireAtMs) });
    } catch (error) {
      logger.warn("scheduleStartAlarms: skipping a schedule", { scheduleId: record.id, error: errorMessage(error) });
    }
  }
  return alarms;
}

export type DeadlineAlarmKind = "warning" | "end";

// What the deadline alarms read beyond the deadlines themselves: the sessions whose automatic close
// has not settled, the sessions no longer live, and whether a deadline's warning already rang with
// its notification for its present end.
export interface DeadlineAlarmState {
  closing?: (sessionId: string) => boolean;
  ended?: (sessionId: string) => boolean;
  warningRung?: (deadline: SessionDeadline) => boolean;
}

// A deadline whose close is in flight has no alarm: the close settling changes what is due; nor has
// one whose session is no longer live. A due deadline rings again at its next attempt, or at once
// when that has passed. A warning rings at its 15 minutes, or at once while it is due and has not
// rung with its notification for this end, whether its dialog is open or not, so that a warning
// found due (at a start, or rung too late for its notification) still rings once. A warning's texts
// go stale once its minutes left change.
export function deadlineAlarms(
  deadlines: readonly SessionDeadline[],
  now: number,
  texts: (deadline: SessionDeadline, kind: DeadlineAlarmKind, fireAtMs: number) => AlarmTexts,
  state: DeadlineAlarmState = {},
): ScheduleAlarm[] {
  const alarms: ScheduleAlarm[] = [];
  const alarm = (deadline: SessionDeadline, suffix: string, kind: DeadlineAlarmKind, fireAtMs: number) => {
    const made: ScheduleAlarm = { id: `${deadline.sessionId}:${suffix}`, fireAtMs, ...texts(deadline, kind, fireAtMs) };
    if (kind === "warning") made.staleAtMs = deadline.endsAt - (minutesLeft(deadline, fireAtMs) - 1) * MINUTE_MS;
    alarms.push(made);
  };
  for (const deadline of deadlines) {
    if (state.closing?.(deadline.sessionId) || state.ended?.(deadline.sessionId)) continue;
    if (deadline.endsAt <= now) {
      alarm(deadline, "retry", "end", Math.max(deadline.nextCloseAttemptAt ?? now, now));
      continue;
    }
    const warningAt = deadline.endsAt - WARNING_LEAD_MS;
    if (warningAt > now) alarm(deadline, "warning", "warning", warningAt);
    else if (isWarningDue(deadline, now) && state.warningRung?.(deadline) !== true) alarm(deadline, "warning", "warning", now);
    alarm(deadline, "end", "end", deadline.endsAt);
  }
  return alarms;
}

export interface NativeAlarmBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

export function nativeAlarmPort(group: AlarmGroup, bridge: NativeAlarmBridge): AlarmPort {
  return {
    async setAlarms(alarms) {
      await bridge.invoke("set_schedule_alarms", { group, alarms });
    },
    onAlarm(callback) {
      return bridge.listen(SCHEDULE_ALARM_EVENT, (payload) => {
        if (typeof payload !== "object" || payload === null) return;
        const { group: rang, id, notified } = payload as { group?: unknown; id?: unknown; notified?: unknown };
        if (rang === group) callback({ id: typeof id === "string" ? id : undefined, notified: notified === false ? false : undefined });
      });
    },
  };
}

// One page timer for the earliest alarm; nothing rings while the page is not running.
export function timerAlarmPort(timers: Timers = pageTimers, now: () => number = Date.now): AlarmPort {
  let pending: TimerHandle | null = null;
  let current: ((ring: AlarmRing) => void) | null = null;
  const cancel = () => {
    if (pending !== null) timers.cancelOnce(pending);
    pending = null;
  };
  return {
    setAlarms(alarms) {
      cancel();
      if (alarms.length > 0) {
        const earliest = Math.min(...alarms.map((alarm) => alarm.fireAtMs));
        const delay = Math.min(Math.max(earliest - now(), 0), LONGEST_TIMER_MS);
        pending = timers.startOnce(() => {
          pending = null;
          current?.({});
        }, delay);
      }
      return Promise.resolve();
    },
    onAlarm(callback) {
      current = callback;
      return Promise.resolve(() => {
        current = null;
        cancel();
      });
    },
  };
}

export interface AlarmPortHost {
  isNativeHost(): boolean;
  loadBridge(): Promise<NativeAlarmBridge>;
}

const pageHost: AlarmPortHost = {
  isNativeHost,
  loadBridge: () => Promise.resolve({ invoke: (command, args) => invoke(command, args), listen: (event, handler) => listen(event, handler) }),
};

export async function openAlarmPort(group: AlarmGroup, host: AlarmPortHost = pageHost): Promise<AlarmPort> {
  if (!host.isNativeHost()) return timerAlarmPort();
  return nativeAlarmPort(group, await host.loadBridge());
}

export interface AlarmRunnerOptions {
  alarms: (now: number) => ScheduleAlarm[];
  check: (now: number) => unknown;
  // Told of each alarm that rang, before the ring's check.
  onRing?: (ring: AlarmRing) => void;
  port: AlarmPort;
  now?: () => number;
  logger: Pick<AppLogger, "warn">;
}

// Checks once, pushes the alarms now and whenever what they were computed from changes, and checks
// and pushes again at each ring. Answers the stop function.
export function alarmRunner(options: AlarmRunnerOptions): () => void {
  const { port, logger } = options;
  const now = options.now ?? Date.now;
  let stopped = false;
  let unsubscribe: (() => void) | null = null;

  // Alarm id → when it last rang; kept for one pace.
  const rang = new Map<string, number>();
  let pushed: readonly ScheduleAlarm[] = [];
  const paced = (alarms: readonly ScheduleAlarm[]): ScheduleAlarm[] => {
    const at = now();
    for (const [id, when] of rang) if (at - when >= RING_PACE_MS) rang.delete(id);
    return alarms.map((alarm) => {
      const last = rang.get(alarm.id);
      return last !== undefined && alarm.fireAtMs < last + RING_PACE_MS ? { ...alarm, fireAtMs: last + RING_PACE_MS } : alarm;
    });
  };
  const push = (alarms: readonly ScheduleAlarm[]) => {
    pushed = paced(alarms);
    return port.setAlarms(pushed).catch((error: unknown) => logger.warn("alarmRunner: syncing native alarms failed", { error: errorMessage(error) }));
  };
  // A ring rings every alarm of the list that was due by then; answers their ids.
  const noteRing = (): string[] => {
    const at = now();
    const due = pushed.filter((alarm) => alarm.fireAtMs <= at).map((alarm) => alarm.id);
    for (const id of due) rang.set(id, at);
    return due;
  };

  // A check's own waits (the runs and closes it starts) are not awaited: the alarms follow the
  // stores as they change.
  const check = () => {
    const result = options.check(now());
    if (result instanceof Promise) result.catch((error: unknown) => logger.warn("alarmRunner: check failed", { error: errorMessage(error) }));
  };
  check();
  const endObservation = reaction(() => options.alarms(now()), (alarms) => void push(alarms), { fireImmediately: true });
  const subscription = port
    .onAlarm((ring) => {
      if (stopped) return;
      const due = noteRing();
      // One that rang without its notification may ring again at once with its texts renewed.
      if (ring.notified === false && ring.id !== undefined) rang.delete(ring.id);
      // A ring that names no alarm (the page timer's) rang each alarm that was due.
      if (ring.id !== undefined) options.onRing?.(ring);
      else for (const id of due) options.onRing?.({ id });
      check();
      void push(options.alarms(now()));
    })
    .then((end) => {
      if (stopped) end();
      else unsubscribe = end;
    })
    .catch((error: unknown) => logger.warn("alarmRunner: listening for native alarms failed", { error: errorMessage(error) }));

  return () => {
    if (stopped) return;
    stopped = true;
    endObservation();
    void push([]);
    void subscription.then(() => {
      try {
        unsubscribe?.();
      } catch {
        // Ending a subscription that already ended.
      }
    });
  };
}

export interface StartAlarmRunnerOptions {
  alarms: (now: number) => ScheduleAlarm[];
  check: (now: number) => unknown;
  onRing?: (ring: AlarmRing) => void;
  logger: Pick<AppLogger, "warn" | "error">;
  openPort?: (group: AlarmGroup) => Promise<AlarmPort>;
  now?: () => number;
}

export function startAlarmRunner(group: AlarmGroup, options: StartAlarmRunnerOptions): () => void {
  let stopped = false;
  let stopRunner: (() => void) | null = null;
  const unavailable = (error: unknown) =>
    options.logger.error("alarmRunner: native alarms unavailable", { group, error: errorMessage(error) });
  void (options.openPort ?? openAlarmPort)(group)
    .then((port) => {
      if (!stopped) stopRunner = alarmRunner({ alarms: options.alarms, check: options.check, onRing: options.onRing, port, now: options.now, logger: options.logger });
    })
    .catch(unavailable);
  return () => {
    stopped = true;
    stopRunner?.();
  };
}
