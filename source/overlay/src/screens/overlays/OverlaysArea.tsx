// What a workspace's "Overlays" panel holds for a session: the add form above the session's
// overlays, and the OBS / vMix panel fed from the feed client.

import { observer } from "mobx-react-lite";

import type { LayoutScope } from "../../overlays/overlayLayoutsStore";
import { ObsPanel, obsPanelProps, type FeedState } from "./ObsPanel";
import { OverlayAddControls } from "./OverlayAddControls";
import { OverlayListControls } from "./OverlayListControls";
import type { AvailableLanguage, OverlayScreenDeps } from "./overlayScreenDeps";

export interface OverlaysAreaProps {
  sessionId: string;
  venueId?: string | null;
  scope: LayoutScope | null;
  languages: readonly AvailableLanguage[];
  deps: OverlayScreenDeps;
}

export function OverlaysArea({ sessionId, venueId, scope, languages, deps }: OverlaysAreaProps) {
  return (
    <div className="overlays-area">
      <OverlayAddControls
        languages={languages}
        // Not waited for: a failed add simply does not appear in the list.
        onAdd={(language, type, settings) => void deps.orchestration().addOverlay(sessionId, language, type, settings).catch(() => {})}
      />
      <OverlayListControls sessionId={sessionId} venueId={venueId} scope={scope} languages={languages} deps={deps} />
    </div>
  );
}

export const SessionObsPanel = observer(function SessionObsPanel({ sessionId, feed, deps }: { sessionId: string; feed: FeedState; deps: OverlayScreenDeps }) {
  return <ObsPanel {...obsPanelProps(feed, deps.overlays.listForSession(sessionId), deps.copyText)} />;
});
