// The sessions the native side says this computer hosts as the main page starts. A page that
// starts while it holds one was loaded again after its web process ended: the session is taken
// back (signed in from the stored session, resumed with the same connection, its overlay windows
// kept), with quit protection on from the page's first word to the native side; where it cannot
// be taken back, what can be released is, the messages say so, and protection goes off. A session
// not yet taken back is released (ExitHostSession with its connection) by a sign-out or a quit.

import { action, makeObservable, observableRef } from "mobx";

import type { HostedSession, QuitProtectionAggregate } from "../audio/quitProtection";
import { appLogger, type AppLogger } from "../services/appLogger";
import { invoke as bridgeInvoke, isNativeHost, type InvokeCommand } from "../services/bridge";
import { errorMessage } from "../services/errors";

export type HeldOutcome = "resume" | "signed-out" | "ended" | "displaced";

// Why a held session offered to the control panel was let go of: its status could not be read.
export type LetGoReason = Exclude<HeldOutcome, "resume"> | "unread";

// The message each let-go puts in the messages, as catalogue keys.
export const HELD_SESSION_MESSAGE_KEYS: Record<LetGoReason, string> = {
  "signed-out": "sessions.held.signedOut",
  ended: "sessions.held.ended",
  displaced: "sessions.held.displaced",
  unread: "sessions.held.unread",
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
  // Releases hosting of a session at the service, as a controller's exit does.
  exitHostSession?: (sessionId: string, connectionId: string) => Promise<unknown>;
  invoke?: InvokeCommand;
  logger?: AppLogger;
  // The interface language's text of a catalogue key, read when the message is pushed.
  translate: (key: string) => string;
}

export interface SettleDeps extends HeldSessionChecks {
  // The sign-in check could not reach the user pool; the stored sign-in may still be good.
  signInUnreachable?: boolean;
  // Settles once the sign-in is known: true when signed in, false when it is gone. Bounded by the
  // sign-in's own re-checks, a sign-in and a sign-out.
  signInSettled?: () => Promise<boolean>;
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
  private releasing: Promise<void> | null = null;
  private closeOverlays: SettleDeps["closeOverlays"] = async () => {};
  private pushMessage: SettleDeps["pushMessage"] = () => {};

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
  // per computer, so at most one is offered to the control panel. A check that could not reach
  // the user pool keeps the sessions held until the sign-in is known; a session released
  // meanwhile (a sign-out, a quit) is left as it is.
  async settle(deps: SettleDeps): Promise<void> {
    this.closeOverlays = (sessionId) => deps.closeOverlays(sessionId);
    this.pushMessage = (text) => deps.pushMessage(text);
    const sessions = await this.reading;
    let checks: HeldSessionChecks = deps;
    if (sessions.length > 0 && !deps.signedIn && deps.signInUnreachable && deps.signInSettled) {
      this.log.info("heldSessions: the sign-in could not be checked; the sessions stay held until it is", { sessions: sessions.length });
      checks = { ...deps, signedIn: await deps.signInSettled() };
    }
    for (const session of sessions) {
      if (!this.isHeld(session.sessionId)) continue;
      const outcome = this.toResume ? "displaced" : await heldSessionOutcome(session, checks, this.log);
      if (!this.isHeld(session.sessionId)) continue;
      this.log.info("heldSessions: outcome", { sessionId: session.sessionId, outcome });
      if (outcome === "resume") {
        try {
          await deps.adoptOverlays(session.sessionId);
        } catch (reason) {
          this.log.warn("heldSessions: the overlay windows could not be fed again", { sessionId: session.sessionId, error: errorMessage(reason) });
        }
        if (this.isHeld(session.sessionId)) this.offerResume(session);
        continue;
      }
      await this.letGo(session, outcome, deps);
    }
  }

  // The held sessions no controller has taken back yet.
  notTakenBack(): string[] {
    return this.ports.aggregate.seededSessions.map((held) => held.sessionId);
  }

  resumeTaken(sessionId: string): void {
    if (this.toResume?.sessionId === sessionId) this.toResume = null;
  }

  // The control panel could not read the offered session's status, so nothing resumes it.
  async resumeFailed(sessionId: string): Promise<void> {
    const session = this.ports.aggregate.seededSessions.find((held) => held.sessionId === sessionId);
    if (!session) return;
    this.log.warn("heldSessions: the session's status could not be read; letting it go", { sessionId });
    this.resumeTaken(sessionId);
    await this.exit(session);
    await this.letGo(session, "unread", { closeOverlays: this.closeOverlays, pushMessage: this.pushMessage });
  }

  // Before a sign-out or a quit: every held session not yet taken back is released at the service
  // while the tokens still exist, then protection goes off for it, whatever the release answered.
  // A release asked for while one runs (a quit during a sign-out) joins it.
  release(): Promise<void> {
    this.releasing ??= this.releaseAll().finally(() => {
      this.releasing = null;
    });
    return this.releasing;
  }

  private async releaseAll(): Promise<void> {
    for (const session of this.ports.aggregate.seededSessions) {
      this.resumeTaken(session.sessionId);
      this.log.info("heldSessions: releasing a session not taken back", { sessionId: session.sessionId });
      await this.exit(session);
      try {
        await this.ports.aggregate.letGoOfHeld(session.sessionId, this.ports.invoke);
      } catch (reason) {
        this.log.warn("heldSessions: quit protection could not be switched off", { sessionId: session.sessionId, error: errorMessage(reason) });
      }
    }
  }

  private isHeld(sessionId: string): boolean {
    return this.ports.aggregate.seededSessions.some((held) => held.sessionId === sessionId);
  }

  private async exit({ sessionId, connectionId }: HostedSession): Promise<void> {
    if (!this.ports.exitHostSession) return;
    try {
      await this.ports.exitHostSession(sessionId, connectionId);
    } catch (reason) {
      this.log.warn("heldSessions: hosting could not be released at the service", { sessionId, error: errorMessage(reason) });
    }
  }

  private offerResume(session: HostedSession): void {
    this.toResume = session;
  }

  private async letGo(session: HostedSession, outcome: LetGoReason, deps: Pick<SettleDeps, "closeOverlays" | "pushMessage">): Promise<void> {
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
