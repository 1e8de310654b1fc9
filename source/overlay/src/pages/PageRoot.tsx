import { lazy, Suspense } from "react";

import { overlayLogger } from "../overlays/overlayLogger";
import { appLogger, type AppLogger } from "../services/appLogger";
import { MainWindowErrorScreen } from "./MainWindowErrorScreen";
import { PageErrorBoundary, PageErrorPanel } from "./PageErrorBoundary";

const OverlayWindow = lazy(() => import("./OverlayWindow").then((module) => ({ default: module.OverlayWindow })));
const ControlPanel = lazy(() => import("./ControlPanel").then((module) => ({ default: module.ControlPanel })));

// `windowKind` is the address parameter "window". Shows nothing until the page's chunk loaded; a
// page that fails to render shows its error screen.
export function PageRoot({ windowKind, reload, logger }: { windowKind: string | null; reload?: () => void; logger?: Pick<AppLogger, "error"> }) {
  if (windowKind === "overlay") {
    return (
      <PageErrorBoundary logger={logger ?? overlayLogger} fallback={<PageErrorPanel reload={reload} />}>
        <Suspense fallback={null}>
          <OverlayWindow />
        </Suspense>
      </PageErrorBoundary>
    );
  }
  return (
    <PageErrorBoundary logger={logger ?? appLogger} fallback={<MainWindowErrorScreen reload={reload} />}>
      <Suspense fallback={null}>
        <ControlPanel />
      </Suspense>
    </PageErrorBoundary>
  );
}
