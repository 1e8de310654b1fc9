// The text a store shows for a failed operation: a plain error's message, else the store's own
// fallback. Service failures carry GraphQL errors instead of a message, so they get the fallback.

export function failureText(reason: unknown, fallback: string): string {
  if (reason instanceof Error && reason.message !== "") return reason.message;
  if (typeof reason === "string" && reason !== "") return reason;
  return fallback;
}
