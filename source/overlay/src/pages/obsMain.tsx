// The browser-source page that broadcast software loads from the overlay server.

import "../ui/pageStyles";

import { createRoot } from "react-dom/client";

import { appLogger } from "../services/appLogger";
import { applyThemeVariables } from "../services/brandPalette";
import { loadClockFormat } from "../services/clockFormat";
import { errorMessage } from "../services/errors";
import type { TabPathReader } from "../entryRouter";
import { localisationReady } from "../i18n/localisationReady";

function BrowserSourceRoot({ readTabPath }: { readTabPath: TabPathReader }) {
  if (!readTabPath(window.location.pathname)) return null;
  return <div className="obs-browser-source-root" />;
}

export function startBrowserSourcePage(readTabPath: TabPathReader): void {
  applyThemeVariables();
  void loadClockFormat();
  localisationReady()
    .then(() => {
      const root = document.getElementById("root");
      if (!root) throw new Error("the page has no element with id root");
      createRoot(root).render(<BrowserSourceRoot readTabPath={readTabPath} />);
    })
    .catch((reason) => appLogger.error("obsMain: rendering the page failed", { error: errorMessage(reason) }));
}
