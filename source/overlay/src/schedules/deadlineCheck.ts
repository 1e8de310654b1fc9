// The automatic close of sessions whose deadline has come, and the opening of their warnings.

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
}

// The check function. A session whose close has not settled is skipped by later checks. The
// returned promise settles when the closes this check started have.
export function sessionDeadlineCheck(deps: DeadlineCheckDependencies): (now: number) => Promise<void> {
  const inFlight = new Set<string>();

  async function closeDeadline(deadline: SessionDeadline, now: number): Promise<void> {
    inFlight.add(deadline.sessionId);
    try {
      let result: CloseResult;
      try {
        result = await deps.close(deadline.sessionId);
      } catch (error) {
        result = { ended: false, reason: errorMessage(error) };
      }
      if (result.ended) {
        deps.forget(deadline.sessionId);
        deps.report(deadline, result);
        return;
      }
      const earlierFailures = deadline.closeAttempts ?? 0;
      deps.logger.warn("sessionDeadlineCheck: automatic close failed", {
        sessionId: deadline.sessionId,
        attempt: earlierFailures + 1,
        reason: result.reason,
      });
      deps.recordCloseFailure(deadline.sessionId, now);
      if (earlierFailures === 0) deps.report(deadline, result);
    } finally {
      inFlight.delete(deadline.sessionId);
    }
  }

  return async (now) => {
    const closes: Promise<void>[] = [];
    for (const deadline of deps.deadlines()) {
      if (inFlight.has(deadline.sessionId)) continue;
      if (deps.sessionStatus(deadline.sessionId) === "TERMINATED") {
        deps.forget(deadline.sessionId);
      } else if (deadlineState(deadline, now) === "due") {
        if (!isInBackOff(deadline, now)) closes.push(closeDeadline(deadline, now));
      } else if (isWarningDue(deadline, now)) {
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
