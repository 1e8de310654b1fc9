// The automatic close of sessions whose deadline has come, and the opening of their warnings.

import { observable, runInAction, type ObservableSet } from "mobx";

import type { AppLogger } from "../services/appLogger";
import { errorMessage } from "../services/errors";
import { deadlineState, isInBackOff, isWarningDue, type SessionDeadline } from "./deadlineRules";

export interface CloseResult {
  ended: boolean;
  reason?: string;
}

export interface DeadlineCheckDependencies {
  deadlines: () => readonly SessionDeadline[];
  sessionStatus: (sessionId: string) => string | null | undefined;
  close: (sessionId: string) => Promise<CloseResult>;
  forget: (sessionId: string) => void;
  recordCloseFailure: (sessionId: string, now: number) => void;
  openWarning: (sessionId: string) => void;
  report: (deadline: SessionDeadline, result: CloseResult) => void;
  logger: Pick<AppLogger, "warn">;
  // The sessions whose close has not settled. Given by the caller when it outlives one check
  // function (a restart of the runners); observable, so alarms computed from it follow it.
  closing?: ObservableSet<string>;
  // Whether the deadline's warning was already on screen for its present end.
  warningShown?: (deadline: SessionDeadline) => boolean;
  // Whether the session's warning is open (on screen, or waiting to be).
  warningOpen?: (sessionId: string) => boolean;
  // False once the caller stopped: a close that settles then is still recorded, not reported.
  active?: () => boolean;
  // The time at which a failed close settled.
  now?: () => number;
}

// The check function. A session whose close has not settled is skipped by later checks; every
// due warning opens, beside those already open. The returned promise settles when the closes this check started have.
export function sessionDeadlineCheck(deps: DeadlineCheckDependencies): (now: number) => Promise<void> {
  const inFlight = deps.closing ?? observable.set<string>();
  const clock = deps.now ?? Date.now;
  const active = deps.active ?? (() => true);

  async function closeDeadline(deadline: SessionDeadline): Promise<void> {
    const { sessionId } = deadline;
    runInAction(() => inFlight.add(sessionId));
    let result: CloseResult;
    try {
      result = await deps.close(sessionId);
    } catch (error) {
      result = { ended: false, reason: errorMessage(error) };
    }
    const settledAt = clock();
    const earlierFailures = deadline.closeAttempts ?? 0;
    runInAction(() => {
      inFlight.delete(sessionId);
      if (result.ended) deps.forget(sessionId);
      else deps.recordCloseFailure(sessionId, settledAt);
    });
    if (result.ended) {
      if (active()) deps.report(deadline, result);
      return;
    }
    deps.logger.warn("sessionDeadlineCheck: automatic close failed", {
      sessionId,
      attempt: earlierFailures + 1,
      reason: result.reason,
    });
    if (earlierFailures === 0 && active()) deps.report(deadline, result);
  }

  return async (now) => {
    const closes: Promise<void>[] = [];
    for (const deadline of deps.deadlines()) {
      if (inFlight.has(deadline.sessionId)) continue;
      if (deps.sessionStatus(deadline.sessionId) === "TERMINATED") {
        deps.forget(deadline.sessionId);
      } else if (deadlineState(deadline, now) === "due") {
        if (!isInBackOff(deadline, now)) closes.push(closeDeadline(deadline));
      } else if (isWarningDue(deadline, now) && !deps.warningOpen?.(deadline.sessionId) && !deps.warningShown?.(deadline)) {
        deps.openWarning(deadline.sessionId);
      }
    }
    await Promise.all(closes);
  };
}

export interface OwnedLifecycle {
  endSession(): Promise<unknown>;
  readonly status: { readonly phase: string };
}

export interface CloseForDeadlineDependencies {
  ownedLifecycle: (sessionId: string) => OwnedLifecycle | null | undefined;
  endOnBackend: (sessionId: string) => Promise<boolean>;
  lastError: () => string | null | undefined;
}

// Through this computer's controller of the session when it holds one, else at the service. A
// controller that ended the session counts as ended even when its end brought no summary.
export async function closeSessionForDeadline(sessionId: string, deps: CloseForDeadlineDependencies): Promise<CloseResult> {
  const controller = deps.ownedLifecycle(sessionId);
  let ended: boolean;
  if (controller) {
    const result = await controller.endSession();
    ended = Boolean(result) || controller.status.phase === "ended";
  } else {
    ended = await deps.endOnBackend(sessionId);
  }
  return ended ? { ended: true } : { ended: false, reason: deps.lastError() ?? undefined };
}
