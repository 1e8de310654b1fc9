import { createContext, useContext } from "react";

// What a `Field` shares with its control.
export interface FieldWiring {
  id: string;
  descriptionIds: string[];
  invalid: boolean;
}

export const FieldWiringContext = createContext<FieldWiring | null>(null);

export interface OwnWiring {
  id?: string;
  "aria-describedby"?: string;
  invalid?: boolean;
}

export interface ControlWiring {
  id: string | undefined;
  describedBy: string | undefined;
  invalid: boolean;
}

// A control's own id, described-by list and invalid flag win over its field's.
export function resolveControlWiring(own: OwnWiring, field: FieldWiring | null): ControlWiring {
  const fieldDescription = field && field.descriptionIds.length > 0 ? field.descriptionIds.join(" ") : undefined;
  return {
    id: own.id ?? field?.id,
    describedBy: own["aria-describedby"] ?? fieldDescription,
    invalid: own.invalid ?? field?.invalid ?? false,
  };
}

export function useControlWiring(own: OwnWiring): ControlWiring {
  return resolveControlWiring(own, useContext(FieldWiringContext));
}

export function captionIdFor(controlId: string): string {
  return `${controlId}-caption`;
}
