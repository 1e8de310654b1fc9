// What the control panel does with "quit-requested": quit at once when nothing is hosted here,
// otherwise open the quit dialog and let the host choose; when the process was told to terminate
// (payload {"exitHosting": true}) leave hosting and quit without asking.

import { action, makeObservable, observable } from "mobx";

import { closeWindow as bridgeCloseWindow, invoke as bridgeInvoke, isNativeHost, type EventApi, type InvokeCommand } from "../../services/bridge";
import { quitProtectionListeners } from "../../services/quitProtectionListeners";
import { addQuitRequestedHandler } from "../../services/quitRequestedHandlers";
import { endAllAndQuit, exitHostingAndQuit } from "./quitRoutines";

export interface ProtectedQuitOptions {
  // An event source to listen on; without one the flow joins the page's quit-requested handlers.
  events?: EventApi;
  // Puts the main window away as its close button does: the native side hides it when a tray
  // host is present and minimises it otherwise, so it stays reachable from the task bar.
  closeToTray?: () => Promise<void>;
  invoke?: InvokeCommand;
  liveSessionCount?: () => number;
  endAllAndQuit?: () => Promise<boolean>;
  exitHostingAndQuit?: () => Promise<boolean>;
}

export class ProtectedQuitFlow {
  open = false;
  liveSessionCount = 0;
  private unregister: (() => void) | null = null;
  private stopped = false;
  // True while a request with nothing held switches protection off and retries the exit. The
  // shell sends the refusal of that exit ("quit-requested") before it answers "exit_app", so a
  // request that arrives meanwhile is the retry's own refusal and is not retried: each request
  // retries once, and a refusal never starts another retry.
  private retryingExit = false;

  constructor(private readonly options: ProtectedQuitOptions = {}) {
    makeObservable<ProtectedQuitFlow, "setOpen">(this, {
      open: observable,
      liveSessionCount: observable,
      setOpen: action,
      cancel: action,
    });
  }

  // Registers the quit-requested handler; `stop` removes it, also when registration is still running.
  start(): void {
    this.stopped = false;
    const onQuitRequested = (payload?: unknown) => this.handleQuitRequested(payload);
    if (!this.options.events) {
      this.unregister = addQuitRequestedHandler(onQuitRequested);
      return;
    }
    quitProtectionListeners({ events: this.options.events, onQuitRequested }).then(
      (unlisten) => {
        if (this.stopped) unlisten();
        else this.unregister = unlisten;
      },
      () => {},
    );
  }

  stop(): void {
    this.stopped = true;
    this.unregister?.();
    this.unregister = null;
  }

  async handleQuitRequested(payload?: unknown): Promise<void> {
    const count = this.options.liveSessionCount?.() ?? 0;
    if (count > 0 && asksToExitHosting(payload)) {
      await this.exitHostingAndQuit();
      return;
    }
    if (count > 0) {
      this.setOpen(true, count);
      return;
    }
    if (this.retryingExit) return;
    this.retryingExit = true;
    try {
      // Nothing is held, yet the shell refused the exit: protection was left on. Switch it off
      // and retry once.
      const caller = this.options.invoke ?? (isNativeHost() ? bridgeInvoke : null);
      try {
        await caller?.("set_quit_protection", { protected: false });
      } catch {
        // The exit below is refused again; the next quit request retries anew.
      }
      await this.runEndAll();
    } finally {
      this.retryingExit = false;
    }
  }

  async minimizeToTray(): Promise<void> {
    this.setOpen(false);
    try {
      if (this.options.closeToTray) await this.options.closeToTray();
      else if (isNativeHost()) await bridgeCloseWindow();
    } catch {
      // The window stays; the host can hide it by its own controls.
    }
  }

  async endSessionsAndQuit(): Promise<void> {
    if (await this.runEndAll()) this.setOpen(false);
  }

  async exitHostingAndQuit(): Promise<void> {
    const routine = this.options.exitHostingAndQuit ?? (() => exitHostingAndQuit({ invoke: this.options.invoke }));
    if (await routine()) this.setOpen(false);
  }

  cancel(): void {
    this.open = false;
  }

  private runEndAll(): Promise<boolean> {
    const routine = this.options.endAllAndQuit ?? (() => endAllAndQuit({ invoke: this.options.invoke }));
    return routine();
  }

  private setOpen(open: boolean, count?: number): void {
    this.open = open;
    if (count !== undefined) this.liveSessionCount = count;
  }
}

const asksToExitHosting = (payload: unknown): boolean =>
  typeof payload === "object" && payload !== null && (payload as Record<string, unknown>).exitHosting === true;

export function protectedQuitFlow(options: ProtectedQuitOptions = {}): ProtectedQuitFlow {
  return new ProtectedQuitFlow(options);
}
