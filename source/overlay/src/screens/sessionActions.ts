// The root's actions that lead into a session: open it, take it over from another computer, join
// it as a host viewer; and the root state they change.

import { makeAutoObservable, runInAction } from "mobx";

import { appLogger, type AppLogger } from "../services/appLogger";
import { errorMessage } from "../services/errors";
import { pageTimers, type Timers } from "../services/timers";
import type { TakeoverResult } from "../stores/sessionStore";
import type { SessionSelectionStore } from "../stores/sessionSelectionStore";
import { lookupSession } from "./sessions/sessionLookup";
import type { SessionRecordsHost } from "./sessions/sessionsHost";

export const TAKEOVER_NOTICES = {
  notFound: "Takeover result: not found",
  cancelled: "Takeover result: cancelled",
  failed: "Takeover result: failed",
} as const;

export type NoticeKey = "session.anotherSessionRunning";

// A held session's record (and so its status, which the resume waits for) is read this many
// times at most, the wait between reads doubling from HELD_READ_RETRY_MS.
export const HELD_READS = 4;
export const HELD_READ_RETRY_MS = 3000;

export interface SessionActionsDeps {
  host: SessionRecordsHost & {
    readonly transcribeLanguages: ReadonlyArray<{ code: string }>;
    fetchTranscribeLanguages(): Promise<unknown>;
    // Reads a session the rows lack from the service into the rows.
    lookUpSession?(sessionId: string): Promise<unknown>;
  };
  session: {
    initConnectionId(): string;
    adoptConnectionId?(connectionId: string): void;
    waitForTakeover(sessionId: string, connectionId: string): Promise<TakeoverResult>;
    cancelTakeover(): void;
  };
  selection: SessionSelectionStore;
  hostViewer: { join(sessionId: string, language: string): Promise<boolean> };
  hostViewerAvailable: () => boolean;
  bindForceDisconnect: (sessionId: string, connectionId: string) => () => void;
  // True when a controller of another session holds host ownership here; any session without an id.
  hostsAnotherSession: (sessionId?: string) => boolean;
  logger?: AppLogger;
  timers?: Pick<Timers, "startOnce">;
}

// A notice is a fixed English text or a key of the catalogue.
export type Notice = { text: string } | { key: NoticeKey } | null;

export class SessionActions {
  notice: Notice = null;
  takeoverOutcome: string | null = null;
  takeoverWaiting = false;
  takeoverWaitSeconds: number | null = null;
  private readonly claimedAutoResume = new Set<string>();
  // The root's own cancel mark: the store's is cleared by every wait it starts.
  private takeoverCancelled = false;
  // Numbers the take-overs; opening a session ends the pending one, whose answers then change nothing.
  private takeoverRun = 0;
  private takeoverPending = false;
  // Numbers the openings of a session.
  private openings = 0;

  constructor(private readonly deps: SessionActionsDeps) {
    makeAutoObservable<SessionActions, "deps" | "claimedAutoResume" | "takeoverCancelled" | "takeoverRun" | "takeoverPending" | "openings">(this, {
      deps: false,
      claimedAutoResume: false,
      takeoverCancelled: false,
      takeoverRun: false,
      takeoverPending: false,
      openings: false,
    });
  }

  // True once per opening of a session.
  claimAutoResume = (sessionId: string): boolean => {
    if (this.claimedAutoResume.has(sessionId)) return false;
    this.claimedAutoResume.add(sessionId);
    return true;
  };

  openSession(sessionId: string, takeoverOutcome: string | null = null): void {
    this.endPendingTakeover();
    this.select(sessionId, takeoverOutcome);
  }

  // A session this computer still hosts after the page started again: opened as a claimed one
  // with the connection it is hosted with, so the workspace resumes it. A session outside the
  // current listing would show no status, and so never resume: its record is read, again after a
  // failed read (HELD_READS reads at most). Answers whether the record was found; when it was not,
  // its hosting is released, so this opening gives up its auto-resume.
  async resumeHeld(sessionId: string, connectionId: string): Promise<boolean> {
    this.endPendingTakeover();
    this.deps.session.adoptConnectionId?.(connectionId);
    const { host } = this.deps;
    const found = () => Boolean(lookupSession(host, sessionId).record);
    const read = async () => {
      if (!found()) await host.lookUpSession?.(sessionId)?.catch(() => {});
      return found();
    };
    let known = await read();
    runInAction(() => this.select(sessionId, "claimed"));
    const opening = this.openings;
    const timers = this.deps.timers ?? pageTimers;
    for (let reads = 1; !known && host.lookUpSession && reads < HELD_READS; reads += 1) {
      await new Promise<void>((resolve) => timers.startOnce(resolve, HELD_READ_RETRY_MS * 2 ** (reads - 1)));
      known = await read();
    }
    if (!known && this.openings === opening) this.claimAutoResume(sessionId);
    return known;
  }

