import type { ReactNode } from "react";

import { useGeneratedId } from "./generatedId";
import { joinClassNames } from "./joinClassNames";
import "./panel.css";

export interface PanelProps {
  // With a title the panel gets a header row that labels it.
  title?: ReactNode;
  subtitle?: ReactNode;
  actions?: ReactNode;
  tone?: "default" | "live" | "quiet";
  className?: string;
  children?: ReactNode;
}

export function Panel({ title, subtitle, actions, tone = "default", className, children }: PanelProps) {
  const titleId = useGeneratedId("panel-title");
  const hasTitle = title !== undefined && title !== null && title !== "";
  return (
    <section
      className={joinClassNames("ui-panel", `ui-panel--${tone}`, className)}
      aria-labelledby={hasTitle ? titleId : undefined}
    >
      {hasTitle && (
        <header className="ui-panel-header">
          <div className="ui-panel-heading">
            <h2 id={titleId} className="ui-panel-title">
              {title}
            </h2>
            {subtitle && <p className="ui-panel-subtitle">{subtitle}</p>}
          </div>
          {actions && <div className="ui-panel-actions">{actions}</div>}
        </header>
      )}
      <div className="ui-panel-body">{children}</div>
    </section>
  );
}
