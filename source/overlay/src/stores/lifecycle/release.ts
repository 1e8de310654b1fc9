// The release of a hosted session: how its failures read. A failure on the way to the service
// reads as one, whichever client it came from; a release confirmed while quit protection could
// not follow says so.

import { AudioStreamError } from "../../audio/audioPipeline";
import { hitCloudCallLimit, networkFailure, NETWORK_FAILURE_TEXT } from "../../services/cloud/cloudCallLimit";
import { errorMessage } from "../../services/errors";

export type ReleaseOperation = "Exit" | "End";

const CAUSE_DEPTH = 4;

// A failure on the way to the service (no answer, an unreachable endpoint, a lost audio
// connection), not a refusal: a later attempt may succeed. Follows `cause` a few links deep.
export function isTransportFailure(reason: unknown, depth = 0): boolean {
  if (typeof reason !== "object" || reason === null) return false;
  if (reason instanceof AudioStreamError) return reason.transient;
  if (hitCloudCallLimit(reason)) return true;
  const { name, errors, cause } = reason as { name?: unknown; errors?: unknown; cause?: unknown };
  if (name === "NetworkError") return true;
  if (Array.isArray(errors) && errors.some((error) => (error as { errorType?: unknown } | null)?.errorType === "NetworkError")) return true;
  return depth < CAUSE_DEPTH && isTransportFailure(cause, depth + 1);
}

export const messageOr = (reason: unknown, fallback: string) => errorMessage(reason) || fallback;

// The network failure of an exit or end call that failed on the network (the store answers
// false or null and keeps the text and the failure), else undefined.
export function releaseTimeout(hostStore: { readonly error?: string; readonly releaseFailure?: unknown }): Error | undefined {
  const { error, releaseFailure } = hostStore;
  return error === NETWORK_FAILURE_TEXT || isTransportFailure(releaseFailure) ? networkFailure() : undefined;
}

export function unconfirmedDetail(op: ReleaseOperation, failure?: unknown): string {
  const message = failure === undefined ? "" : isTransportFailure(failure) ? NETWORK_FAILURE_TEXT : errorMessage(failure);
  return `${op} unconfirmed; HOST ownership remains protected${message ? `: ${message}` : ""}`;
}

export function protectionErrorDetail(op: ReleaseOperation | "Remote termination", reason: unknown): string {
  return `${op} completed, but local quit protection could not be released: ${messageOr(reason, "Unknown error")}`;
}
