// Sign-in steps (an e-mail code request, a code, a password) bounded by the cloud call limit and
// ended there: the user-pool requests a step sent are aborted, so a late answer can neither
// replace a newer step's sign-in session nor store tokens after the host moved on.

import { networkFailure, withinCloudCallLimit } from "./cloudCallLimit";

export type StepTarget = "AWSCognitoIdentityProviderService.InitiateAuth" | "AWSCognitoIdentityProviderService.RespondToAuthChallenge";

export const INITIATE_AUTH: StepTarget = "AWSCognitoIdentityProviderService.InitiateAuth";
export const RESPOND_TO_AUTH_CHALLENGE: StepTarget = "AWSCognitoIdentityProviderService.RespondToAuthChallenge";

export const SIGN_IN_STEP_ENDED = "the sign-in step was ended";

interface OpenStep {
  // The one request kind the step sends (the sign-in client may send it more than once).
  target: StepTarget;
  requests: Set<AbortController>;
  // The step's own work, settled or not.
  work: Promise<unknown>;
  // Set by `endSignInSteps`; the step stays listed until its work has settled.
  ended: boolean;
  end: () => void;
}

// In order of opening.
const openSteps: OpenStep[] = [];
let installed = false;

function stepTarget(init: RequestInit | undefined): string | null {
  try {
    return new Headers(init?.headers).get("x-amz-target");
  } catch {
    return null;
  }
}

function abortRequests(step: OpenStep): void {
  for (const request of step.requests) request.abort();
}

function endedFailure(): Error {
  const failure = new Error(SIGN_IN_STEP_ENDED);
  failure.name = "AbortError";
  return failure;
}

// A request belongs to the newest open step that sends its kind, so one step's limit never ends
// another step's request. A request of a kind that only ended steps send is refused at once.
function trackStepRequests(): void {
  if (installed || typeof globalThis.fetch !== "function") return;
  installed = true;
  const send = globalThis.fetch.bind(globalThis);
  globalThis.fetch = (input, init) => {
    if (openSteps.length === 0) return send(input, init);
    const target = stepTarget(init);
    const senders = openSteps.filter((step) => step.target === target);
    if (senders.length === 0) return send(input, init);
    const owner = senders.reverse().find((step) => !step.ended);
    if (!owner) return Promise.reject(endedFailure());
    const abort = new AbortController();
    owner.requests.add(abort);
    const own = init?.signal;
    if (own?.aborted) abort.abort(own.reason);
    else own?.addEventListener("abort", () => abort.abort(own.reason), { once: true });
    return send(input, { ...init, signal: abort.signal });
  };
}

function unlist(step: OpenStep): void {
  const index = openSteps.indexOf(step);
  if (index >= 0) openSteps.splice(index, 1);
}

// Settles as `start()` does, or fails as a network failure at the limit with every request the
// step sent aborted, those already answered included (their answer may still be being read), or
// fails with SIGN_IN_STEP_ENDED at once when `endSignInSteps` ends it.
export async function signInStep<T>(operation: string, target: StepTarget, start: () => Promise<T>): Promise<T> {
  trackStepRequests();
  let end!: () => void;
  const ended = new Promise<never>((_, fail) => (end = () => fail(endedFailure())));
  const step: OpenStep = { target, requests: new Set(), work: Promise.resolve(), ended: false, end };
  openSteps.push(step);
  try {
    const work = start();
    step.work = work;
    const bounded = withinCloudCallLimit(work, operation, () => {
      abortRequests(step);
      return networkFailure();
    });
    return await Promise.race([bounded, ended]);
  } finally {
    if (!step.ended) unlist(step);
    else
      void withinCloudCallLimit(step.work, operation).then(
        () => unlist(step),
        () => unlist(step),
      );
  }
}

// Ends every open step: its requests are aborted, one it sends later is refused, and it fails
// with SIGN_IN_STEP_ENDED. Resolves once the steps' own work has settled (at most the cloud call
// limit), so nothing the sign-in client does for them comes after.
export async function endSignInSteps(): Promise<void> {
  const ending = openSteps.filter((step) => !step.ended);
  for (const step of ending) {
    step.ended = true;
    abortRequests(step);
    step.end();
  }
  await Promise.allSettled(ending.map((step) => withinCloudCallLimit(step.work, "endSignInSteps")));
}
