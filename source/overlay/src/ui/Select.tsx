import type { ComponentPropsWithRef } from "react";

import { useControlWiring } from "./fieldWiring";
import { Icon } from "./icons";
import { joinClassNames } from "./joinClassNames";
import type { ControlSize } from "./TextInput";
import "./input.css";

export interface SelectOption {
  value: string;
  label: string;
  disabled?: boolean;
}

export interface SelectProps extends Omit<ComponentPropsWithRef<"select">, "children"> {
  options: readonly SelectOption[];
  controlSize?: ControlSize;
  // Marks the control invalid; defaults to its field's flag.
  invalid?: boolean;
}

// The extra class name goes on the shell; every other attribute on the select itself.
export function Select({
  options,
  controlSize = "md",
  invalid,
  id,
  "aria-describedby": describedBy,
  className,
  ...rest
}: SelectProps) {
  const wiring = useControlWiring({ id, "aria-describedby": describedBy, invalid });
  return (
    <div className={joinClassNames("ui-select-shell", `ui-select-shell--${controlSize}`, className)}>
      <select
        {...rest}
        id={wiring.id}
        aria-describedby={wiring.describedBy}
        aria-invalid={wiring.invalid || undefined}
        className="ui-select"
      >
        {options.map((option) => (
          <option key={option.value} value={option.value} disabled={option.disabled}>
            {option.label}
          </option>
        ))}
      </select>
      <Icon name="chevronDown" className="ui-select-chevron" />
    </div>
  );
}
