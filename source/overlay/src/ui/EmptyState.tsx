import type { ReactNode } from "react";

import { Icon, type IconName } from "./icons";
import { joinClassNames } from "./joinClassNames";
import "./empty-state.css";

export interface EmptyStateProps {
  title: ReactNode;
  body?: ReactNode;
  icon?: IconName;
  action?: ReactNode;
  className?: string;
}

export function EmptyState({ title, body, icon, action, className }: EmptyStateProps) {
  return (
    <div className={joinClassNames("empty-state", className)}>
      {icon && (
        <span className="empty-state-icon">
          <Icon name={icon} />
        </span>
      )}
      <h3 className="empty-state-title">{title}</h3>
      {body && <p className="empty-state-body">{body}</p>}
      {action && <div className="empty-state-action">{action}</div>}
    </div>
  );
}
