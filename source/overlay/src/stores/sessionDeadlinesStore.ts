// Deadlines of sessions on this computer, kept in local storage under "overlay.sessionDeadlines",
// the sessions whose 15-minute warning is open, and the ends each warning was seen and rung for (not
// stored).

import { makeAutoObservable, observable, observableRef, type ObservableSet } from "mobx";

import type { AppLogger } from "../services/appLogger";
import { isRecord } from "../services/isRecord";
import { cutText, isInstant, isText, optional, readStoredList } from "../services/storedFields";
import {
  extendedDeadline,
  isValidExtension,
  withCloseFailure,
  type SessionDeadline,
} from "../schedules/deadlineRules";
import type { TextStorage } from "./schedulesStore";
import { SESSION_NAME_MAX_UNITS } from "./sessionDraft";

export const DEADLINES_STORAGE_KEY = "overlay.sessionDeadlines";

export interface SessionDeadlinesStorePorts {
  storage: TextStorage | null;
  logger: Pick<AppLogger, "warn">;
}

const optionalText = optional(isText);
const optionalInstant = optional(isInstant);

// A stored element the rules and screens can read, or null; its session name is cut to the
// session form's limit. A next attempt that is no instant and a count that is no safe integer
// are dropped.
function readDeadline(element: unknown): SessionDeadline | null {
  if (!isRecord(element)) return null;
  const { sessionId, sessionName, endsAt } = element;
  if (typeof sessionId !== "string" || typeof sessionName !== "string" || !isInstant(endsAt)) return null;
  if (!optionalInstant(element.startsAt) || !optionalInstant(element.warningDismissedFor)) return null;
  if (![element.scheduleId, element.environment, element.region, element.userId].every(optionalText)) return null;
  const deadline = { ...element, sessionName: cutText(sessionName, SESSION_NAME_MAX_UNITS) } as unknown as SessionDeadline;
  if (!isInstant(deadline.nextCloseAttemptAt)) delete deadline.nextCloseAttemptAt;
  if (!Number.isSafeInteger(deadline.closeAttempts)) delete deadline.closeAttempts;
  return deadline;
}

export class SessionDeadlinesStore {
  deadlines: SessionDeadline[] = [];
  // The sessions whose warning is open, in the order opened; the dialog shows one of them.
  openWarnings: string[] = [];
  // Session id → the `endsAt` its warning was last on screen for.
  warningsSeen = new Map<string, number>();
  // Session id → the `endsAt` for which its warning alarm rang with its notification. Not stored:
  // a page started again rings a due warning once more, with the minutes then left.
  warningsRung = new Map<string, number>();
  // The sessions whose automatic close has not settled (not stored); their deadlines do not extend.
  readonly closing: ObservableSet<string> = observable.set<string>();
  private readonly ports: SessionDeadlinesStorePorts;

  constructor(ports: SessionDeadlinesStorePorts) {
    this.ports = ports;
    // The list is replaced on every change, never changed in place: only its reference is observed.
    makeAutoObservable<SessionDeadlinesStore, "ports">(this, { ports: false, closing: false, deadlines: observableRef });
    this.deadlines = this.load();
  }

