// The page-wide list of handlers run when the host refuses a quit and sends "quit-requested". The
// bootstrap's listener runs them, so each event reaches every registered quit flow exactly once.

import { createHandlerList, type Handler } from "./handlerList";

export type QuitRequestedHandler = Handler;

const handlers = createHandlerList("quitRequestedHandlers");

export const addQuitRequestedHandler = handlers.add;
export const runQuitRequestedHandlers = handlers.run;
