// The browser-source page that broadcast software loads from the overlay server: one layer per
// overlay of its feed, each an overlay page fed by the caption feed.

import "../ui/pageStyles";

import { lazy, Suspense, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";

import { appLogger } from "../services/appLogger";
import { applyThemeVariables } from "../services/brandPalette";
import { loadClockFormat } from "../services/clockFormat";
import { errorMessage } from "../services/errors";
import type { TabPathReader } from "../services/tabPath";
import { localisationReady } from "../i18n/localisationReady";
import {
  browserSourceFeedClient,
  type FeedSocket,
  type OverlayDiscovery,
} from "../overlays/browserSource/browserSourceFeedClient";
import { feedSocketUrl, layerQuery } from "../overlays/browserSource/feedAddress";
import type { OverlayEventApi } from "../overlays/overlayWindow/overlayEventApi";
import { backgroundCssValue, parseBackgroundParam } from "../overlays/backgroundMode";
import "./obsMain.css";

// A chunk of its own, loaded with the first layer.
const OverlayWindow = lazy(() => import("./OverlayWindow").then((module) => ({ default: module.OverlayWindow })));

const doNothing = async () => {};
const keepNothing = () => {};

// A layer per discovery: an overlay cleared and configured again gets a new page.
interface Layer extends OverlayDiscovery {
  key: number;
  eventApi: OverlayEventApi;
}
let layerKeys = 0;

export interface BrowserSourceRootProps {
  readTabPath: TabPathReader;
  pathname?: string;
  search?: string;
  createSocket?: (url: string) => FeedSocket;
}

export function BrowserSourceRoot({
  readTabPath,
  pathname = window.location.pathname,
  search = window.location.search,
  createSocket,
}: BrowserSourceRootProps) {
  const route = readTabPath(pathname);
  const tabId = route?.tabId ?? null;
  const overlayId = route?.overlayId ?? null;
  const [running, setRunning] = useState(false);
  const [layers, setLayers] = useState<Layer[]>([]);

  useEffect(() => {
    if (tabId === null) return;
    const query = new URLSearchParams(search);
    document.body.style.background = backgroundCssValue(parseBackgroundParam(query.get("bg")));
    setLayers([]);
    const url = feedSocketUrl(window.location, { tabId, overlayId }, query.get("t") ?? "");
    const made = browserSourceFeedClient({ url, createSocket });
    const ends = [
      made.onOverlayDiscovered((discovery) =>
        setLayers((current) => [
          ...current.filter((layer) => layer.overlayId !== discovery.overlayId),
          { ...discovery, key: (layerKeys += 1), eventApi: made.eventApiFor(discovery.overlayId) },
        ]),
      ),
      made.onOverlayCleared((cleared) => setLayers((current) => current.filter((layer) => layer.overlayId !== cleared))),
      made.onBackground((background) => {
        document.body.style.background = background;
      }),
    ];
    setRunning(true);
    return () => {
      ends.forEach((end) => end());
      made.close();
      setRunning(false);
    };
  }, [tabId, overlayId, search, createSocket]);

  if (tabId === null || !running) return null;
  return (
    <div className="obs-browser-source-root">
      {layers.map((layer) => (
        <div key={layer.key} className="obs-browser-source-root__layer">
          <Suspense fallback={null}>
            <OverlayWindow
            search={layerQuery(layer.overlayId, layer.sessionId, layer.configPayload)}
            eventApi={layer.eventApi}
            manageBackground={false}
            startWindowDrag={doNothing}
            reportWindowMoved={doNothing}
            resizeWindow={doNothing}
            startResizeDragging={doNothing}
            keepConfig={keepNothing}
            />
          </Suspense>
        </div>
      ))}
    </div>
  );
}

export function startBrowserSourcePage(readTabPath: TabPathReader): void {
  applyThemeVariables();
  void loadClockFormat();
  localisationReady()
    .then(() => {
      const root = document.getElementById("root");
      if (!root) throw new Error("the page has no element with id root");
      createRoot(root).render(<BrowserSourceRoot readTabPath={readTabPath} />);
    })
    .catch((reason) => appLogger.error("obsMain: rendering the page failed", { error: errorMessage(reason) }));
}
