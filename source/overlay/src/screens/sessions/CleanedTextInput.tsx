import { useState } from "react";

import { TextInput, type TextInputProps } from "../../ui";

export interface CleanedTextInputProps extends Omit<TextInputProps, "value" | "onChange"> {
  // The stored value, as the draft holds it.
  stored: string;
  // The stored form of a typed text.
  clean: (typed: string) => string;
  onTyped: (typed: string) => void;
}

// Shows the text as typed while it still stands for the stored value, so a trailing blank or
// comma stays on screen; a stored value changed elsewhere (an upload) shows as stored.
export function CleanedTextInput({ stored, clean, onTyped, ...rest }: CleanedTextInputProps) {
  const [typed, setTyped] = useState(stored);
  const shown = clean(typed) === stored ? typed : stored;
  return (
    <TextInput
      {...rest}
      value={shown}
      onChange={(event) => {
        setTyped(event.currentTarget.value);
        onTyped(event.currentTarget.value);
      }}
    />
  );
}

export const trimmed = (text: string) => text.trim();

export function splitTerms(text: string): string[] {
  return text
    .split(",")
    .map((term) => term.trim())
    .filter((term) => term !== "");
}

export const joinTerms = (terms: readonly string[] | null | undefined) => (terms ?? []).join(", ");
export const cleanTerms = (text: string) => joinTerms(splitTerms(text));
