import { useState } from "react";

import { Icon } from "./icons";
import { joinClassNames } from "./joinClassNames";
import { TextInput, type TextInputProps } from "./TextInput";
import "./input.css";

export interface PasswordInputProps extends Omit<TextInputProps, "type"> {
  revealLabel: string;
  hideLabel: string;
}

// Starts hidden; the reveal state lives only while the input is shown.
export function PasswordInput({ revealLabel, hideLabel, className, ...inputProps }: PasswordInputProps) {
  const [revealed, setRevealed] = useState(false);
  return (
    <div className={joinClassNames("ui-password", className)}>
      <TextInput {...inputProps} type={revealed ? "text" : "password"} />
      <button
        type="button"
        className="ui-password-toggle"
        aria-label={revealed ? hideLabel : revealLabel}
        onClick={() => setRevealed((was) => !was)}
      >
        <Icon name={revealed ? "eyeOff" : "eye"} />
      </button>
    </div>
  );
}
