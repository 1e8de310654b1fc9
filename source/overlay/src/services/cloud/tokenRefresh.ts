// The sign-in client's token refresh, one at a time and bounded by the cloud call limit. Callers
// that come while a refresh is under way share it; a refresh without an answer within the limit
// is dropped, so the next caller sends a new one instead of waiting on a request that may never
// be answered.

import { cognitoUserPoolsTokenProvider, refreshAuthTokensWithoutDedupe } from "aws-amplify/auth/cognito";

import { networkFailure, withinCloudCallLimit } from "./cloudCallLimit";

type RefreshInput = Parameters<typeof refreshAuthTokensWithoutDedupe>[0];
type RefreshedTokens = Awaited<ReturnType<typeof refreshAuthTokensWithoutDedupe>>;
type Refresh = (input: RefreshInput) => Promise<RefreshedTokens>;

export interface TokenStorePort {
  loadTokens(): Promise<{ refreshToken?: string } | null>;
  storeTokens(tokens: RefreshedTokens): Promise<void>;
}

const clientTokenStore: TokenStorePort = {
  loadTokens: () => cognitoUserPoolsTokenProvider.authTokenStore.loadTokens(),
  storeTokens: (tokens) => cognitoUserPoolsTokenProvider.tokenOrchestrator.setTokens({ tokens }),
};

export function limitedTokenRefresher(refresh: Refresh = refreshAuthTokensWithoutDedupe, store: TokenStorePort = clientTokenStore): Refresh {
  let current: Promise<RefreshedTokens> | null = null;

  // A late answer of a dropped refresh is kept while the stored tokens are still the ones it
  // refreshed: the user pool may have rotated the refresh token with it.
  const keepLateAnswer = async (input: RefreshInput, tokens: RefreshedTokens) => {
    const stored = await store.loadTokens();
    if (!stored || stored.refreshToken !== input.tokens.refreshToken) return;
    await store.storeTokens({ ...tokens, signInDetails: input.tokens.signInDetails });
  };

  return (input) => {
    if (current) return current;
    const request = refresh(input);
    const flight = withinCloudCallLimit(request, "refresh", () => {
      request.then((tokens) => keepLateAnswer(input, tokens)).catch(() => {});
      return networkFailure();
    });
    current = flight;
    const settle = () => {
      if (current === flight) current = null;
    };
    flight.then(settle, settle);
    return flight;
  };
}

// Puts the bounded refresh in place of the client's own, which hands every caller the same
// pending request for as long as it is pending.
export function installLimitedTokenRefresher(): void {
  cognitoUserPoolsTokenProvider.tokenOrchestrator.setTokenRefresher(limitedTokenRefresher());
}
