// The overlay windows store over recording ports, its bridge and the browser-source feed over
// `invoke`, as the orchestration tests wire them to an orchestration.

import { ObsServerStore } from "../overlays/obsServerStore";
import { OverlayBridge } from "../overlays/overlayBridge";
import { OverlaysStore } from "../overlays/overlaysStore";
import type { AppLogger } from "../services/appLogger";
import type { InvokeCommand } from "../services/bridge";
import { FakeMoveSource, RecordingEmitPort, RecordingWindowPort } from "./recordingWindowPorts";

const FEED_TAB_ID = "7d3e2a10-4b5c-4f6d-9a8b-1c2d3e4f5a6b";

export function overlayParts(logger: AppLogger, invoke: InvokeCommand) {
  const windows = new RecordingWindowPort();
  const emits = new RecordingEmitPort();
  const store = new OverlaysStore({
    windowApi: windows,
    emitApi: emits,
    windowMoveListener: new FakeMoveSource().listener,
    storage: { load: () => [], save: () => {} },
    logger,
  });
  const feed = new ObsServerStore({
    storage: { getItem: (key) => (key === "obs_tab_id" ? FEED_TAB_ID : null), setItem: () => {} },
    invoke,
  });
  const bridge = new OverlayBridge({ store, emitApi: emits });
  return { windows, emits, store, feed, bridge };
}
