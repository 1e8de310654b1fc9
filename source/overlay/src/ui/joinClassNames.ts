export type ClassNamePart = string | false | null | undefined;

// Joins the parts that are neither empty nor false with single blanks.
export function joinClassNames(...parts: ClassNamePart[]): string {
  return parts.filter((part): part is string => typeof part === "string" && part !== "").join(" ");
}
