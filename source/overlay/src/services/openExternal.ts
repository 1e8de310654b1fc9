// Opens links in the system browser, only when they lead to the service's own web sites.

import { appLogger, type AppLogger } from "./appLogger";
import { openUrl } from "./bridge";
import { errorMessage } from "./errors";

function escapeForPattern(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

// https, at least one lower-case subdomain label, one of the domains, then nothing or a path.
export function allowedUrlPattern(domains: readonly string[]): RegExp {
  const alternatives = domains.map(escapeForPattern).join("|");
  return new RegExp(`^https://(?:[a-z0-9-]+\\.)+(?:${alternatives})(?:/.*)?$`, "s");
}

const allowed = allowedUrlPattern(__DORVANE_LINK_DOMAINS__);

export function isAllowedExternalUrl(url: string): boolean {
  return allowed.test(url);
}

export interface ExternalOpener {
  open(url: string): Promise<void>;
}

// Never throws: refusals and failures are only logged.
export function createOpenExternal(
  opener: (url: string) => Promise<void> = openUrl,
  logger: AppLogger = appLogger,
  isAllowed: (url: string) => boolean = isAllowedExternalUrl,
): ExternalOpener {
  return {
    async open(url) {
      if (!isAllowed(url)) {
        logger.warn("openExternal: refused a URL outside the allowed domains", { url });
        return;
      }
      try {
        await opener(url);
      } catch (reason) {
        logger.warn("openExternal: failed to open URL", { url, error: errorMessage(reason) });
      }
    },
  };
}

export const openExternal: ExternalOpener = createOpenExternal();
