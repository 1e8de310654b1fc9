// Page-wide quit-protection bookkeeping: protection is on exactly while some pipeline of the page
// holds HOST ownership or has capture active, and the native flag is switched only when that changes.

import { invoke as bridgeInvoke, isNativeHost, type InvokeCommand } from "../services/bridge";


export class QuitProtectionAggregate {
  readonly capturing = new Set<object>();
  readonly hosting = new Set<object>();
  // The native flag starts off.
  private lastSent = false;
  private queue: Promise<void> = Promise.resolve();

  get lastSentValue(): boolean {
    return this.lastSent;
  }

  // Runs after every earlier reconciliation, whatever became of it. A failed command reaches this
  // caller only and leaves the last value sent as it was, so the next reconciliation tries again.
  reconcile(invoke?: InvokeCommand): Promise<void> {
    const step = this.queue.then(async () => {
      const wanted = this.capturing.size > 0 || this.hosting.size > 0;
      if (wanted === this.lastSent) return;
      const caller = invoke ?? nativeInvoker();
      if (caller) await caller("set_quit_protection", { protected: wanted });
      this.lastSent = wanted;
    });
    this.queue = step.catch(() => {});
    return step;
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
