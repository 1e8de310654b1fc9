import type { ComponentPropsWithRef } from "react";

import { useControlWiring } from "./fieldWiring";
import { joinClassNames } from "./joinClassNames";
import "./input.css";

export type ControlSize = "sm" | "md";

export interface TextInputProps extends ComponentPropsWithRef<"input"> {
  controlSize?: ControlSize;
  // Marks the control invalid; defaults to its field's flag.
  invalid?: boolean;
}

export function TextInput({
  controlSize = "md",
  invalid,
  id,
  "aria-describedby": describedBy,
  type = "text",
  className,
  ...rest
}: TextInputProps) {
  const wiring = useControlWiring({ id, "aria-describedby": describedBy, invalid });
  return (
    <input
      // A clock reads hours before minutes in every language; its fields keep that order in
      // right-to-left pages too.
      dir={type === "time" ? "ltr" : undefined}
      {...rest}
      type={type}
      id={wiring.id}
      aria-describedby={wiring.describedBy}
      aria-invalid={wiring.invalid || undefined}
      className={joinClassNames("ui-input", `ui-input--${controlSize}`, className)}
    />
  );
}
