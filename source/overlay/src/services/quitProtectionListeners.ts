// Listeners for the host's "quit-requested" and "open-settings" events. Their lines go to the
// given logger (the console by default), not to the native log.

import { eventApi, type EventApi, type Unlisten } from "./bridge";

export interface ListenerLogger {
  info(...data: unknown[]): void;
  warn(...data: unknown[]): void;
}

export interface QuitProtectionOptions {
  events?: EventApi;
  // Receives the event's payload: {"exitHosting": true} when the process was told to terminate.
  onQuitRequested?: (payload: unknown) => unknown;
  onOpenSettings?: () => unknown;
  logger?: ListenerLogger;
}

export interface Acknowledgement {
  acknowledged: true;
}

// Resolves to a disposer; every failure is a warning and gives a disposer that does nothing.
export async function quitProtectionListeners(options: QuitProtectionOptions = {}): Promise<Unlisten> {
  const logger = options.logger ?? console;
  const events = options.events ?? eventApi();
  if (!events) {
    logger.warn("quit-protection listeners are unavailable outside the desktop shell");
    return () => {};
  }
  const attached: Unlisten[] = [];
  try {
    attached.push(
      await events.listen("quit-requested", async (payload: unknown): Promise<Acknowledgement> => {
        logger.info("quit-requested received; showing protected-quit dialog");
        await options.onQuitRequested?.(payload);
        return { acknowledged: true };
      }),
    );
    attached.push(
      await events.listen("open-settings", async (): Promise<Acknowledgement> => {
        logger.info("open-settings received; navigating to settings");
        await options.onOpenSettings?.();
        return { acknowledged: true };
      }),
    );
  } catch (reason) {
    // A pair that is half attached is taken down, so no event reaches only one of them.
    for (const unlisten of attached) unlisten();
    logger.warn("quit-protection listeners failed to attach", reason);
    return () => {};
  }
  const [quitRequested, openSettings] = attached;
  return () => {
    quitRequested();
    openSettings();
  };
}
