// Session deadlines: their states, extension and the back-off of failed automatic closes.

export const WARNING_LEAD_MS = 900_000;
export const MINUTE_MS = 60_000;
export const EXTENSION_MAX_MINUTES = 240;
const CLOSE_RETRY_BASE_MS = 30_000;
const CLOSE_RETRY_CAP_MS = 600_000;

export interface DeadlineScope {
  environment?: string;
  region?: string;
  userId?: string;
}

export interface SessionDeadline extends DeadlineScope {
  sessionId: string;
  sessionName: string;
  endsAt: number;
  scheduleId?: string;
  startsAt?: number;
  warningDismissedFor?: number;
  closeAttempts?: number;
  nextCloseAttemptAt?: number;
}

export type DeadlineState = "due" | "ending-soon" | "running";

export function newDeadline(
  session: { sessionId: string; sessionName: string },
  scope: DeadlineScope,
  endsAt: number,
): SessionDeadline {
  return {
    sessionId: session.sessionId,
    sessionName: session.sessionName,
    environment: scope.environment,
    region: scope.region,
    userId: scope.userId,
    endsAt,
  };
}

export function deadlineState(deadline: SessionDeadline, now: number): DeadlineState {
  if (now >= deadline.endsAt) return "due";
  if (now >= deadline.endsAt - WARNING_LEAD_MS) return "ending-soon";
  return "running";
}

export function isWarningDue(deadline: SessionDeadline, now: number): boolean {
  return deadlineState(deadline, now) === "ending-soon" && deadline.warningDismissedFor !== deadline.endsAt;
}

export function minutesLeft(deadline: SessionDeadline, now: number): number {
  return Math.max(0, Math.ceil((deadline.endsAt - now) / MINUTE_MS));
}

export function isValidExtension(minutes: unknown): minutes is number {
  return typeof minutes === "number" && Number.isInteger(minutes) && minutes >= 1 && minutes <= EXTENSION_MAX_MINUTES;
}

// The warning's dismissal stays, so it comes again for the new end.
export function extendedDeadline(deadline: SessionDeadline, minutes: number): SessionDeadline {
  const extended: SessionDeadline = { ...deadline, endsAt: deadline.endsAt + minutes * MINUTE_MS };
  delete extended.closeAttempts;
  delete extended.nextCloseAttemptAt;
  return extended;
}

// Waits of 30 s, 60 s, 120 s, … up to 600 s after each failed close.
export function withCloseFailure(deadline: SessionDeadline, now: number): SessionDeadline {
  const attempts = (deadline.closeAttempts ?? 0) + 1;
  const wait = Math.min(CLOSE_RETRY_BASE_MS * 2 ** (attempts - 1), CLOSE_RETRY_CAP_MS);
  return { ...deadline, closeAttempts: attempts, nextCloseAttemptAt: now + wait };
}

export function isInBackOff(deadline: SessionDeadline, now: number): boolean {
  return deadline.nextCloseAttemptAt !== undefined && deadline.nextCloseAttemptAt > now;
}
