// Errors nothing caught on the page (thrown from event handlers, timers, rejected promises) are
// logged at Error, so the log shows what broke.

import type { AppLogger } from "../services/appLogger";
import { errorMessage } from "../services/errors";

export function logUncaughtErrors(target: Pick<Window, "addEventListener">, logger: Pick<AppLogger, "error">): void {
  target.addEventListener("error", (event: ErrorEvent) => {
    logger.error("page: uncaught error", {
      error: event.error !== undefined && event.error !== null ? errorMessage(event.error) : event.message,
      source: event.filename ? `${event.filename}:${event.lineno}:${event.colno}` : undefined,
    });
  });
  target.addEventListener("unhandledrejection", (event: PromiseRejectionEvent) => {
    logger.error("page: unhandled rejection", { error: errorMessage(event.reason) });
  });
}
