// Page-wide quit-protection bookkeeping: protection is on exactly while some pipeline of the page
// holds HOST ownership, has capture active or has a go-live's start call unanswered, and the
// native flags are switched only when they change. "startInFlight" is sent only while true (the
// native side reads its absence as false), so that a release begun meanwhile waits for the start.
// "hosted" names the sessions held here with their connections (sent only while there are some),
// so that a main page loaded again after its web process ended can take them back.

import { invoke as bridgeInvoke, isNativeHost, type InvokeCommand } from "../services/bridge";


export interface HostedSession {
  sessionId: string;
  connectionId: string;
}

export class QuitProtectionAggregate {
  readonly capturing = new Set<object>();
  readonly hosting = new Set<object>();
  readonly starting = new Set<object>();
  // The session each holder of HOST ownership hosts.
  readonly hostedSessions = new Map<object, HostedSession>();
  // Sessions an ended page hosted, held here until a controller takes each back or it is let go.
  private readonly seeds = new Map<object, HostedSession>();
  // The native flags start off.
  private lastSent = false;
  private lastSentStart = false;
  private lastSentHosted = "[]";
  // The next reconciliation sends even values equal to the last ones sent.
  private resending = false;
  private queue: Promise<void> = Promise.resolve();

  get lastSentValue(): boolean {
    return this.lastSent;
  }

  get lastSentStartInFlight(): boolean {
    return this.lastSentStart;
  }

  // Runs after every earlier reconciliation, whatever became of it. A failed command reaches this
  // caller only and leaves the last values sent as they were, so the next reconciliation tries again.
  reconcile(invoke?: InvokeCommand): Promise<void> {
    const step = this.queue.then(async () => {
      const startInFlight = this.starting.size > 0;
      const wanted = this.capturing.size > 0 || this.hosting.size > 0 || startInFlight;
      const hosted = wanted ? this.hostedList() : [];
      const hostedKey = JSON.stringify(hosted);
      if (!this.resending && wanted === this.lastSent && startInFlight === this.lastSentStart && hostedKey === this.lastSentHosted) return;
      const caller = invoke ?? nativeInvoker();
      const args: Record<string, unknown> = { protected: wanted };
      if (startInFlight) args.startInFlight = true;
      if (hosted.length > 0) args.hosted = hosted;
      if (caller) await caller("set_quit_protection", args);
      this.lastSent = wanted;
      this.lastSentStart = startInFlight;
      this.lastSentHosted = hostedKey;
      this.resending = false;
    });
    this.queue = step.catch(() => {});
    return step;
  }

  // Which session `owner` hosts (null: none); sent with the next reconciliation. A session taken
  // back ends its seed.
  noteHosted(owner: object, session: HostedSession | null): void {
    if (!session) {
      this.hostedSessions.delete(owner);
      return;
    }
    this.hostedSessions.set(owner, session);
    for (const [seed, held] of this.seeds) if (held.sessionId === session.sessionId) this.dropSeed(seed);
  }

  // Holds protection for sessions an ended page hosted, from the new page's first reconciliation.
  seedHeld(sessions: readonly HostedSession[]): void {
    for (const session of sessions) {
      const seed = {};
      this.seeds.set(seed, session);
      this.hosting.add(seed);
      this.hostedSessions.set(seed, session);
    }
  }

  get seededSessions(): HostedSession[] {
    return [...this.seeds.values()];
  }

  // Lets go of a seeded session no controller took back, and reconciles.
  letGoOfHeld(sessionId: string, invoke?: InvokeCommand): Promise<void> {
    for (const [seed, held] of this.seeds) if (held.sessionId === sessionId) this.dropSeed(seed);
    return this.reconcile(invoke);
  }

  private dropSeed(seed: object): void {
    this.seeds.delete(seed);
    this.hosting.delete(seed);
    this.hostedSessions.delete(seed);
  }

  private hostedList(): HostedSession[] {
    const seen = new Set<string>();
    const list: HostedSession[] = [];
    for (const { sessionId, connectionId } of this.hostedSessions.values()) {
      const key = `${sessionId} ${connectionId}`;
      if (seen.has(key)) continue;
      seen.add(key);
      list.push({ sessionId, connectionId });
    }
    return list;
  }

  // Sends the page's values whatever was sent last. A page loaded again after its web process
  // ended meets the native flags (and the shutdown delay) that the ended page left on.
  resend(invoke?: InvokeCommand): Promise<void> {
    this.resending = true;
    return this.reconcile(invoke);
  }
}

// Outside the native host nothing is called and the wanted value counts as sent.
function nativeInvoker(): InvokeCommand | null {
  try {
    return isNativeHost() ? (command, args) => bridgeInvoke(command, args) : null;
  } catch {
    return null;
  }
}

export const quitProtectionAggregate = new QuitProtectionAggregate();
