import type { ReactNode } from "react";

import { joinClassNames } from "./joinClassNames";
import "./badge.css";

export type Tone = "neutral" | "brand" | "live" | "warn" | "danger" | "success" | "info";

export interface BadgeProps {
  tone?: Tone;
  uppercase?: boolean;
  className?: string;
  children?: ReactNode;
}

export function Badge({ tone = "neutral", uppercase = false, className, children }: BadgeProps) {
  return (
    <span className={joinClassNames("ui-badge", `ui-tone--${tone}`, uppercase && "ui-badge--uppercase", className)}>
      {children}
    </span>
  );
}
