import { autorun, runInAction } from "mobx";
import { afterEach, describe, expect, it, vi } from "vitest";

import { appLogger } from "../services/appLogger";
import { configureCloudClients } from "../services/cloud/cloudConfig";
import { GraphqlServiceFailure } from "../services/cloud/graphql/client";
import { loadRegionsConfig } from "../services/cloud/regionsConfig";
import { signInGateway, unconfiguredGateway, type SignInGateway } from "../services/cloud/signInGateway";
import { developmentRegions } from "../services/cloud/developmentRegions";
import { KeychainStorage } from "../services/cloud/tokenStorage";
import { AuthStore, RECHECK_FIRST_MS } from "./authStore";
import { RegionStore } from "./regionStore";

const USER = { userId: "sub-1", username: "user-1" };

function named(name: string, message = name): Error {
  return Object.assign(new Error(message), { name });
}

// A gateway whose every operation is a spy; tests override what they need.
function gateway(overrides: Partial<SignInGateway> = {}): SignInGateway {
  return {
    getCurrentUser: vi.fn(async () => USER),
    fetchAuthSession: vi.fn(async () => ({ tokens: { accessToken: "a", idToken: "i" } })),
    signIn: vi.fn(async () => ({})),
    signInWithPassword: vi.fn(async () => ({ isSignedIn: true, nextStep: { signInStep: "DONE" } })),
    confirmSignIn: vi.fn(async () => ({ isSignedIn: true, nextStep: { signInStep: "DONE" } })),
    signOut: vi.fn(async () => {}),
    checkUserExists: vi.fn(async () => ({ userExists: true })),
    ...Object.fromEntries(Object.entries(overrides).map(([name, operation]) => [name, vi.fn(operation)])),
  };
}

describe("initiateAuth", () => {
  it.each<[string, Partial<SignInGateway>, { error: string; nextChallenge: string | null; signIn: number }]>([
    ["no account", { checkUserExists: async () => ({ userExists: false }) }, { error: "No account found", nextChallenge: null, signIn: 0 }],
    ["an account with a password", { checkUserExists: async () => ({ userExists: true, hasPassword: true }) }, { error: "", nextChallenge: "password", signIn: 0 }],
    ["an account without a password", { checkUserExists: async () => ({ userExists: true, hasPassword: false }) }, { error: "", nextChallenge: "otp", signIn: 1 }],
    ["a service failure of the check", { checkUserExists: () => Promise.reject(new GraphqlServiceFailure([{ message: "down" }])) }, { error: "Failed to send OTP", nextChallenge: null, signIn: 0 }],
    ["a plain error of the user pool", { signIn: () => Promise.reject(named("LimitExceededException", "Attempt limit exceeded")) }, { error: "Attempt limit exceeded", nextChallenge: null, signIn: 1 }],
  ])("with %s", async (_case, overrides, expected) => {
    const ports = gateway(overrides);
    const store = new AuthStore(ports);
    await store.initiateAuth("a@b.test");
    expect({ error: store.error, nextChallenge: store.nextChallenge, signIn: vi.mocked(ports.signIn).mock.calls.length }).toEqual(expected);
    expect([store.email, store.isLoading]).toEqual(["a@b.test", false]);
  });

  it("keeps the shown challenge when a new attempt fails", async () => {
    const store = new AuthStore(gateway());
    await store.initiateAuth("a@b.test");
    store.gateway = gateway({ checkUserExists: () => Promise.reject({ errors: [] }) });
    await store.initiateAuth("c@d.test");
    expect([store.nextChallenge, store.error]).toEqual(["otp", "Failed to send OTP"]);
  });
});

