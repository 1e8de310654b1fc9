import type { ReactNode } from "react";

import { captionIdFor } from "./fieldWiring";
import { FieldCaption } from "./Field";
import { useGeneratedId } from "./generatedId";
import { InfoPopover } from "./InfoPopover";
import { joinClassNames } from "./joinClassNames";
import "./switch.css";

export interface SwitchProps {
  label: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  caption?: ReactNode;
  // "error" shows the caption as an error message.
  captionTone?: "error";
  info?: ReactNode;
  disabled?: boolean;
  className?: string;
  // The input's id; generated when not given.
  id?: string;
}

// A checkbox drawn as a track and thumb; the whole label is the hit area.
export function Switch({ label, checked, onChange, caption, captionTone, info, disabled = false, className, id: givenId }: SwitchProps) {
  const generatedId = useGeneratedId("switch");
  const id = givenId ?? generatedId;
  const hasCaption = caption !== undefined && caption !== null && caption !== "";
  const captionId = captionIdFor(id);
  return (
    <div className={joinClassNames("ui-switch-field", disabled && "ui-switch-field--disabled", className)}>
      <div className="ui-switch-row">
        <label className="ui-switch" htmlFor={id}>
          <input
            id={id}
            type="checkbox"
            className="ui-switch-input"
            checked={checked}
            disabled={disabled}
            aria-describedby={hasCaption ? captionId : undefined}
            onChange={(event) => onChange(event.currentTarget.checked)}
          />
          <span className="ui-switch-track" aria-hidden="true">
            <span className="ui-switch-thumb" />
          </span>
          <span className="ui-switch-label">{label}</span>
        </label>
        {info !== undefined && info !== null && <InfoPopover label={label} body={info} />}
      </div>
      {hasCaption && (
        <FieldCaption id={captionId} className={captionTone === "error" ? "field-caption--error" : undefined}>
          {caption}
        </FieldCaption>
      )}
    </div>
  );
}
