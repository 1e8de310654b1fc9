import { joinClassNames } from "./joinClassNames";
import "./spinner.css";

export interface SpinnerProps {
  // Makes the spinner a status element with this label; without it it is hidden from assistive technology.
  label?: string;
  size?: "sm" | "md";
  className?: string;
}

export function Spinner({ label, size = "sm", className }: SpinnerProps) {
  const labelled = label !== undefined && label !== "";
  return (
    <span
      className={joinClassNames("ui-spinner", `ui-spinner--${size}`, className)}
      data-testid="spinner"
      {...(labelled ? { role: "status", "aria-label": label } : { "aria-hidden": true })}
    />
  );
}
