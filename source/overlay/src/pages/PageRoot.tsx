import type { ComponentType } from "react";

import { overlayLogger } from "../overlays/overlayLogger";
import { appLogger, type AppLogger } from "../services/appLogger";
import { guardedScreens, MainWindowErrorScreen } from "./MainWindowErrorScreen";
import { PageErrorBoundary, PageErrorPanel } from "./PageErrorBoundary";

export interface PageOptions {
  reload?: () => void;
  logger?: Pick<AppLogger, "error" | "warn">;
}

// The page of a window, by its address parameter "window": the overlay window, or the control
// panel for any other, inside its error boundary (a page that fails to render shows its error
// screen). The control panel's screens have a boundary of their own under the root, so a screen
// that fails leaves hosting, the quit flow and the runners going. Each is a chunk of its own; the
// page is rendered once its chunk loaded, never through a suspended first render, whose fallback
// would hold the page back for React's reveal throttle (300 ms) after the chunk arrived.
export async function loadPage(windowKind: string | null, { reload, logger }: PageOptions = {}): Promise<ComponentType> {
  if (windowKind === "overlay") {
    const { OverlayWindow } = await import("./OverlayWindow");
    return function OverlayPage() {
      return (
        <PageErrorBoundary logger={logger ?? overlayLogger} fallback={<PageErrorPanel reload={reload} />}>
          <OverlayWindow />
        </PageErrorBoundary>
      );
    };
  }
  const { ControlPanel } = await import("./ControlPanel");
  const guard = guardedScreens(logger ?? appLogger, reload);
  return function MainWindowPage() {
    return (
      <PageErrorBoundary logger={logger ?? appLogger} fallback={<MainWindowErrorScreen reload={reload} />}>
        <ControlPanel guard={guard} />
      </PageErrorBoundary>
    );
  };
}