  load(): SessionDeadline[] {
    let stored: unknown;
    try {
      stored = JSON.parse(this.ports.storage?.getItem(DEADLINES_STORAGE_KEY) ?? "[]");
    } catch {
      return [];
    }
    return readStoredList(
      stored,
      DEADLINES_STORAGE_KEY,
      readDeadline,
      (fields) => this.ports.logger.warn("sessionDeadlinesStore: skipping a stored deadline that cannot be read", fields),
      "sessionId",
    );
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

  // Replaces the session's deadline in any scope. Its session name is cut as a stored one is.
  track(deadline: SessionDeadline): void {
    const tracked = { ...deadline, sessionName: cutText(deadline.sessionName, SESSION_NAME_MAX_UNITS) };
    this.save([...this.deadlines.filter((existing) => existing.sessionId !== deadline.sessionId), tracked]);
  }

  isClosing(sessionId: string): boolean {
    return this.closing.has(sessionId);
  }

  // Refused while the session's close is in flight (the service decides that deadline), and when
  // the new end would lie past the last instant a date can hold.
  extend(sessionId: string, minutes: number): boolean {
    const deadline = this.get(sessionId);
    if (!deadline || !isValidExtension(minutes) || this.isClosing(sessionId)) return false;
    const extended = extendedDeadline(deadline, minutes);
    if (!isInstant(extended.endsAt)) return false;
    this.replace(sessionId, extended);
    this.closeWarning(sessionId);
    return true;
  }

  recordCloseFailure(sessionId: string, now: number): void {
    const deadline = this.get(sessionId);
    if (deadline) this.replace(sessionId, withCloseFailure(deadline, now));
  }

  // Opens beside the warnings already open; which of them shows is `warningIn`'s choice.
  openWarning(sessionId: string): void {
    if (this.get(sessionId) && !this.openWarnings.includes(sessionId)) this.openWarnings = [...this.openWarnings, sessionId];
  }

  isWarningOpen(sessionId: string): boolean {
    return this.openWarnings.includes(sessionId);
  }

  // The dialog shows the deadline's warning now.
  markWarningSeen(deadline: SessionDeadline): void {
    if (this.warningsSeen.get(deadline.sessionId) !== deadline.endsAt) this.warningsSeen.set(deadline.sessionId, deadline.endsAt);
  }

  // The warning's alarm rang: with its notification, or (`notified` false) too late for it, which
  // leaves it to ring again.
  noteWarningRing(sessionId: string, notified: boolean): void {
    const deadline = this.get(sessionId);
    if (deadline && notified && this.warningsRung.get(sessionId) !== deadline.endsAt) this.warningsRung.set(sessionId, deadline.endsAt);
  }

  // Whether the warning rang with its notification for the deadline's present end.
  warningRung(deadline: SessionDeadline): boolean {
    return this.warningsRung.get(deadline.sessionId) === deadline.endsAt;
  }

  // Whether the warning was on screen for the deadline's present end.
  warningShown(deadline: SessionDeadline): boolean {
    return this.warningsSeen.get(deadline.sessionId) === deadline.endsAt;
  }

  dismissWarning(sessionId: string): void {
    const deadline = this.get(sessionId);
    if (deadline) this.replace(sessionId, { ...deadline, warningDismissedFor: deadline.endsAt });
    this.closeWarning(sessionId);
  }

  forget(sessionId: string): void {
    this.save(this.deadlines.filter((deadline) => deadline.sessionId !== sessionId));
    this.warningsSeen.delete(sessionId);
    this.warningsRung.delete(sessionId);
    this.closeWarning(sessionId);
  }

  // The open warning the dialog shows for the scope: the nearest end first, one whose close
  // already failed after those still ahead, so that no session closes with its warning unseen
  // behind another.
  warningIn(environment: string, region: string, userId: string): SessionDeadline | null {
    return this.firstWarning((deadline) => deadline.environment === environment && deadline.region === region && deadline.userId === userId);
  }

  // The open warning of any scope that would show first.
  get warning(): SessionDeadline | null {
    return this.firstWarning(() => true);
  }

  private firstWarning(inScope: (deadline: SessionDeadline) => boolean): SessionDeadline | null {
    let shown: SessionDeadline | null = null;
    const before = (a: SessionDeadline, b: SessionDeadline) => {
      const [failedA, failedB] = [a.closeAttempts ? 1 : 0, b.closeAttempts ? 1 : 0];
      return failedA !== failedB ? failedA < failedB : a.endsAt < b.endsAt;
    };
    for (const sessionId of this.openWarnings) {
      const deadline = this.get(sessionId);
      if (deadline && inScope(deadline) && (shown === null || before(deadline, shown))) shown = deadline;
    }
    return shown;
  }

  private closeWarning(sessionId: string): void {
    if (this.openWarnings.includes(sessionId)) this.openWarnings = this.openWarnings.filter((id) => id !== sessionId);
  }

  private replace(sessionId: string, next: SessionDeadline): void {
    this.save(this.deadlines.map((deadline) => (deadline.sessionId === sessionId ? next : deadline)));
  }
}
