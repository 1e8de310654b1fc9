import { useEffect, useMemo, type ReactNode } from "react";

import { errorIdFor, type FieldError } from "./fieldError";
import { captionIdFor, FieldWiringContext, type FieldWiring } from "./fieldWiring";
import { useGeneratedId } from "./generatedId";
import { InfoPopover } from "./InfoPopover";
import { joinClassNames } from "./joinClassNames";
import "./field.css";

export interface FieldCaptionProps {
  id?: string;
  children: ReactNode;
  className?: string;
}

export function FieldCaption({ id, children, className }: FieldCaptionProps) {
  return (
    <p id={id} className={joinClassNames("field-caption", className)}>
      {children}
    </p>
  );
}

export interface FieldProps {
  label: string;
  caption?: ReactNode;
  // A note about the label, behind an info button beside it.
  info?: ReactNode;
  // The control's id; generated when not given.
  id?: string;
  invalid?: boolean;
  // Shown under the control, which it marks invalid; a new record moves the focus to the control.
  error?: Pick<FieldError, "text"> | null;
  className?: string;
  // The control, which takes its id, description and invalid flag from the field.
  children: ReactNode;
}

export function Field({ label, caption, info, id, invalid = false, error, className, children }: FieldProps) {
  const generatedId = useGeneratedId("field");
  const controlId = id ?? generatedId;
  const hasCaption = caption !== undefined && caption !== null && caption !== "";
  const captionId = captionIdFor(controlId);
  const errorId = errorIdFor(controlId);
  const hasError = Boolean(error && error.text !== "");
  const wiring = useMemo<FieldWiring>(
    () => ({
      id: controlId,
      descriptionIds: [...(hasError ? [errorId] : []), ...(hasCaption ? [captionId] : [])],
      invalid: invalid || hasError,
    }),
    [controlId, captionId, errorId, hasCaption, hasError, invalid],
  );
  useEffect(() => {
    if (error && error.text !== "") document.getElementById(controlId)?.focus();
  }, [error, controlId]);
  return (
    <div className={joinClassNames("ui-field", className)}>
      <div className="ui-field-label-row">
        <label className="ui-field-label" htmlFor={controlId}>
          {label}
        </label>
        {info !== undefined && info !== null && <InfoPopover label={label} body={info} />}
      </div>
      <FieldWiringContext.Provider value={wiring}>{children}</FieldWiringContext.Provider>
      {hasError && (
        <FieldCaption id={errorId} className="field-caption--error ui-field-error">
          {error?.text}
        </FieldCaption>
      )}
      {hasCaption && <FieldCaption id={captionId}>{caption}</FieldCaption>}
    </div>
  );
}
