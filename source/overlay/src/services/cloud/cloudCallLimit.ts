// The one time limit of every cloud call: each sign-in step, token refresh and GraphQL operation
// fails as a network failure when the service has not answered within the service's own execution
// limit. Tests shorten it.

import { appLogger } from "../appLogger";

export const CLOUD_CALL_LIMIT_MS = 30_000;
// The sign-in client's own text for a request that got no answer.
export const NETWORK_FAILURE_TEXT = "A network error has occurred.";

let limitMs = CLOUD_CALL_LIMIT_MS;

// Without an argument the limit is the service's again.
export function setCloudCallLimit(ms: number = CLOUD_CALL_LIMIT_MS): void {
  limitMs = ms;
}

// A failure the sign-in client's callers take for an unreachable user pool.
export function networkFailure(): Error {
  const failure = new Error(NETWORK_FAILURE_TEXT);
  failure.name = "NetworkError";
  return failure;
}

const limitFailures = new WeakSet<object>();

// True for the failure of a call that got no answer within the limit.
export function hitCloudCallLimit(reason: unknown): boolean {
  return typeof reason === "object" && reason !== null && limitFailures.has(reason);
}

// Marks `failure` as one of a call that got no answer within the limit (a call that failed
// because one it waited on did) and answers it.
export function asCloudCallLimitFailure<T extends object>(failure: T): T {
  limitFailures.add(failure);
  return failure;
}

// Settles as `call` does, or fails with `timedOut()` once the limit has passed; the call itself
// may still finish later and is ignored then.
export function withinCloudCallLimit<T>(call: Promise<T>, operation: string, timedOut: () => unknown = networkFailure): Promise<T> {
  const limit = limitMs;
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => {
      appLogger.warn("cloudCall: no answer within the time limit", { operation, limitMs: limit });
      // Fails as the call's own client would, with the failure value that client gives.
      const failure = timedOut();
      if (typeof failure === "object" && failure !== null) limitFailures.add(failure);
      // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors
      reject(failure);
    }, limit);
    call.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (reason: unknown) => {
        clearTimeout(timer);
        // The call's own failure, passed on unchanged.
        // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors
        reject(reason);
      },
    );
  });
}
