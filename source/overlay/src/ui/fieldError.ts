// An error that a form shows at one of its fields. A `Field` given a new record moves the focus to
// its control, so every failed submit brings the user back to the field, the same error included.
export interface FieldError<F extends string = string> {
  readonly field: F;
  readonly text: string;
}

export function fieldError<F extends string>(field: F, text: string): FieldError<F> {
  return { field, text };
}

// The form's error when it belongs to `field`.
export function errorAt<F extends string>(error: FieldError<F> | null | undefined, field: F): FieldError<F> | undefined {
  return error && error.field === field ? error : undefined;
}

export function errorIdFor(controlId: string): string {
  return `${controlId}-error`;
}
