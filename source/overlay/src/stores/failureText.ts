// The text a store shows for a failed operation: the network failure text for a call that got no
// answer in time, a plain error's message, else the store's own fallback. Service failures carry
// GraphQL errors instead of a message, so they get the fallback.

import { hitCloudCallLimit, NETWORK_FAILURE_TEXT } from "../services/cloud/cloudCallLimit";

export function failureText(reason: unknown, fallback: string): string {
  if (hitCloudCallLimit(reason)) return NETWORK_FAILURE_TEXT;
  if (reason instanceof Error && reason.message !== "") return reason.message;
  if (typeof reason === "string" && reason !== "") return reason;
  return fallback;
}
