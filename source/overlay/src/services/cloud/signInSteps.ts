// Sign-in steps (an e-mail code request, a code, a password) bounded by the cloud call limit and
// ended there: the user-pool requests a step sent are aborted, so a late answer can neither
// replace a newer step's sign-in session nor store tokens after the host moved on.

import { networkFailure, withinCloudCallLimit } from "./cloudCallLimit";

const STEP_TARGETS = new Set([
  "AWSCognitoIdentityProviderService.InitiateAuth",
  "AWSCognitoIdentityProviderService.RespondToAuthChallenge",
]);

// The requests of each step under way; a request belongs to every step open when it was sent.
const openSteps = new Set<Set<AbortController>>();
let installed = false;

function stepTarget(init: RequestInit | undefined): boolean {
  try {
    return STEP_TARGETS.has(new Headers(init?.headers).get("x-amz-target") ?? "");
  } catch {
    return false;
  }
}

// The sign-in client sends through the page's fetch, read at every request.
function trackStepRequests(): void {
  if (installed || typeof globalThis.fetch !== "function") return;
  installed = true;
  const send = globalThis.fetch.bind(globalThis);
  globalThis.fetch = (input, init) => {
    if (openSteps.size === 0 || !stepTarget(init)) return send(input, init);
    const abort = new AbortController();
    for (const step of openSteps) step.add(abort);
    const own = init?.signal;
    if (own?.aborted) abort.abort(own.reason);
    else own?.addEventListener("abort", () => abort.abort(own.reason), { once: true });
    return send(input, { ...init, signal: abort.signal });
  };
}

// Settles as `start()` does, or fails as a network failure at the limit with every request the
// step sent aborted, those already answered included (their answer may still be being read).
export async function signInStep<T>(operation: string, start: () => Promise<T>): Promise<T> {
  trackStepRequests();
  const requests = new Set<AbortController>();
  openSteps.add(requests);
  try {
    return await withinCloudCallLimit(start(), operation, () => {
      for (const request of requests) request.abort();
      return networkFailure();
    });
  } finally {
    openSteps.delete(requests);
  }
}
