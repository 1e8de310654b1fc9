import type { ReactNode } from "react";

import { Button } from "./Button";
import { joinClassNames } from "./joinClassNames";
import "./copyable.css";

export interface CopyableValueProps {
  label?: ReactNode;
  value: string;
  copyLabel: string;
  copyAriaLabel?: string;
  onCopy: (value: string) => void;
  className?: string;
}

// The value, an address or an id, reads left to right in every language.
export function CopyableValue({ label, value, copyLabel, copyAriaLabel, onCopy, className }: CopyableValueProps) {
  return (
    <div className={joinClassNames("ui-copyable", className)}>
      {label && <h4 className="ui-copyable-label">{label}</h4>}
      <div className="ui-copyable-row">
        <code className="ui-copyable-value" dir="ltr">
          {value}
        </code>
        <Button variant="ghost" size="sm" aria-label={copyAriaLabel} onClick={() => onCopy(value)}>
          {copyLabel}
        </Button>
      </div>
    </div>
  );
}