describe("verifyOtp and signInWithPassword", () => {
  const interrupted = () => Promise.reject(named("UnexpectedSignInInterruptionException", "Unable to get user session following successful sign-in."));

  it.each<[string, (store: AuthStore) => Promise<void>, Partial<SignInGateway>, { isAuthenticated: boolean; error: string }]>([
    ["a code that completes", (s) => s.verifyOtp("123456"), {}, { isAuthenticated: true, error: "" }],
    ["a code the pool asks again for", (s) => s.verifyOtp("1"), { confirmSignIn: async () => ({ isSignedIn: false, nextStep: { signInStep: "CONFIRM_SIGN_IN_WITH_CUSTOM_CHALLENGE" } }) }, { isAuthenticated: false, error: "Invalid code. Please try again." }],
    ["a code failing with no error object", (s) => s.verifyOtp("1"), { confirmSignIn: () => Promise.reject("boom") }, { isAuthenticated: false, error: "Invalid OTP" }],
    ["an interrupted code sign-in with a user after it", (s) => s.verifyOtp("1"), { confirmSignIn: interrupted }, { isAuthenticated: true, error: "" }],
    ["an interrupted code sign-in without a user", (s) => s.verifyOtp("1"), { confirmSignIn: interrupted, getCurrentUser: () => Promise.reject(new Error("none")) }, { isAuthenticated: false, error: "Unable to get user session following successful sign-in." }],
    ["a password that completes", (s) => s.signInWithPassword("a@b.test", "pw"), {}, { isAuthenticated: true, error: "" }],
    ["a password sign-in with a further step", (s) => s.signInWithPassword("a@b.test", "pw"), { signInWithPassword: async () => ({ isSignedIn: false, nextStep: { signInStep: "RESET_PASSWORD" } }) }, { isAuthenticated: false, error: "Invalid password. Please try again." }],
    ["a wrong password", (s) => s.signInWithPassword("a@b.test", "pw"), { signInWithPassword: () => Promise.reject(named("NotAuthorizedException", "Incorrect username or password.")) }, { isAuthenticated: false, error: "Incorrect username or password." }],
    ["a password failure that is no error", (s) => s.signInWithPassword("a@b.test", "pw"), { signInWithPassword: () => Promise.reject(new GraphqlServiceFailure([])) }, { isAuthenticated: false, error: "Invalid password" }],
    ["an interrupted password sign-in with a user after it", (s) => s.signInWithPassword("a@b.test", "pw"), { signInWithPassword: interrupted }, { isAuthenticated: true, error: "" }],
  ])("%s", async (_case, act, overrides, expected) => {
    const store = new AuthStore(gateway(overrides));
    store.nextChallenge = "otp";
    store.sessionExpired = true;
    await act(store);
    expect({ isAuthenticated: store.isAuthenticated, error: store.error }).toEqual(expected);
    expect(store.isLoading).toBe(false);
    if (expected.isAuthenticated) {
      expect([store.user, store.sessionExpired, store.hasChecked, store.nextChallenge]).toEqual([USER, false, true, null]);
    }
  });

  it.each<[string, (store: AuthStore) => Promise<void>, string[]]>([
    ["a password sign-in", (store) => store.signInWithPassword("a@b.test", "pw"), ["false/false/false/null", "false/true/false/null", "true/false/true/null"]],
    ["the sign-in check", (store) => store.checkAuthenticated(), ["false/false/false/null", "false/true/false/null", "true/false/true/null"]],
    ["a code request", (store) => store.initiateAuth("a@b.test"), ["false/false/false/null", "false/true/false/null", "false/false/false/otp"]],
  ])("shows the end of %s as one change", async (_case, act, expected) => {
    const store = new AuthStore(gateway());
    const seen: string[] = [];
    const stop = autorun(() => seen.push(`${store.isAuthenticated}/${store.isLoading}/${store.hasChecked}/${store.nextChallenge}`));
    await act(store);
    stop();
    expect(seen).toEqual(expected);
  });
});

describe("failed requests", () => {
  it.each<[string, (store: AuthStore) => Promise<void>, Partial<SignInGateway>, string | null]>([
    ["a wrong password", (s) => s.signInWithPassword("a@b.test", "pw"), { signInWithPassword: () => Promise.reject(named("NotAuthorizedException", "Incorrect username or password.")) }, "NotAuthorizedException: Incorrect username or password."],
    ["a failed existence check", (s) => s.initiateAuth("a@b.test"), { checkUserExists: () => Promise.reject({ errors: [{ message: "down" }] }) }, '{"errors":[{"message":"down"}]}'],
    ["a failed code", (s) => s.verifyOtp("1"), { confirmSignIn: () => Promise.reject(named("CodeMismatchException", "Invalid code")) }, "CodeMismatchException: Invalid code"],
    ["a sign-in that succeeds", (s) => s.signInWithPassword("a@b.test", "pw"), {}, null],
  ])("log %s at Warn with its cause", async (_case, act, overrides, cause) => {
    const warn = vi.spyOn(appLogger, "warn").mockImplementation(() => {});
    try {
      await act(new AuthStore(gateway(overrides)));
      expect(warn.mock.calls).toEqual(cause === null ? [] : [["sign-in: request failed", { cause }]]);
    } finally {
      warn.mockRestore();
    }
  });
});

