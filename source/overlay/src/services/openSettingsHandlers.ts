// The page-wide list of handlers run when the host asks to open the settings.

import { createHandlerList, type Handler } from "./handlerList";

export type OpenSettingsHandler = Handler;

const handlers = createHandlerList("openSettingsHandlers");

// Returns the remover of `handler`.
export const addOpenSettingsHandler = handlers.add;

// Runs every handler in insertion order; a failing handler does not stop the ones after it.
export const runOpenSettingsHandlers = handlers.run;
