import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { hitCloudCallLimit, setCloudCallLimit } from "./cloudCallLimit";
import { isNetworkFailure } from "./signInGateway";
import { limitedTokenRefresher, type TokenStorePort } from "./tokenRefresh";

type Refresher = ReturnType<typeof limitedTokenRefresher>;
type Input = Parameters<Refresher>[0];
type Tokens = Awaited<ReturnType<Refresher>>;

const LIMIT_MS = 1000;
const input = (refreshToken = "r1") => ({ tokens: { refreshToken, signInDetails: { loginId: "host" } }, username: "host" }) as unknown as Input;
const answer = (name: string) => ({ accessToken: { payload: { name } }, refreshToken: `${name}-next` }) as unknown as Tokens;

// Refreshes that stay pending until the test answers them.
function pendingRefreshes() {
  const calls: { resolve: (tokens: Tokens) => void; reject: (reason: unknown) => void }[] = [];
  const refresh = vi.fn(() => new Promise<Tokens>((resolve, reject) => calls.push({ resolve, reject })));
  return { refresh, calls };
}

function storeHolding(refreshToken: string | null) {
  const stored: Tokens[] = [];
  const store: TokenStorePort = {
    loadTokens: async () => (refreshToken === null ? null : { refreshToken }),
    storeTokens: async (tokens) => void stored.push(tokens),
  };
  return { store, stored };
}

beforeEach(() => {
  vi.useFakeTimers();
  setCloudCallLimit(LIMIT_MS);
});

afterEach(() => {
  vi.useRealTimers();
  setCloudCallLimit();
});

describe("the bounded token refresh", () => {
  it("shares one pending refresh between callers, and sends a new one once it is answered", async () => {
    const { refresh, calls } = pendingRefreshes();
    const refresher = limitedTokenRefresher(refresh, storeHolding("r1").store);
    const first = refresher(input());
    const second = refresher(input());
    expect(refresh).toHaveBeenCalledTimes(1);
    calls[0].resolve(answer("a"));
    await expect(Promise.all([first, second])).resolves.toEqual([answer("a"), answer("a")]);
    const third = refresher(input());
    expect(refresh).toHaveBeenCalledTimes(2);
    calls[1].resolve(answer("b"));
    await expect(third).resolves.toEqual(answer("b"));
  });

  it("drops a refresh without an answer at the limit: its callers fail as a network failure, the next caller sends a new one", async () => {
    const { refresh, calls } = pendingRefreshes();
    const refresher = limitedTokenRefresher(refresh, storeHolding("r1").store);
    const waiting = [refresher(input()), refresher(input())].map((call) => call.catch((reason: unknown) => reason));
    await vi.advanceTimersByTimeAsync(LIMIT_MS);
    for (const failure of await Promise.all(waiting)) {
      expect([isNetworkFailure(failure), hitCloudCallLimit(failure)]).toEqual([true, true]);
    }
    const next = refresher(input());
    expect(refresh).toHaveBeenCalledTimes(2);
    calls[1].resolve(answer("b"));
    await expect(next).resolves.toEqual(answer("b"));
  });

  it.each<[string, string | null, number]>([
    ["kept while the stored tokens are still the ones it refreshed", "r1", 1],
    ["ignored once other tokens are stored", "r2", 0],
    ["ignored after a sign-out", null, 0],
  ])("a late answer of a dropped refresh is %s", async (_case, storedRefreshToken, kept) => {
    const { refresh, calls } = pendingRefreshes();
    const { store, stored } = storeHolding(storedRefreshToken);
    const refresher = limitedTokenRefresher(refresh, store);
    const dropped = refresher(input("r1")).catch(() => null);
    await vi.advanceTimersByTimeAsync(LIMIT_MS);
    await dropped;
    calls[0].resolve(answer("late"));
    await vi.advanceTimersByTimeAsync(0);
    expect(stored).toEqual(kept ? [{ ...answer("late"), signInDetails: { loginId: "host" } }] : []);
  });

  it.each<[string, string | null, boolean]>([
    ["handed to the client while the stored tokens are still the ones it refreshed", "r1", true],
    ["refused, not as a refusal of the tokens, once a new sign-in stored others", "r2", false],
    ["refused, not as a refusal of the tokens, after a sign-out cleared them", null, false],
  ])("an answer within the limit is %s", async (_case, storedAtAnswer, handed) => {
    const { refresh, calls } = pendingRefreshes();
    let storedRefreshToken: string | null = "r1";
    const stored: Tokens[] = [];
    const refresher = limitedTokenRefresher(refresh, {
      loadTokens: async () => (storedRefreshToken === null ? null : { refreshToken: storedRefreshToken }),
      storeTokens: async (tokens) => void stored.push(tokens),
    });
    const flight = refresher(input("r1")).then(
      (tokens) => ({ tokens }),
      (reason: unknown) => ({ reason }),
    );
    storedRefreshToken = storedAtAnswer;
    calls[0].resolve(answer("a"));
    const outcome = await flight;
    if (handed) expect(outcome).toEqual({ tokens: answer("a") });
    else {
      const { name } = (outcome as { reason: Error }).reason;
      // The client clears the stored tokens for these names.
      expect(["NotAuthorizedException", "TokenRevokedException", "RefreshTokenReuseException"].some((refusal) => name.startsWith(refusal))).toBe(false);
      expect(isNetworkFailure((outcome as { reason: unknown }).reason)).toBe(false);
    }
    expect(stored).toEqual([]);
  });
});
