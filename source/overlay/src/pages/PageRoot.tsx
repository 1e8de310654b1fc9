import { lazy, Suspense } from "react";

const OverlayWindow = lazy(() => import("./OverlayWindow").then((module) => ({ default: module.OverlayWindow })));
const ControlPanel = lazy(() => import("./ControlPanel").then((module) => ({ default: module.ControlPanel })));

// `windowKind` is the address parameter "window". Shows nothing until the page's chunk loaded.
export function PageRoot({ windowKind }: { windowKind: string | null }) {
  return <Suspense fallback={null}>{windowKind === "overlay" ? <OverlayWindow /> : <ControlPanel />}</Suspense>;
}