describe("resendOtp", () => {
  it("without an identifier only sets the error", async () => {
    const ports = gateway();
    const store = new AuthStore(ports);
    store.isLoading = true;
    await store.resendOtp();
    expect([store.error, store.isLoading]).toEqual(["No identifier stored", true]);
    expect(ports.signIn).not.toHaveBeenCalled();
  });

  it("asks for a new code for the stored identifier", async () => {
    const ports = gateway();
    const store = new AuthStore(ports);
    store.email = "a@b.test";
    await store.resendOtp();
    expect(ports.signIn).toHaveBeenCalledWith("a@b.test");
    expect(store.nextChallenge).toBe("otp");
  });
});

describe("session checks", () => {
  it("restores a stored session and leaves sessionExpired as it is", async () => {
    const store = new AuthStore(gateway());
    store.markSessionExpired();
    await store.checkAuthenticated();
    expect([store.isAuthenticated, store.sessionExpired, store.hasChecked, store.user]).toEqual([true, true, true, USER]);
  });

  it("is signed out when the session cannot be read", async () => {
    const store = new AuthStore(unconfiguredGateway);
    await store.checkAuthenticated();
    expect([store.isAuthenticated, store.user, store.hasChecked, store.error]).toEqual([false, null, true, ""]);
  });

  it.each<[string, SignInGateway["fetchAuthSession"], boolean | "unreachable", boolean]>([
    ["an access token", async () => ({ tokens: { accessToken: "a" } }), true, true],
    ["no tokens (refresh refused)", async () => ({ tokens: {} }), false, true],
    ["an unreachable pool", () => Promise.reject(named("NetworkError", "A network error has occurred.")), "unreachable", true],
    ["another failure", () => Promise.reject(named("InternalErrorException")), false, false],
  ])("ensureValidSession with %s", async (_case, fetchAuthSession, answer, staysAuthenticated) => {
    const ports = gateway({ fetchAuthSession });
    const store = new AuthStore(ports);
    await store.checkAuthenticated();
    await expect(store.ensureValidSession(true)).resolves.toBe(answer);
    expect(ports.fetchAuthSession).toHaveBeenCalledWith({ forceRefresh: true });
    expect([store.isAuthenticated, store.sessionExpired, store.error]).toEqual([staysAuthenticated, false, ""]);
  });
});

describe("signOut and reset", () => {
  it("resets even when the gateway fails, then passes the failure on", async () => {
    const store = new AuthStore(gateway({ signOut: () => Promise.reject(new Error("keychain locked")) }));
    await store.checkAuthenticated();
    store.email = "a@b.test";
    await expect(store.signOut()).rejects.toThrow("keychain locked");
    expect([store.isAuthenticated, store.user, store.email, store.hasChecked, store.nextChallenge]).toEqual([false, null, "", true, null]);
  });

  it("marks an expired session without touching the rest", () => {
    const store = new AuthStore(gateway());
    store.email = "a@b.test";
    store.markSessionExpired();
    expect([store.sessionExpired, store.isAuthenticated, store.email]).toEqual([true, false, "a@b.test"]);
  });
});

