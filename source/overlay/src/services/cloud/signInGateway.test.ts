import { afterEach, describe, expect, it, vi } from "vitest";

const cognito = vi.hoisted(() => ({
  fetchAuthSession: vi.fn(),
  signIn: vi.fn(),
  confirmSignIn: vi.fn(),
  signOut: vi.fn(),
}));
vi.mock("aws-amplify/auth", () => cognito);

import { setGraphqlClientFactory } from "./graphql/client";
import { isNetworkFailure, isSignInInterruption, signInGateway, unconfiguredGateway } from "./signInGateway";

function session(payload: Record<string, unknown> | undefined) {
  return { tokens: payload ? { accessToken: { toString: () => "access" }, idToken: { toString: () => "id", payload } } : undefined };
}

afterEach(() => setGraphqlClientFactory());

describe("signInGateway", () => {
  it.each<[string, Record<string, unknown> | undefined, unknown]>([
    ["both claims", { sub: "s-1", "cognito:username": "u-1" }, { userId: "s-1", username: "u-1" }],
    ["no sub", { "cognito:username": "u-1" }, "no signed-in user"],
    ["no username", { sub: "s-1" }, "no signed-in user"],
    ["claims that are no text", { sub: 7, "cognito:username": ["u"] }, "no signed-in user"],
    ["no session", undefined, "no signed-in user"],
  ])("reads the user from an id token with %s", async (_case, payload, expected) => {
    cognito.fetchAuthSession.mockResolvedValue(session(payload));
    const answer = signInGateway.getCurrentUser();
    if (typeof expected === "string") await expect(answer).rejects.toThrow(expected);
    else await expect(answer).resolves.toEqual(expected);
  });

  it("answers the tokens as texts and asks for a refresh only when told", async () => {
    cognito.fetchAuthSession.mockResolvedValue(session({ sub: "s" }));
    await expect(signInGateway.fetchAuthSession({ forceRefresh: true })).resolves.toEqual({ tokens: { accessToken: "access", idToken: "id" } });
    expect(cognito.fetchAuthSession).toHaveBeenLastCalledWith({ forceRefresh: true });
    cognito.fetchAuthSession.mockResolvedValue(session(undefined));
    await expect(signInGateway.fetchAuthSession()).resolves.toEqual({ tokens: {} });
    expect(cognito.fetchAuthSession).toHaveBeenLastCalledWith({ forceRefresh: false });
  });

  it("sends the identifier, code and password as typed, with client metadata only for the code flow", async () => {
    cognito.signIn.mockResolvedValue({ isSignedIn: false, nextStep: { signInStep: "CONFIRM_SIGN_IN_WITH_CUSTOM_CHALLENGE" } });
    cognito.confirmSignIn.mockResolvedValue({ isSignedIn: true, nextStep: { signInStep: "DONE", extra: 1 } });
    await signInGateway.signIn(" A@b.test ");
    await expect(signInGateway.signInWithPassword("a@b.test", " pw ")).resolves.toEqual({ isSignedIn: false, nextStep: { signInStep: "CONFIRM_SIGN_IN_WITH_CUSTOM_CHALLENGE" } });
    await expect(signInGateway.confirmSignIn(" 123456")).resolves.toEqual({ isSignedIn: true, nextStep: { signInStep: "DONE" } });
    expect(cognito.signIn.mock.calls).toEqual([
      [{ username: " A@b.test ", options: { authFlowType: "CUSTOM_WITHOUT_SRP", clientMetadata: { origin: "dorvane", appName: "Merovia" } } }],
      [{ username: "a@b.test", password: " pw ", options: { authFlowType: "USER_PASSWORD_AUTH" } }],
    ]);
    expect(cognito.confirmSignIn).toHaveBeenCalledWith({ challengeResponse: " 123456" });
  });

  it.each<[string, unknown, { userExists: boolean; hasPassword?: boolean }]>([
    ["a record with both", { userExists: true, hasPassword: false }, { userExists: true, hasPassword: false }],
    ["no hasPassword", { userExists: true, hasPassword: null }, { userExists: true }],
    ["a userExists that is not true", { userExists: "yes" }, { userExists: false }],
    ["no record", null, { userExists: false }],
  ])("maps CheckUserExists with %s", async (_case, record, expected) => {
    setGraphqlClientFactory(() => ({ graphql: async () => ({ data: { checkUserExists: record } }) }));
    await expect(signInGateway.checkUserExists("a@b.test")).resolves.toEqual(expected);
  });
});

describe("unconfiguredGateway and failure kinds", () => {
  it("fails the sign-in operations, signs out quietly and finds no account", async () => {
    await expect(unconfiguredGateway.getCurrentUser()).rejects.toThrow("the sign-in gateway is not configured");
    await expect(unconfiguredGateway.signIn("a")).rejects.toThrow("not configured");
    await expect(unconfiguredGateway.signOut()).resolves.toBeUndefined();
    await expect(unconfiguredGateway.checkUserExists("a")).resolves.toEqual({ userExists: false });
  });

  it.each<[unknown, boolean, boolean]>([
    [Object.assign(new Error("x"), { name: "UnexpectedSignInInterruptionException" }), true, false],
    [Object.assign(new Error("x"), { name: "NetworkError" }), false, true],
    [new Error("NetworkError"), false, false],
    ["NetworkError", false, false],
    [null, false, false],
  ])("classifies %s", (reason, interruption, network) => {
    expect([isSignInInterruption(reason), isNetworkFailure(reason)]).toEqual([interruption, network]);
  });
});
