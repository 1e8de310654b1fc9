import type { ComponentType } from "react";

// The page of a window, by its address parameter "window": the overlay window, or the control
// panel for any other. Each is a chunk of its own; the page is rendered once its chunk loaded,
// never through a suspended first render, whose fallback would hold the page back for React's
// reveal throttle (300 ms) after the chunk arrived.
export function loadPage(windowKind: string | null): Promise<ComponentType> {
  return windowKind === "overlay"
    ? import("./OverlayWindow").then((module) => module.OverlayWindow)
    : import("./ControlPanel").then((module) => module.ControlPanel);
}
