import { useMemo, type ReactNode } from "react";

import { joinClassNames } from "../../ui";
import { detectPlatform, type Platform } from "./detectPlatform";
import { dragRegionPressHandler } from "./dragRegion";
import { resolveWindowApi, type WindowApi } from "./windowApi";
import { WindowControls } from "./WindowControls";

export const PRODUCT_SHORT_NAME = "Merovia";

export interface TitleBarProps {
  environment?: string;
  platform?: Platform;
  center?: ReactNode;
  endSlot?: ReactNode;
  windowApi?: WindowApi;
}

export function TitleBar({ environment = "prod", platform = detectPlatform(), center, endSlot, windowApi }: TitleBarProps) {
  const onMouseDown = useMemo(() => dragRegionPressHandler(() => resolveWindowApi(windowApi)), [windowApi]);
  return (
    <div
      className={joinClassNames("titlebar", platform === "macos" ? "titlebar--macos" : "titlebar--windows")}
      data-drag-region=""
      onMouseDown={onMouseDown}
    >
      <div className="titlebar-brand" data-drag-region="">
        <span className="titlebar-mark" aria-hidden="true">
          ✦
        </span>
        <span className="titlebar-title">{`${PRODUCT_SHORT_NAME} Overlay`}</span>
      </div>
      <div className="titlebar-center" data-drag-region="">
        {center}
      </div>
      <div className="titlebar-chrome">
        {environment !== "prod" && <span className="titlebar-env">{environment}</span>}
        <div className="titlebar-end-slot" data-no-drag="">
          {endSlot}
        </div>
        <WindowControls platform={platform} windowApi={windowApi} />
      </div>
    </div>
  );
}
