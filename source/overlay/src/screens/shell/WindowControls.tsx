import { useEffect, useState } from "react";

import { Icon } from "../../ui";
import { detectPlatform, type Platform } from "./detectPlatform";
import { resolveWindowApi, type WindowApi } from "./windowApi";

export interface WindowControlsProps {
  platform?: Platform;
  windowApi?: WindowApi;
}

// Reads the maximised state when shown and after every resize; readings and listener
// registrations that finish after the controls went are dropped.
function useMaximized(windowApi: WindowApi | undefined): boolean {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    const api = resolveWindowApi(windowApi);
    if (!api) return;
    let gone = false;
    let stopListening: (() => void) | null = null;
    const read = () =>
      api.isMaximized().then(
        (value) => {
          if (!gone) setMaximized(value);
        },
        () => {},
      );
    void read();
    api.onResized(() => void read()).then(
      (unlisten) => {
        if (gone) unlisten();
        else stopListening = unlisten;
      },
      () => {},
    );
    return () => {
      gone = true;
      stopListening?.();
    };
  }, [windowApi]);
  return maximized;
}

export function WindowControls({ platform = detectPlatform(), windowApi }: WindowControlsProps) {
  const maximized = useMaximized(windowApi);
  if (platform === "macos") return null;
  const act = (operation: (api: WindowApi) => Promise<void>) => () => {
    const api = resolveWindowApi(windowApi);
    if (api) void operation(api).catch(() => {});
  };
  return (
    <div className="titlebar-controls" data-no-drag="" onDoubleClick={(event) => event.stopPropagation()}>
      <button type="button" className="titlebar-btn minimize" aria-label="Minimize" onClick={act((api) => api.minimize())}>
        <Icon name="minimize" />
      </button>
      <button
        type="button"
        className="titlebar-btn maximize"
        aria-label={maximized ? "Restore" : "Maximize"}
        onClick={act((api) => api.toggleMaximize())}
      >
        <Icon name={maximized ? "restore" : "maximize"} />
      </button>
      <button type="button" className="titlebar-btn close" aria-label="Close to tray" onClick={act((api) => api.close())}>
        <Icon name="close" />
      </button>
    </div>
  );
}
