// Faults armed by the control API: the next N calls of an operation fail, are delayed, or are
// held without an answer until the client closes the socket.
import { BadInput } from "./model.mjs";

export const FAULT_MODES = ["graphql-error", "http-500", "cognito-exception", "reset"];

export function createFaults() {
  let armed = []; // {operation, remaining, mode, exception, message}
  let delays = []; // {operation, remaining, ms}
  let holds = []; // {operation, remaining}
  const heldSockets = new Set();
  // The operations whose answers are being delayed now, one entry per call.
  const delaying = [];

  const take = (list, operation) => {
    const entry = list.find((item) => item.operation === operation && item.remaining > 0);
    if (!entry) return null;
    entry.remaining -= 1;
    return entry;
  };

  return {
    failNext({ operation, count = 1, mode, exception, message } = {}) {
      if (typeof operation !== "string" || !operation) throw new BadInput("operation must be a non-empty string");
      if (!Number.isInteger(count) || count < 1) throw new BadInput("count must be a positive integer");
      if (!FAULT_MODES.includes(mode)) throw new BadInput(`mode must be one of ${FAULT_MODES.join(", ")}`);
      if (exception !== undefined && (typeof exception !== "string" || !/^\w+$/.test(exception))) throw new BadInput("exception must be a word");
      armed.push({ operation, remaining: count, mode, exception: exception ?? "InternalErrorException", message: message ?? `Injected fault for ${operation}` });
    },
    delayNext({ operation, count = 1, ms } = {}) {
      if (typeof operation !== "string" || !operation) throw new BadInput("operation must be a non-empty string");
      if (!Number.isInteger(count) || count < 1) throw new BadInput("count must be a positive integer");
      if (!Number.isInteger(ms) || ms < 0 || ms > 600_000) throw new BadInput("ms must be an integer from 0 to 600000");
      delays.push({ operation, remaining: count, ms });
    },
    holdNext({ operation, count = 1 } = {}) {
      if (typeof operation !== "string" || !operation) throw new BadInput("operation must be a non-empty string");
      if (!Number.isInteger(count) || count < 1) throw new BadInput("count must be a positive integer");
      holds.push({ operation, remaining: count });
    },
    fault: (operation) => take(armed, operation),
    // True when this call is held: its socket is left open and unanswered (a reset closes it).
    hold(operation, socket) {
      if (!take(holds, operation)) return false;
      heldSockets.add(socket);
      socket.once("close", () => heldSockets.delete(socket));
      return true;
    },
    // The network gives up on every held call at last: their sockets close unanswered.
    closeHeld() {
      const closed = heldSockets.size;
      for (const socket of heldSockets) socket.destroy();
      heldSockets.clear();
      return closed;
    },
    async delay(operation) {
      const entry = take(delays, operation);
      if (!entry) return;
      delaying.push(operation);
      try {
        await new Promise((resolve) => setTimeout(resolve, entry.ms));
      } finally {
        delaying.splice(delaying.indexOf(operation), 1);
      }
    },
    delayedNow: () => [...delaying],
    reset() {
      armed = [];
      delays = [];
      holds = [];
      for (const socket of heldSockets) socket.destroy();
      heldSockets.clear();
    },
  };
}
