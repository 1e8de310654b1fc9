// The sessions the native side says this computer hosts as the main page starts. A page that
// starts while it holds one was loaded again after its web process ended: the session is taken
// back (signed in from the stored session, resumed with the same connection, its overlay windows
// kept), with quit protection on from the page's first word to the native side; where it cannot
// be taken back, what can be released is, the messages say so, and protection goes off.

import { action, makeObservable, observableRef } from "mobx";

import type { HostedSession, QuitProtectionAggregate } from "../audio/quitProtection";
import { appLogger, type AppLogger } from "../services/appLogger";
import { invoke as bridgeInvoke, isNativeHost, type InvokeCommand } from "../services/bridge";
import { errorMessage } from "../services/errors";

export type HeldOutcome = "resume" | "signed-out" | "ended" | "displaced";

// The message each let-go outcome puts in the messages, as catalogue keys.
export const HELD_SESSION_MESSAGE_KEYS: Record<Exclude<HeldOutcome, "resume">, string> = {
  "signed-out": "sessions.held.signedOut",
  ended: "sessions.held.ended",
  displaced: "sessions.held.displaced",
};

export interface HeldSessionChecks {
  signedIn: boolean;
  getMyHostConnection(sessionId: string): Promise<{ hostConnectionId?: string | null; sessionStatus?: string | null } | null | undefined>;
}

// What becomes of a held session. A check that fails (the service unreachable) takes it back:
// protection stays on, and the resumed heartbeat finds out what the service says.
export async function heldSessionOutcome(session: HostedSession, checks: HeldSessionChecks, logger: AppLogger = appLogger): Promise<HeldOutcome> {
  if (!checks.signedIn) return "signed-out";
  let holder: Awaited<ReturnType<HeldSessionChecks["getMyHostConnection"]>>;
  try {
    holder = await checks.getMyHostConnection(session.sessionId);
  } catch (reason) {
    logger.warn("heldSessions: the host connection could not be read; taking the session back", {
      sessionId: session.sessionId,
      error: errorMessage(reason),
    });
    return "resume";
  }
  const status = holder?.sessionStatus;
  if (status && status !== "ACTIVE") return "ended";
  if (!holder || holder.hostConnectionId !== session.connectionId) return "displaced";
  return "resume";
}

export interface HeldSessionsPorts {
  aggregate: QuitProtectionAggregate;
  invoke?: InvokeCommand;
  logger?: AppLogger;
  // The interface language's text of a catalogue key, read when the message is pushed.
  translate: (key: string) => string;
}

export interface SettleDeps extends HeldSessionChecks {
  // Keeps the session's overlay windows fed again (their records and windows were kept).
  adoptOverlays(sessionId: string): Promise<unknown>;
  closeOverlays(sessionId: string): Promise<unknown>;
  pushMessage(text: string): unknown;
}

function readHeld(value: unknown): HostedSession[] {
  if (!Array.isArray(value)) return [];
  const sessions: HostedSession[] = [];
  for (const item of value) {
    const { sessionId, connectionId } = (item ?? {}) as Record<string, unknown>;
    if (typeof sessionId === "string" && sessionId && typeof connectionId === "string" && connectionId) sessions.push({ sessionId, connectionId });
  }
  return sessions;
}

export class HeldSessions {
  // The held session the control panel is to open and resume; it clears it once it has.
  toResume: HostedSession | null = null;
  private readonly log: AppLogger;
  private reading: Promise<HostedSession[]> = Promise.resolve([]);

  constructor(private readonly ports: HeldSessionsPorts) {
    this.log = ports.logger ?? appLogger;
    makeObservable<HeldSessions, "offerResume">(this, { toResume: observableRef, offerResume: action, resumeTaken: action });
  }

  // The sessions read at start; [] until read, and when nothing is held or the read failed.
  get read(): Promise<HostedSession[]> {
    return this.reading;
  }

  // Reads what the native side holds and holds quit protection for it; never rejects.
  start(): Promise<HostedSession[]> {
    this.reading = this.readNative();
    return this.reading;
  }

  private async readNative(): Promise<HostedSession[]> {
    const caller = this.ports.invoke ?? (isNativeHost() ? bridgeInvoke : null);
    if (!caller) return [];
    let sessions: HostedSession[];
    try {
      sessions = readHeld(await caller("held_sessions"));
    } catch (reason) {
      this.log.warn("heldSessions: the held sessions could not be read", { error: errorMessage(reason) });
      return [];
    }
    if (sessions.length === 0) return [];
    for (const { sessionId, connectionId } of sessions) this.log.info("heldSessions: this computer still hosts a session", { sessionId, connectionId });
    this.ports.aggregate.seedHeld(sessions);
    return sessions;
  }

  // After the sign-in check: each held session is taken back or let go of. One session is hosted
  // per computer, so at most one is offered to the control panel.
  async settle(deps: SettleDeps): Promise<void> {
    const sessions = await this.reading;
    for (const session of sessions) {
      const outcome = this.toResume ? "displaced" : await heldSessionOutcome(session, deps, this.log);
      this.log.info("heldSessions: outcome", { sessionId: session.sessionId, outcome });
      if (outcome === "resume") {
        try {
          await deps.adoptOverlays(session.sessionId);
        } catch (reason) {
          this.log.warn("heldSessions: the overlay windows could not be fed again", { sessionId: session.sessionId, error: errorMessage(reason) });
        }
        this.offerResume(session);
        continue;
      }
      await this.letGo(session, outcome, deps);
    }
  }

  resumeTaken(sessionId: string): void {
    if (this.toResume?.sessionId === sessionId) this.toResume = null;
  }

  private offerResume(session: HostedSession): void {
    this.toResume = session;
  }

  private async letGo(session: HostedSession, outcome: Exclude<HeldOutcome, "resume">, deps: SettleDeps): Promise<void> {
    try {
      await deps.closeOverlays(session.sessionId);
    } catch (reason) {
      this.log.warn("heldSessions: closing the overlay windows failed", { sessionId: session.sessionId, error: errorMessage(reason) });
    }
    deps.pushMessage(this.ports.translate(HELD_SESSION_MESSAGE_KEYS[outcome]));
    try {
      await this.ports.aggregate.letGoOfHeld(session.sessionId, this.ports.invoke);
    } catch (reason) {
      this.log.warn("heldSessions: quit protection could not be switched off", { sessionId: session.sessionId, error: errorMessage(reason) });
    }
  }
}
