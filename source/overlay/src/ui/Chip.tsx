import type { ReactNode } from "react";

import type { Tone } from "./Badge";
import { joinClassNames } from "./joinClassNames";
import "./badge.css";

export interface ChipProps {
  tone?: Tone;
  // With an action the chip is a toggle button; without one a static pill.
  onClick?: () => void;
  pressed?: boolean;
  className?: string;
  children?: ReactNode;
}

export function Chip({ tone = "neutral", onClick, pressed = false, className, children }: ChipProps) {
  if (!onClick) {
    return <span className={joinClassNames("ui-chip", "ui-chip--static", `ui-tone--${tone}`, className)}>{children}</span>;
  }
  return (
    <button
      type="button"
      className={joinClassNames("ui-chip", `ui-tone--${tone}`, className)}
      aria-pressed={pressed}
      onClick={onClick}
    >
      {children}
    </button>
  );
}
