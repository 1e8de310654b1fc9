import { useMemo } from "react";
import { useTranslation } from "react-i18next";

import { dragRegionPressHandler } from "./dragRegion";
import type { Platform } from "./detectPlatform";
import { resolveWindowApi, type WindowApi } from "./windowApi";
import { WindowControls } from "./WindowControls";

export interface AuthDragStripProps {
  environment?: string;
  platform?: Platform;
  windowApi?: WindowApi;
}

// Keeps the window draggable above the full-window screens.
export function AuthDragStrip({ environment, platform, windowApi }: AuthDragStripProps) {
  const { t } = useTranslation();
  const onMouseDown = useMemo(() => dragRegionPressHandler(() => resolveWindowApi(windowApi)), [windowApi]);
  return (
    <div className="auth-drag-strip" data-drag-region="" onMouseDown={onMouseDown}>
      {environment && environment !== "prod" && (
        <span className="auth-env-badge" aria-label={t("environment.badgeAriaLabel", { environment })}>
          {environment}
        </span>
      )}
      <WindowControls platform={platform} windowApi={windowApi} />
    </div>
  );
}