  private endPendingTakeover(): void {
    if (!this.takeoverPending) return;
    this.takeoverPending = false;
    this.takeoverRun += 1;
    this.takeoverCancelled = true;
    this.deps.session.cancelTakeover();
  }

  private select(sessionId: string, takeoverOutcome: string | null): void {
    const { host, selection } = this.deps;
    if (host.transcribeLanguages.length === 0) void host.fetchTranscribeLanguages();
    const found = lookupSession(host, sessionId);
    this.claimedAutoResume.delete(sessionId);
    this.openings += 1;
    selection.select({ sessionId, sessionName: found.name, ...(found.venueId ? { venueId: found.venueId } : {}) });
    this.settle({ outcome: takeoverOutcome });
  }

  async joinAsHostViewer(sessionId: string): Promise<void> {
    const { host, selection } = this.deps;
    if (!this.deps.hostViewerAvailable()) return;
    if (this.deps.hostsAnotherSession(sessionId)) {
      this.notice = { key: "session.anotherSessionRunning" };
      return;
    }
    if (host.transcribeLanguages.length === 0) await host.fetchTranscribeLanguages();
    const language = host.transcribeLanguages[0]?.code || "en";
    if (!(await this.deps.hostViewer.join(sessionId, language))) return;
    const found = lookupSession(host, sessionId);
    runInAction(() => {
      selection.select({ sessionId, sessionName: found.name, ...(found.venueId ? { venueId: found.venueId } : {}), mode: "host-viewer" });
      this.settle({ outcome: null });
    });
  }

  // A second "force-disconnect-requested" waits again on the same connection and subscription; a
  // failure ends the take-over with its notice. On "claimed" the subscription stays: the host
  // binding takes over its registry id.
  async takeOver(sessionId: string): Promise<void> {
    const { session } = this.deps;
    if (this.deps.hostsAnotherSession(sessionId)) {
      this.notice = { key: "session.anotherSessionRunning" };
      return;
    }
    this.takeoverWaiting = true;
    this.notice = null;
    this.takeoverCancelled = false;
    this.takeoverPending = true;
    const run = ++this.takeoverRun;
    const overtaken = () => run !== this.takeoverRun;
    const connectionId = session.initConnectionId();
    const endSubscription = this.deps.bindForceDisconnect(sessionId, connectionId);
    let result: TakeoverResult;
    try {
      result = await session.waitForTakeover(sessionId, connectionId);
      while (result.kind === "force-disconnect-requested" && !this.takeoverCancelled && !overtaken()) {
        const waitSeconds = result.waitSeconds;
        runInAction(() => {
          this.takeoverWaiting = true;
          this.takeoverWaitSeconds = waitSeconds;
          this.takeoverOutcome = "force-disconnect-requested";
        });
        result = await session.waitForTakeover(sessionId, connectionId);
      }
    } catch (reason) {
      endSubscription();
      if (overtaken()) return;
      (this.deps.logger ?? appLogger).warn("controlPanel: takeover failed", { sessionId, error: errorMessage(reason) });
      runInAction(() => {
        this.takeoverPending = false;
        this.settle({ notice: { text: TAKEOVER_NOTICES.failed }, outcome: "failed" });
      });
      return;
    }
    if (result.kind !== "claimed" || overtaken()) {
      endSubscription();
      if (overtaken()) return;
    }
    if (result.kind === "claimed") {
      // A session outside the current listing would show no status, and so never resume.
      if (!lookupSession(this.deps.host, sessionId).record) await this.deps.host.lookUpSession?.(sessionId)?.catch(() => {});
      if (overtaken()) return;
      runInAction(() => {
        this.takeoverPending = false;
        this.select(sessionId, "claimed");
      });
      return;
    }
    runInAction(() => (this.takeoverPending = false));
    if (result.kind === "not-found") runInAction(() => this.settle({ notice: { text: TAKEOVER_NOTICES.notFound }, outcome: "not-found" }));
    // A wait that was cancelled ends here too, whatever its last answer.
    else runInAction(() => this.settle({ notice: { text: TAKEOVER_NOTICES.cancelled }, outcome: "cancelled" }));
  }

  cancelTakeover(): void {
    this.takeoverCancelled = true;
    this.deps.session.cancelTakeover();
    this.takeoverWaiting = false;
    this.notice = { text: TAKEOVER_NOTICES.cancelled };
  }

  clearOutcome(): void {
    this.takeoverOutcome = null;
  }

  private settle({ notice = null, outcome }: { notice?: Notice; outcome: string | null }): void {
    this.notice = notice;
    this.takeoverOutcome = outcome;
    this.takeoverWaiting = false;
    this.takeoverWaitSeconds = null;
  }
}
