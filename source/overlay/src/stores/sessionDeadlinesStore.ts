// Deadlines of sessions on this computer, kept in local storage under "overlay.sessionDeadlines",
// the session whose 15-minute warning is open and the ends each warning was opened for (not stored).

import { makeAutoObservable } from "mobx";

import type { AppLogger } from "../services/appLogger";
import { isRecord } from "../services/isRecord";
import {
  extendedDeadline,
  isValidExtension,
  withCloseFailure,
  type SessionDeadline,
} from "../schedules/deadlineRules";
import type { TextStorage } from "./schedulesStore";

export const DEADLINES_STORAGE_KEY = "overlay.sessionDeadlines";

export interface SessionDeadlinesStorePorts {
  storage: TextStorage | null;
  logger: Pick<AppLogger, "warn">;
}

// A stored element the rules can read, or null. Counters that are not safe integers are dropped.
function readDeadline(element: unknown): SessionDeadline | null {
  if (!isRecord(element)) return null;
  const { sessionId, sessionName, endsAt } = element;
  if (typeof sessionId !== "string" || typeof sessionName !== "string" || !Number.isSafeInteger(endsAt)) return null;
  const deadline = { ...element } as unknown as SessionDeadline;
  if (!Number.isSafeInteger(deadline.nextCloseAttemptAt)) delete deadline.nextCloseAttemptAt;
  if (!Number.isSafeInteger(deadline.closeAttempts)) delete deadline.closeAttempts;
  return deadline;
}

export class SessionDeadlinesStore {
  deadlines: SessionDeadline[] = [];
  warningSessionId: string | null = null;
  // Session id → the `endsAt` its warning was last opened for.
  warningsOpened = new Map<string, number>();
  private readonly ports: SessionDeadlinesStorePorts;

  constructor(ports: SessionDeadlinesStorePorts) {
    this.ports = ports;
    makeAutoObservable<SessionDeadlinesStore, "ports">(this, { ports: false });
    this.deadlines = this.load();
  }

  load(): SessionDeadline[] {
    let stored: unknown;
    try {
      stored = JSON.parse(this.ports.storage?.getItem(DEADLINES_STORAGE_KEY) ?? "[]");
    } catch {
      return [];
    }
    if (!Array.isArray(stored)) return [];
    const deadlines: SessionDeadline[] = [];
    stored.forEach((element, index) => {
      const deadline = readDeadline(element);
      if (deadline) deadlines.push(deadline);
      else this.ports.logger.warn("sessionDeadlinesStore: skipping a stored deadline that cannot be read", { index });
    });
    return deadlines;
  }

  save(list: SessionDeadline[]): void {
    this.deadlines = list;
    this.ports.storage?.setItem(DEADLINES_STORAGE_KEY, JSON.stringify(list));
  }

  get(sessionId: string): SessionDeadline | undefined {
    return this.deadlines.find((deadline) => deadline.sessionId === sessionId);
  }

  list(environment: string, region: string, userId: string): SessionDeadline[] {
    return this.deadlines.filter(
      (deadline) => deadline.environment === environment && deadline.region === region && deadline.userId === userId,
    );
  }

  // Replaces the session's deadline in any scope.
  track(deadline: SessionDeadline): void {
    this.save([...this.deadlines.filter((existing) => existing.sessionId !== deadline.sessionId), deadline]);
  }

  extend(sessionId: string, minutes: number): boolean {
    const deadline = this.get(sessionId);
    if (!deadline || !isValidExtension(minutes)) return false;
    this.replace(sessionId, extendedDeadline(deadline, minutes));
    if (this.warningSessionId === sessionId) this.warningSessionId = null;
    return true;
  }

  recordCloseFailure(sessionId: string, now: number): void {
    const deadline = this.get(sessionId);
    if (deadline) this.replace(sessionId, withCloseFailure(deadline, now));
  }

  openWarning(sessionId: string): void {
    const deadline = this.get(sessionId);
    if (!deadline) return;
    this.warningSessionId = sessionId;
    this.warningsOpened.set(sessionId, deadline.endsAt);
  }

  // Whether the warning was opened for the deadline's present end.
  warningShown(deadline: SessionDeadline): boolean {
    return this.warningsOpened.get(deadline.sessionId) === deadline.endsAt;
  }

  dismissWarning(sessionId: string): void {
    const deadline = this.get(sessionId);
    if (deadline) this.replace(sessionId, { ...deadline, warningDismissedFor: deadline.endsAt });
    if (this.warningSessionId === sessionId) this.warningSessionId = null;
  }

  forget(sessionId: string): void {
    this.save(this.deadlines.filter((deadline) => deadline.sessionId !== sessionId));
    this.warningsOpened.delete(sessionId);
    if (this.warningSessionId === sessionId) this.warningSessionId = null;
  }

  get warning(): SessionDeadline | null {
    return this.warningSessionId === null ? null : (this.get(this.warningSessionId) ?? null);
  }

  private replace(sessionId: string, next: SessionDeadline): void {
    this.save(this.deadlines.map((deadline) => (deadline.sessionId === sessionId ? next : deadline)));
  }
}
