import { useEffect, useRef, type KeyboardEvent, type ReactNode } from "react";

import { Button } from "./Button";
import { useGeneratedId } from "./generatedId";
import { joinClassNames } from "./joinClassNames";
import { ModalLayer } from "./ModalLayer";
import "./modal.css";

export interface DialogProps {
  title: ReactNode;
  subtitle?: ReactNode;
  // Called by Escape and by the close button.
  onClose: () => void;
  // Shows a close button in the header when given.
  closeLabel?: string;
  headerActions?: ReactNode;
  actions?: ReactNode;
  size?: "sm" | "md" | "lg";
  // Takes the focus when the dialog is first shown and whenever it changes; the box itself when null.
  initialFocus?: HTMLElement | null;
  // Receives the key presses inside the box.
  onKeyDown?: (event: KeyboardEvent<HTMLDivElement>) => void;
  className?: string;
  children?: ReactNode;
}

export function Dialog({
  title,
  subtitle,
  onClose,
  closeLabel,
  headerActions,
  actions,
  size = "sm",
  initialFocus = null,
  onKeyDown,
  className,
  children,
}: DialogProps) {
  const titleId = useGeneratedId("dialog-title");
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    (initialFocus ?? box.current)?.focus({ preventScroll: true });
  }, [initialFocus]);
  const hasContent = children !== undefined && children !== null && children !== false;
  return (
    <ModalLayer onClose={onClose}>
      <div
        ref={box}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        className={joinClassNames("ui-dialog", `ui-dialog--${size}`, className)}
        onKeyDown={onKeyDown}
      >
        <header className="ui-dialog-header">
          <div className="ui-dialog-heading">
            <h2 id={titleId} className="ui-dialog-title">
              {title}
            </h2>
            {subtitle && <p className="ui-dialog-subtitle">{subtitle}</p>}
          </div>
          {(headerActions || closeLabel) && (
            <div className="ui-dialog-header-actions">
              {headerActions}
              {closeLabel && (
                <Button variant="ghost" size="sm" onClick={onClose}>
                  {closeLabel}
                </Button>
              )}
            </div>
          )}
        </header>
        {hasContent && <div className="ui-dialog-body">{children}</div>}
        {actions && <div className="ui-dialog-actions">{actions}</div>}
      </div>
    </ModalLayer>
  );
}
