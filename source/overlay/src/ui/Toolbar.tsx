import type { ReactNode } from "react";

import { joinClassNames } from "./joinClassNames";
import "./layout.css";

export interface ToolbarProps {
  label: string;
  wrap?: boolean;
  className?: string;
  children?: ReactNode;
}

export function Toolbar({ label, wrap = true, className, children }: ToolbarProps) {
  return (
    <div role="toolbar" aria-label={label} className={joinClassNames("ui-toolbar", wrap && "ui-toolbar--wrap", className)}>
      {children}
    </div>
  );
}
