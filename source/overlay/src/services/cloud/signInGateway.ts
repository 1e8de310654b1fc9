// The narrow gateway over the cloud sign-in client (Amazon Cognito user pools) that the rest of the
// front-end uses.

import { Amplify } from "aws-amplify";
import { confirmSignIn as cognitoConfirmSignIn, fetchAuthSession as cognitoFetchAuthSession, signIn as cognitoSignIn } from "aws-amplify/auth";
import { cognitoUserPoolsTokenProvider } from "aws-amplify/auth/cognito";

import { networkFailure, withinCloudCallLimit } from "./cloudCallLimit";
import { hostApi } from "./graphql/api";
import { endSignInSteps, INITIATE_AUTH, RESPOND_TO_AUTH_CHALLENGE, signInStep } from "./signInSteps";

export interface SignedInUser {
  userId: string;
  username: string;
}

export interface SessionTokens {
  tokens: { accessToken?: string; idToken?: string };
}

export interface SignInStep {
  isSignedIn: boolean;
  nextStep: { signInStep: string };
}

export interface UserExistence {
  userExists: boolean;
  hasPassword?: boolean;
}

export interface SignInGateway {
  getCurrentUser(): Promise<SignedInUser>;
  fetchAuthSession(options?: { forceRefresh?: boolean }): Promise<SessionTokens>;
  signIn(identifier: string): Promise<unknown>;
  signInWithPassword(identifier: string, password: string): Promise<SignInStep>;
  confirmSignIn(code: string): Promise<SignInStep>;
  signOut(): Promise<void>;
  checkUserExists(identifier: string): Promise<UserExistence>;
  // Ends every sign-in step under way (their requests aborted, each failing at once); resolves
  // once the sign-in client has finished with them.
  endSteps?(): Promise<void>;
}

export const SIGN_IN_CLIENT_METADATA = { origin: "dorvane", appName: "Merovia" } as const;
export const GATEWAY_NOT_CONFIGURED_TEXT = "the sign-in gateway is not configured";
export const NO_USABLE_SESSION = "no signed-in user";

const INTERRUPTION = "UnexpectedSignInInterruptionException";
const ALREADY_SIGNED_IN = "UserAlreadyAuthenticatedException";
const NETWORK_ERROR = "NetworkError";

function failureName(reason: unknown): string | undefined {
  if (typeof reason !== "object" || reason === null) return undefined;
  const name = (reason as { name?: unknown }).name;
  return typeof name === "string" ? name : undefined;
}

// The sign-in client's report that the session could not be read right after a successful sign-in.
export function isSignInInterruption(reason: unknown): boolean {
  return failureName(reason) === INTERRUPTION;
}

// The user pool could not be reached at all (the request never got an answer).
export function isNetworkFailure(reason: unknown): boolean {
  return failureName(reason) === NETWORK_ERROR;
}

function claimText(payload: Record<string, unknown> | undefined, claim: string): string | undefined {
  const value = payload?.[claim];
  return typeof value === "string" && value.length > 0 ? value : undefined;
}

// Every user-pool step is bounded; one that gets no answer in time fails as a network failure.
function loadSession(forceRefresh = false) {
  return withinCloudCallLimit(cognitoFetchAuthSession({ forceRefresh }), forceRefresh ? "refresh" : "fetchAuthSession");
}

async function fetchAuthSession(options: { forceRefresh?: boolean } = {}): Promise<SessionTokens> {
  const session = await loadSession(options.forceRefresh ?? false);
  const tokens: SessionTokens["tokens"] = {};
  const accessToken = session.tokens?.accessToken?.toString();
  const idToken = session.tokens?.idToken?.toString();
  if (accessToken) tokens.accessToken = accessToken;
  if (idToken) tokens.idToken = idToken;
  return { tokens };
}

// Signing in again while an expired session's tokens are still stored: the client refuses until
// they are gone, so they are dropped and the sign-in is made once more.
async function replacingStoredSession<T>(start: () => Promise<T>): Promise<T> {
  try {
    return await start();
  } catch (reason) {
    if (failureName(reason) !== ALREADY_SIGNED_IN) throw reason;
    await cognitoUserPoolsTokenProvider.authTokenStore.clearTokens();
    return start();
  }
}

