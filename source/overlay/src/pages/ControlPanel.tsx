// The main window's control panel, on the page's main window.

import { useLayoutEffect, useState } from "react";

import { controlPanelDeps } from "../bootstrap/controlPanelDeps";
import { mainWindow } from "../bootstrap/mainWindow";
import { ControlPanelRoot, type ScreensGuard } from "../screens/ControlPanelRoot";
import { markStartup } from "../services/startupMarks";

markStartup("control panel module");

export function ControlPanel({ guard }: { guard?: ScreensGuard }) {
  const [deps] = useState(() => controlPanelDeps(mainWindow));
  useLayoutEffect(() => markStartup("control panel rendered"), []);
  return <ControlPanelRoot deps={deps} guard={guard} />;
}
