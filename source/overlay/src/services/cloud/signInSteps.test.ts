// @vitest-environment node
// Which sign-in step a user-pool request belongs to, what a step's limit ends and what ending
// every step does, over a page fetch that holds each request until the test answers it.

import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";

import { deferred } from "../../test-helpers/deferred";
import { setCloudCallLimit } from "./cloudCallLimit";
import { endSignInSteps, INITIATE_AUTH, RESPOND_TO_AUTH_CHALLENGE, signInStep, SIGN_IN_STEP_ENDED, type StepTarget } from "./signInSteps";

interface Sent {
  target: StepTarget;
  signal: AbortSignal;
  answer: (body: string) => void;
}

const sent: Sent[] = [];

beforeAll(() => {
  globalThis.fetch = (_input, init) =>
    new Promise<Response>((resolve, reject) => {
      const signal = init!.signal!;
      signal.addEventListener("abort", () => reject(Object.assign(new Error("aborted"), { name: "AbortError" })), { once: true });
      const target = new Headers(init?.headers).get("x-amz-target") as StepTarget;
      sent.push({ target, signal, answer: (body) => resolve(new Response(body)) });
    });
});

afterEach(() => {
  vi.useRealTimers();
  setCloudCallLimit();
  sent.length = 0;
});

// A step as the sign-in client makes it: one request of its kind, then its answer read.
const step = (target: StepTarget) =>
  signInStep(target, target, async () => {
    const response = await fetch("https://pool.invalid/", { method: "POST", headers: { "x-amz-target": target } });
    return response.text();
  });

const settled = <T>(promise: Promise<T>) => promise.then((value) => ({ value }), (reason: unknown) => ({ reason }));

describe("sign-in steps", () => {
  it("a step's limit ends its own request only: a resend sent while Verify hangs gets its answer", async () => {
    vi.useFakeTimers();
    setCloudCallLimit(1000);
    const verify = settled(step(RESPOND_TO_AUTH_CHALLENGE));
    await vi.advanceTimersByTimeAsync(500);
    const resend = settled(step(INITIATE_AUTH));
    await vi.advanceTimersByTimeAsync(0);
    expect(sent.map((request) => request.target)).toEqual([RESPOND_TO_AUTH_CHALLENGE, INITIATE_AUTH]);

    await vi.advanceTimersByTimeAsync(500);
    expect(await verify).toMatchObject({ reason: { name: "NetworkError" } });
    expect(sent.map((request) => request.signal.aborted)).toEqual([true, false]);
    sent[1].answer("new code sent");
    expect(await resend).toEqual({ value: "new code sent" });
  });

  it("ending every step aborts their requests, fails them at once, and refuses what they send after it", async () => {
    const late = deferred<void>();
    const verify = settled(step(RESPOND_TO_AUTH_CHALLENGE));
    const twoRequests = settled(
      signInStep("signIn", INITIATE_AUTH, async () => {
        await fetch("https://pool.invalid/", { method: "POST", headers: { "x-amz-target": INITIATE_AUTH } }).catch(() => null);
        await late.promise;
        return fetch("https://pool.invalid/", { method: "POST", headers: { "x-amz-target": INITIATE_AUTH } });
      }),
    );
    await vi.waitFor(() => expect(sent).toHaveLength(2));

    let ended = false;
    const ending = endSignInSteps().then(() => (ended = true));
    expect(await verify).toMatchObject({ reason: { message: SIGN_IN_STEP_ENDED } });
    expect(await twoRequests).toMatchObject({ reason: { message: SIGN_IN_STEP_ENDED } });
    expect(sent.map((request) => request.signal.aborted)).toEqual([true, true]);
    // The ended step's own work goes on until the sign-in client is done with it.
    await new Promise((done) => setTimeout(done, 0));
    expect(ended).toBe(false);
    late.resolve();
    await ending;
    expect(sent).toHaveLength(2);

    // A step opened afterwards is answered as usual.
    const next = settled(step(INITIATE_AUTH));
    await vi.waitFor(() => expect(sent).toHaveLength(3));
    sent[2].answer("code sent");
    expect(await next).toEqual({ value: "code sent" });
  });
});