// Revokes the stored refresh token; a failure is ignored, and a request without an answer is ended
// at the limit. The client's own sign-out is not used: once its revocation ends, however late, it
// removes whatever tokens are stored by then, a later sign-in's too.
async function revokeStoredRefreshToken(): Promise<void> {
  const cognito = Amplify.getConfig().Auth?.Cognito;
  const tokens = await cognitoUserPoolsTokenProvider.authTokenStore.loadTokens();
  if (!cognito?.userPoolId || !tokens?.refreshToken || !tokens.accessToken.payload.origin_jti) return;
  const region = cognito.userPoolId.split("_")[0];
  const abort = new AbortController();
  const request = fetch(cognito.userPoolEndpoint ?? `https://cognito-idp.${region}.amazonaws.com/`, {
    method: "POST",
    headers: { "content-type": "application/x-amz-json-1.1", "x-amz-target": "AWSCognitoIdentityProviderService.RevokeToken" },
    body: JSON.stringify({ ClientId: cognito.userPoolClientId, Token: tokens.refreshToken }),
    cache: "no-store",
    signal: abort.signal,
  });
  await withinCloudCallLimit(request, "signOut", () => {
    abort.abort();
    return networkFailure();
  }).catch(() => {});
}

function signInStepAnswer(answer: { isSignedIn: boolean; nextStep: { signInStep: string } }): SignInStep {
  return { isSignedIn: answer.isSignedIn, nextStep: { signInStep: answer.nextStep.signInStep } };
}

export const signInGateway: SignInGateway = {
  async getCurrentUser() {
    const session = await loadSession();
    const payload = session.tokens?.idToken?.payload as Record<string, unknown> | undefined;
    const userId = claimText(payload, "sub");
    const username = claimText(payload, "cognito:username");
    if (!userId || !username) throw new Error(NO_USABLE_SESSION);
    return { userId, username };
  },
  fetchAuthSession,
  async signIn(identifier) {
    return replacingStoredSession(() =>
      signInStep("signIn", INITIATE_AUTH, () =>
        cognitoSignIn({
          username: identifier,
          options: { authFlowType: "CUSTOM_WITHOUT_SRP", clientMetadata: { ...SIGN_IN_CLIENT_METADATA } },
        }),
      ),
    );
  },
  async signInWithPassword(identifier, password) {
    const answer = await replacingStoredSession(() =>
      signInStep("signInWithPassword", INITIATE_AUTH, () => cognitoSignIn({ username: identifier, password, options: { authFlowType: "USER_PASSWORD_AUTH" } })),
    );
    return signInStepAnswer(answer);
  },
  async confirmSignIn(code) {
    return signInStepAnswer(await signInStep("confirmSignIn", RESPOND_TO_AUTH_CHALLENGE, () => cognitoConfirmSignIn({ challengeResponse: code })));
  },
  async signOut() {
    await revokeStoredRefreshToken();
    await cognitoUserPoolsTokenProvider.authTokenStore.clearTokens();
  },
  endSteps: endSignInSteps,
  async checkUserExists(identifier) {
    const answer = await hostApi.checkUserExists(identifier);
    const existence: UserExistence = { userExists: answer?.userExists === true };
    if (typeof answer?.hasPassword === "boolean") existence.hasPassword = answer.hasPassword;
    return existence;
  },
};

function notConfigured(): Promise<never> {
  return Promise.reject(new Error(GATEWAY_NOT_CONFIGURED_TEXT));
}

export const unconfiguredGateway: SignInGateway = {
  getCurrentUser: notConfigured,
  fetchAuthSession: notConfigured,
  signIn: notConfigured,
  signInWithPassword: notConfigured,
  confirmSignIn: notConfigured,
  signOut: async () => {},
  checkUserExists: async () => ({ userExists: false }),
};
