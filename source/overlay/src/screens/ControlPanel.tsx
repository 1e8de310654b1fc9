// The main window's root with the page-wide stores.

import { useState } from "react";

import { defaultControlPanelDeps } from "./controlPanelDeps";
import { ControlPanelRoot } from "./ControlPanelRoot";
import { hostViewerSession } from "../services/cloud/hostViewerSession";

export function ControlPanel() {
  const [deps] = useState(() => defaultControlPanelDeps(hostViewerSession));
  return <ControlPanelRoot deps={deps} />;
}
