// The release of a hosted session: how its failures read. A failure on the way to the service
// reads as one, whichever client it came from; a release confirmed while quit protection could
// not follow says so.

import { AudioStreamError } from "../../audio/audioPipeline";
import { networkFailure, NETWORK_FAILURE_TEXT } from "../../services/cloud/cloudCallLimit";
import { wentUnanswered } from "../../services/cloud/graphql/client";
import { errorMessage } from "../../services/errors";

export type ReleaseOperation = "Exit" | "End";

// A failure on the way to the service (no answer, an unreachable endpoint, a lost audio
// connection), not a refusal: a later attempt may succeed. Follows `cause` a few links deep.
export function isTransportFailure(reason: unknown): boolean {
  return wentUnanswered(reason, (link) => (link instanceof AudioStreamError ? link.transient : undefined));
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
