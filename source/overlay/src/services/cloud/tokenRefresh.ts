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

// Not a refusal of the tokens (the client would clear the stored ones): they changed meanwhile.
function sessionReplaced(): Error {
  const failure = new Error("the stored session changed during the token refresh");
  failure.name = "SessionReplaced";
  return failure;
}

export function limitedTokenRefresher(refresh: Refresh = refreshAuthTokensWithoutDedupe, store: TokenStorePort = clientTokenStore): Refresh {
  let current: Promise<RefreshedTokens> | null = null;

  // An answer counts only while the stored tokens are still the ones it refreshed: a sign-out or
  // a new sign-in meanwhile wins, and the client then stores nothing.
  const stillStored = async (input: RefreshInput) => {
    const stored = await store.loadTokens();
    return stored !== null && stored.refreshToken === input.tokens.refreshToken;
  };
  const answered = async (input: RefreshInput, tokens: RefreshedTokens) => {
    if (!(await stillStored(input))) throw sessionReplaced();
    return tokens;
  };

  // A late answer of a dropped refresh is kept while the stored tokens are still the ones it
  // refreshed: the user pool may have rotated the refresh token with it.
  const keepLateAnswer = async (input: RefreshInput, tokens: RefreshedTokens) => {
    if (!(await stillStored(input))) return;
    await store.storeTokens({ ...tokens, signInDetails: input.tokens.signInDetails });
  };

  return (input) => {
    if (current) return current;
    const sent = refresh(input);
    const request = sent.then((tokens) => answered(input, tokens));
    const flight = withinCloudCallLimit(request, "refresh", () => {
      sent.then((tokens) => keepLateAnswer(input, tokens)).catch(() => {});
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
