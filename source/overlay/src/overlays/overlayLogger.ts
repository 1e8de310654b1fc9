// The overlay pages (overlay windows and the browser-source page) are not granted the native log:
// their lines go to the console.

import { consoleSink, createLogger } from "../services/appLogger";

export const overlayLogger = createLogger(consoleSink);