describe("a start-up check while the user pool is unreachable", () => {
  const unreachable = () => Promise.reject(named("NetworkError", "A network error has occurred."));

  // Only an unreachable pool leaves the stored sign-in unknown; no stored session, or one the
  // service refuses, is gone.
  it.each<[string, () => Promise<typeof USER>, boolean, boolean]>([
    ["an unreachable pool", unreachable, false, true],
    ["no stored session", () => Promise.reject(named("UserUnAuthenticatedException", "User needs to be authenticated to call this API.")), false, false],
    ["a refused refresh", () => Promise.reject(named("NotAuthorizedException", "Refresh Token has been revoked")), false, false],
    ["a signed-in user", async () => USER, true, false],
  ])("%s: signed in %s, unknown %s", async (_case, answer, authenticated, unknown) => {
    const store = new AuthStore(gateway({ getCurrentUser: answer }), { startOnce: () => setTimeout(() => {}, 0), cancelOnce: () => {} });
    await store.checkAuthenticated();
    expect([store.isAuthenticated, store.signInUnreachable]).toEqual([authenticated, unknown]);
  });

  function answering(...answers: (() => Promise<typeof USER>)[]) {
    const ports = gateway({ getCurrentUser: () => (answers.shift() ?? (async () => USER))() });
    return { ports, store: new AuthStore(ports) };
  }

  it("keeps the session, checks again after 5 and 10 s, and signs in quietly when the pool answers", async () => {
    vi.useFakeTimers();
    try {
      const { ports, store } = answering(unreachable, unreachable);
      await store.checkAuthenticated();
      expect([store.hasChecked, store.isAuthenticated, store.isLoading, store.error, store.signInUnreachable]).toEqual([true, false, false, "", true]);
      expect(ports.signOut).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(5000);
      expect([vi.mocked(ports.getCurrentUser).mock.calls.length, store.isAuthenticated, store.signInUnreachable]).toEqual([2, false, true]);
      await vi.advanceTimersByTimeAsync(9999);
      expect(vi.mocked(ports.getCurrentUser)).toHaveBeenCalledTimes(2);
      await vi.advanceTimersByTimeAsync(1);
      expect([store.isAuthenticated, store.user, store.sessionExpired, store.signInUnreachable]).toEqual([true, USER, false, false]);
      await vi.advanceTimersByTimeAsync(120_000);
      expect(vi.mocked(ports.getCurrentUser)).toHaveBeenCalledTimes(3);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each<[string, (store: AuthStore) => void, () => Promise<typeof USER>, number]>([
    ["stops at a refusal", () => {}, () => Promise.reject(new Error("no signed-in user")), 2],
    ["is cancelled by a reset", (store) => store.reset(), async () => USER, 1],
    ["ends at an expiry", (store) => store.markSessionExpired(), () => Promise.reject(new Error("no signed-in user")), 2],
  ])("%s", async (_case, act, next, checks) => {
    vi.useFakeTimers();
    try {
      const { ports, store } = answering(unreachable, next);
      await store.checkAuthenticated();
      act(store);
      await vi.advanceTimersByTimeAsync(120_000);
      expect([store.isAuthenticated, store.signInUnreachable]).toEqual([false, false]);
      expect(vi.mocked(ports.getCurrentUser)).toHaveBeenCalledTimes(checks);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("a region switch during a sign-in step", () => {
  const DONE = { isSignedIn: true, nextStep: { signInStep: "DONE" } };
  // Each step is held at its gateway call; the switch comes while it waits.
  it.each<[string, keyof SignInGateway, unknown, (store: AuthStore) => Promise<void>]>([
    ["the code request", "signIn", {}, (s) => s.initiateAuth("a@b.test")],
    ["the code", "confirmSignIn", DONE, (s) => s.verifyOtp("123456")],
    ["the resend", "signIn", {}, (s) => (runInAction(() => (s.email = "a@b.test")), s.resendOtp())],
    ["the password", "signInWithPassword", DONE, (s) => s.signInWithPassword("a@b.test", "pw")],
  ])("ends %s before the old region's sign-out, and its late answer changes nothing", async (_case, held, answer, step) => {
    const order: string[] = [];
    let release!: (value: unknown) => void;
    const ports = gateway({
      [held]: () => new Promise((done) => (release = done)),
      endSteps: async () => void order.push("endSteps"),
      signOut: async () => void order.push("signOut"),
    });
    const store = new AuthStore(ports);
    const regions = new RegionStore({ config: developmentRegions, storage: () => null });
    regions.setTransition({ signOut: () => store.signOut(), onChange: () => void order.push("reconfigured") });
    const stepping = step(store);
    await vi.waitFor(() => expect(release).toBeTypeOf("function"));
    const other = regions.availableRegions.find(({ code }) => code !== regions.currentRegionCode)!.code;
    await regions.changeRegion(other);
    expect(order).toEqual(["endSteps", "signOut", "reconfigured"]);

    release(answer);
    await stepping;
    expect({ challenge: store.nextChallenge, authenticated: store.isAuthenticated, loading: store.isLoading, error: store.error }).toEqual({
      challenge: null,
      authenticated: false,
      loading: false,
      error: "",
    });
    expect(ports.getCurrentUser).not.toHaveBeenCalled();
  });
});

// The real sign-in client over the secret store's commands, with a session stored as it stores one.
describe("a start-up check while the keyring stays locked", () => {
  const london = loadRegionsConfig().regions["eu-west-2"];
  const prefix = `CognitoIdentityServiceProvider.${london.cognitoClientId}`;
  const LOCKED = "the keyring holding the secret store stayed locked";
  const base64url = (value: object) => Buffer.from(JSON.stringify(value)).toString("base64url");
  const jwt = (payload: object) => `${base64url({ alg: "none" })}.${base64url(payload)}.sig`;

  function storedSession(expiresInSeconds: number): Record<string, string> {
    const exp = Math.floor(Date.now() / 1000) + expiresInSeconds;
    return {
      [`${prefix}.LastAuthUser`]: "user-1",
      [`${prefix}.user-1.accessToken`]: jwt({ sub: "sub-1", username: "user-1", exp }),
      [`${prefix}.user-1.idToken`]: jwt({ sub: "sub-1", "cognito:username": "user-1", exp }),
      [`${prefix}.user-1.refreshToken`]: "refresh-1",
    };
  }

  function keyring(items: Record<string, string>) {
    const state = { locked: false };
    const storage = new KeychainStorage(async (cmd, args = {}) => {
      if (cmd !== "keychain_get") return null;
      if (state.locked) throw LOCKED;
      return items[String(args.key)] ?? null;
    });
    configureCloudClients(london, "eu-west-2", storage);
    const rechecks: number[] = [];
    const store = new AuthStore(signInGateway, { startOnce: (_run, delay) => (rechecks.push(delay), setTimeout(() => {}, 0)), cancelOnce: () => {} });
    store.setSecretStore(storage);
    return { state, store, rechecks };
  }

  afterEach(() => vi.unstubAllGlobals());

  it.each<[string, Record<string, string>, { locked?: boolean; offline?: boolean }, { authenticated: boolean; unread: boolean; rechecks: number[] }]>([
    ["a locked keyring holding a session", storedSession(3600), { locked: true }, { authenticated: false, unread: true, rechecks: [] }],
    ["a locked keyring holding nothing", {}, { locked: true }, { authenticated: false, unread: true, rechecks: [] }],
    ["an open keyring holding a session", storedSession(3600), {}, { authenticated: true, unread: false, rechecks: [] }],
    ["an open keyring holding nothing", {}, {}, { authenticated: false, unread: false, rechecks: [] }],
    ["an expired session and an unreachable pool", storedSession(-60), { offline: true }, { authenticated: false, unread: false, rechecks: [RECHECK_FIRST_MS] }],
  ])("with %s", async (_case, items, { locked = false, offline = false }, expected) => {
    if (offline) vi.stubGlobal("fetch", () => Promise.reject(new TypeError("Failed to fetch")));
    const { state, store, rechecks } = keyring(items);
    state.locked = locked;
    await store.checkAuthenticated();
    expect({ authenticated: store.isAuthenticated, unread: store.storedSessionUnread, rechecks }).toEqual(expected);
    expect([store.hasChecked, store.isLoading, store.error]).toEqual([true, false, ""]);
  });

  it("finds the session once the keyring is unlocked and the check runs again", async () => {
    const { state, store } = keyring(storedSession(3600));
    state.locked = true;
    await store.checkAuthenticated();
    expect(store.storedSessionUnread).toBe(true);
    await store.checkAuthenticated();
    expect(store.storedSessionUnread).toBe(true);
    state.locked = false;
    await store.checkAuthenticated();
    expect([store.isAuthenticated, store.user, store.storedSessionUnread]).toEqual([true, USER, false]);
  });

  it.each<[string, (store: AuthStore) => Promise<void>]>([
    ["a sign-in", (store) => store.signInWithPassword("a@b.test", "pw")],
    ["a sign-out", (store) => store.signOut()],
  ])("is cleared by %s", async (_case, act) => {
    const reads = { failedReads: 0 };
    const store = new AuthStore(
      gateway({
        getCurrentUser: async () => {
          if (reads.failedReads === 0) {
            reads.failedReads += 1;
            throw new Error("no signed-in user");
          }
          return USER;
        },
      }),
    );
    store.setSecretStore(reads);
    await store.checkAuthenticated();
    expect(store.storedSessionUnread).toBe(true);
    await act(store);
    expect(store.storedSessionUnread).toBe(false);
  });
});
