// The main window's control panel, on the page's main window.

import { useState } from "react";

import { controlPanelDeps } from "../bootstrap/controlPanelDeps";
import { mainWindow } from "../bootstrap/mainWindow";
import { ControlPanelRoot } from "../screens/ControlPanelRoot";

export function ControlPanel() {
  const [deps] = useState(() => controlPanelDeps(mainWindow));
  return <ControlPanelRoot deps={deps} />;
}
