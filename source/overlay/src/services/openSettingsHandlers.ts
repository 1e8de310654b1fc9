// The page-wide list of handlers run when the host asks to open the settings.

import { appLogger } from "./appLogger";
import { errorMessage } from "./errors";

export type OpenSettingsHandler = () => unknown;

const handlers = new Set<OpenSettingsHandler>();

// Returns the remover of `handler`.
export function addOpenSettingsHandler(handler: OpenSettingsHandler): () => void {
  handlers.add(handler);
  return () => {
    handlers.delete(handler);
  };
}

// Runs every handler in insertion order; a failing handler does not stop the ones after it.
export async function runOpenSettingsHandlers(): Promise<void> {
  for (const handler of [...handlers]) {
    try {
      await handler();
    } catch (reason) {
      appLogger.warn("openSettingsHandlers: handler failed", { error: errorMessage(reason) });
    }
  }
}
