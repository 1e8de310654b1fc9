// The application page of every in-app window.

import "../ui/pageStyles";

import { startTransition } from "react";
import { createRoot } from "react-dom/client";

import { mainWindowSteps, runBootstrap } from "../bootstrap/bootstrap";
import { appLogger } from "../services/appLogger";
import { loadClockFormat } from "../services/clockFormat";
import { errorMessage } from "../services/errors";
import { markStartup } from "../services/startupMarks";
import { localisationReady } from "../i18n/localisationReady";
import { overlayLogger } from "../overlays/overlayLogger";
import { logUncaughtErrors } from "./pageErrorLogging";
import { loadPage } from "./PageRoot";

// Only the main window has the main window's services; overlay and QR windows run no bootstrap.
export function runsBootstrap(windowKind: string | null): boolean {
  return windowKind !== "overlay" && windowKind !== "qr";
}

// The three start actions are started in this order, none waiting for the one before.
export function startApplicationPage(): void {
  markStartup("application page");
  void document.fonts?.ready.then(() => markStartup("fonts ready"));
  const windowKind = new URLSearchParams(window.location.search).get("window");
  logUncaughtErrors(window, windowKind === "overlay" ? overlayLogger : appLogger);
  if (runsBootstrap(windowKind)) void runBootstrap(mainWindowSteps());
  void loadClockFormat();
  // The page's chunk loads while the localisation starts.
  const page = loadPage(windowKind);
  localisationReady()
    .then(() => {
      markStartup("localisation ready");
      return page;
    })
    .then((Page) => {
      const root = document.getElementById("root");
      if (!root) throw new Error("the page has no element with id root");
      // A transition yields to the page's other tasks between its slices, so the secret-store
      // answers the sign-in check waits for are taken while the page renders, not after it.
      const pageRoot = createRoot(root);
      startTransition(() => pageRoot.render(<Page />));
    })
    .catch((reason) => appLogger.error("appMain: rendering the page failed", { error: errorMessage(reason) }));
}
