import { useState } from "react";

let lastId = 0;

// A page-unique id such as "field-3"; it stays the same for the life of the component.
export function useGeneratedId(prefix: string): string {
  const [id] = useState(() => `${prefix}-${++lastId}`);
  return id;
}
