import type { ReactNode } from "react";

import { joinClassNames } from "./joinClassNames";
import "./badge.css";

export type StatusState = "idle" | "live" | "warn" | "danger" | "success";

export interface StatusIndicatorProps {
  state: StatusState;
  label: ReactNode;
  className?: string;
}

export function StatusIndicator({ state, label, className }: StatusIndicatorProps) {
  return (
    <span className={joinClassNames("ui-status", `ui-status--${state}`, className)}>
      <span className="ui-status-dot" data-testid="status-dot" aria-hidden="true" />
      <span className="ui-status-label">{label}</span>
    </span>
  );
}
