// Page-wide quit-protection bookkeeping: protection is on exactly while some pipeline of the page
// holds HOST ownership, has capture active or has a go-live's start call unanswered, and the
// native flags are switched only when they change. "startInFlight" is sent only while true (the
// native side reads its absence as false), so that a release begun meanwhile waits for the start.

import { invoke as bridgeInvoke, isNativeHost, type InvokeCommand } from "../services/bridge";


export class QuitProtectionAggregate {
  readonly capturing = new Set<object>();
  readonly hosting = new Set<object>();
  readonly starting = new Set<object>();
  // The native flags start off.
  private lastSent = false;
  private lastSentStart = false;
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
      if (!this.resending && wanted === this.lastSent && startInFlight === this.lastSentStart) return;
      const caller = invoke ?? nativeInvoker();
      if (caller) await caller("set_quit_protection", startInFlight ? { protected: wanted, startInFlight } : { protected: wanted });
      this.lastSent = wanted;
      this.lastSentStart = startInFlight;
      this.resending = false;
    });
    this.queue = step.catch(() => {});
    return step;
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
