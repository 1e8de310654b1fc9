// Addresses the browser-source page builds: its socket and the address query of each layer.

import type { TabPath } from "../../services/tabPath";
import type { FeedFrame } from "./browserSourceFeedClient";

export function feedSocketUrl(location: Pick<Location, "protocol" | "host">, route: TabPath, token: string): string {
  const query = new URLSearchParams({ tab: route.tabId });
  if (route.overlayId !== null) query.append("overlay", route.overlayId);
  if (token !== "") query.append("t", token);
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  return `${scheme}//${location.host}/ws?${query}`;
}

// From an overlay's first config frame; later configuration reaches the layer as events.
export function layerQuery(overlayId: string, sessionId: string, frame: FeedFrame): string {
  const query = new URLSearchParams({ overlayId, sessionId });
  if (typeof frame.language === "string") query.append("language", frame.language);
  if (typeof frame.overlayType === "string") query.append("type", frame.overlayType);
  if (typeof frame.demo === "boolean") query.append("demo", frame.demo ? "1" : "0");
  for (const name of ["appearance", "position", "composition"]) {
    if (frame[name] !== undefined) query.append(name, JSON.stringify(frame[name]));
  }
  return `?${query}`;
}
