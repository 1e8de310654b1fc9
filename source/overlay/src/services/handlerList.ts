// A page-wide list of handlers for one host event, run in insertion order.

import { appLogger } from "./appLogger";
import { errorMessage } from "./errors";

// The event's payload is passed on as it came.
export type Handler = (payload?: unknown) => unknown;

export interface HandlerList {
  // Returns the remover of `handler`.
  add: (handler: Handler) => () => void;
  // Runs every handler in insertion order; a failing handler does not stop the ones after it.
  run: (payload?: unknown) => Promise<void>;
}

export function createHandlerList(owner: string): HandlerList {
  const handlers = new Set<Handler>();
  return {
    add: (handler) => {
      handlers.add(handler);
      return () => {
        handlers.delete(handler);
      };
    },
    run: async (payload) => {
      for (const handler of [...handlers]) {
        try {
          await handler(payload);
        } catch (reason) {
          appLogger.warn(`${owner}: handler failed`, { error: errorMessage(reason) });
        }
      }
    },
  };
}
