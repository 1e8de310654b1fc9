// Keeps the display awake through the native "set_wake_lock" while the host's switch is on.

import { action, makeObservable, observable } from "mobx";

import { BridgeError, invoke } from "../../services/bridge";
import { onVisibilityRegained } from "../../services/visibility";

export const KEEP_SCREEN_ON_KEY = "merovia.keepScreenOnEnabled";
export const WAKE_LOCK_FAILED = "Failed to keep the screen on";

export type KeepScreenOnStatus = "unsupported" | "disabled" | "inactive" | "active" | "error";

export interface WakeLockHandle {
  release(): Promise<void>;
  // Called when the lock is released by something else; the native lock never does this.
  onRelease?(listener: () => void): void;
}

export interface KeepScreenOnDeps {
  isSupported: boolean;
  request: () => Promise<WakeLockHandle>;
  readPersisted: () => boolean;
  persist: (enabled: boolean) => void;
  onVisibilityRegained: (callback: () => void) => () => void;
}

export const nativeWakeLock = async (): Promise<WakeLockHandle> => {
  await invoke("set_wake_lock", { enabled: true });
  return { release: async () => void (await invoke("set_wake_lock", { enabled: false })) };
};

export function readKeepScreenOn(storage: Pick<Storage, "getItem"> = localStorage): boolean {
  try {
    return storage.getItem(KEEP_SCREEN_ON_KEY) === "true";
  } catch {
    return false;
  }
}

export function persistKeepScreenOn(enabled: boolean, storage: Pick<Storage, "setItem"> = localStorage): void {
  try {
    storage.setItem(KEEP_SCREEN_ON_KEY, enabled ? "true" : "false");
  } catch {
    // The switch still works for this run.
  }
}

// Native command refusals are plain texts, not exception objects, and take the fixed message.
function failureMessage(reason: unknown): string {
  if (reason instanceof BridgeError) return WAKE_LOCK_FAILED;
  return reason instanceof Error ? reason.message : WAKE_LOCK_FAILED;
}

export class KeepScreenOnController {
  isEnabled: boolean;
  status: KeepScreenOnStatus;
  errorMessage = "";
  private held: WakeLockHandle | null = null;
  // A refusal stands until the switch is turned on again or the application starts anew; the
  // page becoming visible does not ask again.
  private refused = false;
  private readonly stopWatchingVisibility: () => void;

  constructor(private readonly deps: KeepScreenOnDeps) {
    this.isEnabled = deps.readPersisted();
    this.status = !deps.isSupported ? "unsupported" : this.isEnabled ? "inactive" : "disabled";
    makeObservable<KeepScreenOnController, "settle">(this, {
      isEnabled: observable,
      status: observable,
      errorMessage: observable,
      toggleEnabled: action,
      settle: action,
    });
    this.stopWatchingVisibility = deps.onVisibilityRegained(() => {
      if (this.isEnabled && !this.held && !this.refused) void this.acquire();
    });
    if (this.isEnabled) void this.acquire();
  }

  toggleEnabled(): boolean {
    this.isEnabled = !this.isEnabled;
    this.deps.persist(this.isEnabled);
    if (this.isEnabled) this.refused = false;
    void (this.isEnabled ? this.acquire() : this.release());
    return this.isEnabled;
  }

  async acquire(): Promise<void> {
    if (!this.deps.isSupported) return this.settle("unsupported");
    if (!this.isEnabled) return this.settle("disabled");
    if (this.held) return;
    await this.deps.request().then(
      (handle) => {
        // Switched off while the request ran: give the lock straight back.
        if (!this.isEnabled) {
          void handle.release().catch(() => {});
          return;
        }
        this.held = handle;
        handle.onRelease?.(() => {
          if (this.held !== handle) return;
          this.held = null;
          if (this.isEnabled) this.settle("inactive");
        });
        this.settle("active", "");
      },
      (reason) => {
        if (!this.isEnabled) return;
        this.refused = true;
        this.settle("error", failureMessage(reason));
      },
    );
  }

  async release(): Promise<void> {
    const handle = this.held;
    this.held = null;
    if (handle) {
      try {
        await handle.release();
      } catch {
        // Nothing to do: the lock ends with the process at the latest.
      }
    }
    this.settle(this.isEnabled ? "inactive" : "disabled");
  }

  dispose(): void {
    this.stopWatchingVisibility();
    void this.release();
  }

  private settle(status: KeepScreenOnStatus, errorMessage?: string): void {
    this.status = status;
    if (errorMessage !== undefined) this.errorMessage = errorMessage;
  }
}

// The application's controller. It takes the wake lock at once when the switch is on, so the
// page makes it only when the control panel loads.
export function createKeepScreenOnController(): KeepScreenOnController {
  return new KeepScreenOnController({
    isSupported: true,
    request: nativeWakeLock,
    readPersisted: () => readKeepScreenOn(),
    persist: (enabled) => persistKeepScreenOn(enabled),
    onVisibilityRegained: (callback) => onVisibilityRegained(callback),
  });
}
