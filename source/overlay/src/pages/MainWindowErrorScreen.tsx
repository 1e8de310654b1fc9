// What the main window shows after its page failed to render: the title bar with the window's
// own controls (the window is frameless) and the error panel.

import type { ReactNode } from "react";

import type { AppLogger } from "../services/appLogger";
import type { ScreensGuard } from "../screens/ControlPanelRoot";
import { TitleBar } from "../screens/shell/TitleBar";
import "../screens/shell/shell.css";
import { PageErrorBoundary, PageErrorPanel, reloadPage } from "./PageErrorBoundary";

export function MainWindowErrorScreen({ reload }: { reload?: () => void }) {
  return (
    <div className="page-error-window" data-testid="page-error">
      <header role="banner" className="app-shell-header">
        <TitleBar />
      </header>
      <PageErrorPanel reload={reload} />
    </div>
  );
}

// Reloads once no session is hosted here: a reload would drop a hosted session with nobody
// streaming it. While one is still held the error screen stays, and Reload tries again.
export function reloadAfterLeavingHosting(
  leaveHosting: () => Promise<boolean>,
  reload: () => void,
  logger: Pick<AppLogger, "warn">,
): () => void {
  let leaving = false;
  return () => {
    if (leaving) return;
    leaving = true;
    void leaveHosting()
      .then((left) => {
        if (left) reload();
        else logger.warn("pageRoot: a session is still hosted here; the page is not reloaded");
      })
      .finally(() => {
        leaving = false;
      });
  };
}

// The control panel's screens inside their own boundary, under the root that keeps hosting. The
// error screen's Reload is made once per root, so a press while hosting is left is not repeated.
export function guardedScreens(logger: Pick<AppLogger, "error" | "warn">, reload: () => void = reloadPage): ScreensGuard {
  let made: { leaveHosting: () => Promise<boolean>; reload: () => void } | null = null;
  return (screens: ReactNode, leaveHosting) => {
    const current = made?.leaveHosting === leaveHosting ? made : { leaveHosting, reload: reloadAfterLeavingHosting(leaveHosting, reload, logger) };
    made = current;
    return (
      <PageErrorBoundary logger={logger} fallback={<MainWindowErrorScreen reload={current.reload} />}>
        {screens}
      </PageErrorBoundary>
    );
  };
}
