// @vitest-environment node
// The real cloud clients against the stand-in service: sign-in, tokens, GraphQL and its socket.
import { Hub } from "aws-amplify/utils";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { AuthStore } from "../../stores/authStore";
import { startStandIn, type StandIn } from "../../../tests/service/index.mjs";
import { RegionStore } from "../../stores/regionStore";
import { configureCloudClients } from "./cloudConfig";
import { hostApi } from "./graphql/api";
import * as doc from "./graphql/documents";
import { resetGraphqlClient, isServiceFailure } from "./graphql/client";
import { validateRegionsConfig, type RegionConfig, type RegionsConfig } from "./regionsConfig";
import { signInGateway } from "./signInGateway";
import { createSubscriber, graphqlSubscribe, listenConnectionState, SubscriptionRegistry, type ConnectionState } from "./subscriptionRegistry";
import { memoryStorage, type MemoryStorage } from "./tokenStorage";

interface RequestEntry {
  service: string;
  operation: string;
  pool: string;
  authMode?: string;
  status: unknown;
  clientMetadata?: unknown;
  authFlow?: string;
}

let standIn: StandIn;
let regions: RegionsConfig;
let sydney: RegionConfig;
let storage: MemoryStorage;

const HOST = { email: "host@demo.test", password: "demo-pass-1" };
const CODE = { email: "code@demo.test" };

function requests(filter: { service?: string; operation?: string } = {}): RequestEntry[] {
  return standIn.control.requests(filter) as RequestEntry[];
}

function configure(region: RegionConfig = sydney, code = "ap-southeast-2") {
  resetGraphqlClient();
  configureCloudClients(region, code, storage);
}

async function signedIn(): Promise<AuthStore> {
  const store = new AuthStore(signInGateway);
  await store.initiateAuth(HOST.email);
  await store.signInWithPassword(HOST.email, HOST.password);
  expect(store.error).toBe("");
  expect(store.isAuthenticated).toBe(true);
  return store;
}

function storedToken(item: "accessToken" | "refreshToken"): string | undefined {
  const entries = [...(storage as unknown as { items: Map<string, string> }).items.entries()];
  return entries.find(([key]) => key.endsWith(`.${item}`))?.[1];
}

beforeAll(async () => {
  standIn = await startStandIn();
  regions = validateRegionsConfig(standIn.regions)!;
  sydney = regions.regions["ap-southeast-2"];
});

afterAll(async () => {
  await standIn.close();
});

beforeEach(async () => {
  standIn.control.reset({});
  storage = memoryStorage();
  configure();
});

afterEach(async () => {
  // Leaves no session behind for the next test.
  await signInGateway.signOut().catch(() => {});
});

describe("signed out", () => {
  it("checks an account with the API key and sends nothing else", async () => {
    await expect(hostApi.checkUserExists(HOST.email)).resolves.toMatchObject({ userExists: true, hasPassword: true });
    await expect(hostApi.getMyProfile()).rejects.toBeInstanceOf(Error);
    const seen = requests({ service: "graphql" });
    expect(seen.map((entry) => [entry.operation, entry.authMode, entry.status])).toEqual([["CheckUserExists", "apiKey", "ok"]]);
  });
});

describe("sign-in", () => {
  it("signs in with a password without any user-pool request before it, and no client metadata", async () => {
    const store = new AuthStore(signInGateway);
    await store.initiateAuth(HOST.email);
    expect(store.nextChallenge).toBe("password");
    expect(requests({ service: "cognito" })).toEqual([]);
    await store.signInWithPassword(HOST.email, HOST.password);
    expect(store.isAuthenticated).toBe(true);
    expect(store.user?.username).toBeTruthy();
    expect(requests({ service: "cognito" }).map((entry) => [entry.operation, entry.authFlow, entry.clientMetadata])).toEqual([
      ["InitiateAuth", "USER_PASSWORD_AUTH", null],
    ]);
    await expect(hostApi.getMyProfile()).resolves.toMatchObject({ email: HOST.email });
  });

  it("signs in by code, asking again after a wrong code", async () => {
    const store = new AuthStore(signInGateway);
    await store.initiateAuth(CODE.email);
    expect(store.nextChallenge).toBe("otp");
    const [initiate] = requests({ service: "cognito", operation: "InitiateAuth" });
    expect([initiate.authFlow, initiate.clientMetadata]).toEqual(["CUSTOM_AUTH", { origin: "dorvane", appName: "Merovia" }]);
    await store.verifyOtp("000000" === standIn.control.lastCode(CODE) ? "111111" : "000000");
    expect([store.isAuthenticated, store.nextChallenge, store.error]).toEqual([false, "otp", "Invalid code. Please try again."]);
    await store.verifyOtp(standIn.control.lastCode(CODE) as string);
    expect([store.isAuthenticated, store.error, store.nextChallenge]).toEqual([true, "", null]);
  });

  it("reports the user pool's refusal at the third wrong code", async () => {
    const store = new AuthStore(signInGateway);
    await store.initiateAuth(CODE.email);
    const wrong = standIn.control.lastCode(CODE) === "000000" ? "111111" : "000000";
    await store.verifyOtp(wrong);
    await store.verifyOtp(wrong);
    await store.verifyOtp(wrong);
    expect(store.isAuthenticated).toBe(false);
    expect(store.error).toBe("Incorrect username or password.");
  });

  it("signs in again after the session was marked expired, its tokens still stored", async () => {
    const store = await signedIn();
    store.markSessionExpired();
    expect(storedToken("refreshToken")).toBeDefined();
    await store.initiateAuth(CODE.email);
    await store.verifyOtp(standIn.control.lastCode(CODE) as string);
    expect([store.isAuthenticated, store.sessionExpired, store.error]).toEqual([true, false, ""]);
    await expect(hostApi.getMyProfile()).resolves.toMatchObject({ email: CODE.email });
  });

  it("finds no account and sends nothing to the user pool", async () => {
    const store = new AuthStore(signInGateway);
    await store.initiateAuth("nobody@demo.test");
    expect([store.error, store.nextChallenge]).toEqual(["No account found", null]);
    expect(requests({ service: "cognito" })).toEqual([]);
  });

  it("resends a code that then signs in", async () => {
    const store = new AuthStore(signInGateway);
    await store.initiateAuth(CODE.email);
    await store.resendOtp();
    expect(requests({ service: "cognito", operation: "InitiateAuth" })).toHaveLength(2);
    await store.verifyOtp(standIn.control.lastCode(CODE) as string);
    expect(store.isAuthenticated).toBe(true);
  });
});

describe("tokens", () => {
  it("refreshes 5 s before the access token expires", async () => {
    standIn.control.setTokenLifetimes({ accessSeconds: 7 });
    const store = await signedIn();
    const first = storedToken("accessToken");
    await expect(store.ensureValidSession()).resolves.toBe(true);
    expect(requests({ operation: "GetTokensFromRefreshToken" })).toHaveLength(0);
    await new Promise((done) => setTimeout(done, 2500));
    await expect(store.ensureValidSession()).resolves.toBe(true);
    expect(requests({ operation: "GetTokensFromRefreshToken" })).toHaveLength(1);
    expect(storedToken("accessToken")).not.toBe(first);
  });

  it.each<[string, { mode: string; exception?: string; count?: number }, boolean | "unreachable", "kept" | "removed", boolean]>([
    ["NotAuthorizedException", { mode: "cognito-exception", exception: "NotAuthorizedException" }, false, "removed", true],
    ["TokenRevokedException", { mode: "cognito-exception", exception: "TokenRevokedException" }, false, "removed", false],
    ["UserNotFoundException", { mode: "cognito-exception", exception: "UserNotFoundException" }, false, "removed", false],
    ["PasswordResetRequiredException", { mode: "cognito-exception", exception: "PasswordResetRequiredException" }, false, "removed", false],
    ["UserNotConfirmedException", { mode: "cognito-exception", exception: "UserNotConfirmedException" }, false, "removed", false],
    ["RefreshTokenReuseException", { mode: "cognito-exception", exception: "RefreshTokenReuseException" }, false, "removed", false],
    ["an HTTP 500", { mode: "http-500", count: 10 }, false, "kept", false],
    ["TooManyRequestsException", { mode: "cognito-exception", exception: "TooManyRequestsException", count: 10 }, false, "kept", false],
    ["an unreachable user pool", { mode: "reset", count: 10 }, "unreachable", "kept", true],
  ])("a forced refresh refused with %s", async (_case, fault, answer, tokens, staysAuthenticated) => {
    const store = await signedIn();
    const refreshToken = storedToken("refreshToken");
    standIn.control.failNext({ operation: "GetTokensFromRefreshToken", ...fault });
    await expect(store.ensureValidSession(true)).resolves.toBe(answer);
    if (tokens === "kept") expect(storedToken("refreshToken")).toBe(refreshToken);
    else await vi.waitFor(() => expect(storage.size).toBe(0));
    expect([store.isAuthenticated, store.sessionExpired, store.error]).toEqual([staysAuthenticated, false, ""]);
  }, 30_000);

  it("signs out by revoking the refresh token and emptying the secret store", async () => {
    const store = await signedIn();
    const refreshToken = storedToken("refreshToken")!;
    await store.signOut();
    expect(requests({ operation: "RevokeToken" }).map((entry) => entry.status)).toEqual(["ok"]);
    expect(storage.size).toBe(0);
    expect(store.isAuthenticated).toBe(false);
    expect(JSON.stringify(requests())).not.toContain(refreshToken);
  });

  it("restores the session on the next start from the same secret store, and logs no token", async () => {
    await signedIn();
    const accessToken = storedToken("accessToken")!;
    configure();
    const restarted = new AuthStore(signInGateway);
    await restarted.checkAuthenticated();
    expect([restarted.isAuthenticated, restarted.hasChecked]).toEqual([true, true]);
    await hostApi.getMyHostVenues();
    expect(JSON.stringify(requests())).not.toContain(accessToken);
    expect(JSON.stringify(requests())).not.toContain(HOST.password);
  });

  // Each pass of the sign-in client over the stored session reads its access token once.
  it("reads the stored session once for each request it authorises", async () => {
    await signedIn();
    const reads = vi.spyOn(storage, "getItem");
    await Promise.all([hostApi.getMyProfile(), hostApi.getMyHostVenues()]);
    const accessTokenReads = reads.mock.calls.filter(([key]) => key.endsWith(".accessToken"));
    expect(accessTokenReads).toHaveLength(2);
    expect(requests({ operation: "GetMyProfile" }).at(-1)?.authMode).toBe("userPool");
  });
});

describe("GraphQL failures", () => {
  it.each([
    ["a GraphQL error", "graphql-error"],
    ["an HTTP 500", "http-500"],
    ["a reset connection", "reset"],
  ])("turn %s into a service failure", async (_case, mode) => {
    await signedIn();
    // The client retries a failed request a few times before it gives up.
    standIn.control.failNext({ operation: "GetMyProfile", mode, count: 10 });
    const failure = await hostApi.getMyProfile().catch((reason: unknown) => reason);
    expect(isServiceFailure(failure)).toBe(true);
  });
});

describe("region change", () => {
  it("signs out, empties the registry and sends the next call to the new region", async () => {
    const auth = await signedIn();
    const registry = new SubscriptionRegistry({
      ensureValidSession: (force) => auth.ensureValidSession(force),
      subscribe: createSubscriber(graphqlSubscribe),
      onSessionExpired: () => auth.markSessionExpired(),
    });
    registry.register("overlay-lang-s-fr", doc.OnViewerTranslationUpdate, { sessionId: "s", language: "fr" }, { next: () => {} });
    const store = new RegionStore({ config: regions, storage: () => null });
    store.setTransition({
      signOut: () => auth.signOut(),
      onChange: (region, code) => {
        registry.unregisterAll();
        resetGraphqlClient();
        configureCloudClients(region, code, storage);
      },
    });
    await store.changeRegion("eu-west-2");
    expect([auth.isAuthenticated, registry.size, storage.size]).toEqual([false, 0, 0]);
    standIn.control.clearRequests({});
    await hostApi.checkUserExists(HOST.email);
    expect(requests({ service: "graphql" }).map((entry) => [entry.service, entry.operation, entry.pool])).toEqual([["graphql", "CheckUserExists", regions.regions["eu-west-2"].cognitoPoolId]]);
  });
});

describe("live subscriptions", () => {
  it("delivers a pushed caption, and a later one after the socket was dropped", async () => {
    const auth = await signedIn();
    const sessionId = standIn.control.sessions({})[0].sessionId;
    const registry = new SubscriptionRegistry({
      ensureValidSession: (force) => auth.ensureValidSession(force),
      subscribe: createSubscriber(graphqlSubscribe),
      onSessionExpired: () => auth.markSessionExpired(),
    });
    const states: ConnectionState[] = [];
    const stop = listenConnectionState((channel, callback) => Hub.listen(channel as "api", callback), (state) => {
      states.push(state);
      registry.handleConnectionState(state);
    });
    const captions: string[] = [];
    try {
      registry.register(`overlay-lang-${sessionId}-fr`, doc.OnViewerTranslationUpdate, { sessionId, language: "fr" }, {
        next: (message) => captions.push((message as { data: { onViewerTranslationUpdate: { translatedText: string } } }).data.onViewerTranslationUpdate.translatedText),
      });
      await vi.waitFor(() => expect(states).toContain("Connected"), { timeout: 10_000 });
      // The subscription is acknowledged shortly after the socket connects.
      await vi.waitFor(() => {
        standIn.control.pushCaption({ sessionId, language: "fr", translatedText: "bonjour" });
        expect(captions).toContain("bonjour");
      }, { timeout: 10_000, interval: 300 });
      standIn.control.dropSockets({});
      await vi.waitFor(() => expect(states).toContain("ConnectionDisrupted"), { timeout: 10_000 });
      await vi.waitFor(() => {
        standIn.control.pushCaption({ sessionId, language: "fr", translatedText: "encore" });
        expect(captions).toContain("encore");
      }, { timeout: 20_000, interval: 500 });
      // Once the socket is back the registry forces a refresh and makes its entry again.
      await vi.waitFor(() => expect(requests({ operation: "GetTokensFromRefreshToken" }).length).toBeGreaterThanOrEqual(1), { timeout: 10_000 });
      await new Promise((done) => setTimeout(done, 500));
      await vi.waitFor(() => {
        standIn.control.pushCaption({ sessionId, language: "fr", translatedText: "toujours" });
        expect(captions).toContain("toujours");
      }, { timeout: 10_000, interval: 300 });
      // One subscription, not two: a caption pushed once arrives once.
      standIn.control.pushCaption({ sessionId, language: "fr", translatedText: "une fois" });
      await new Promise((done) => setTimeout(done, 1000));
      expect(captions.filter((text) => text === "une fois")).toEqual(["une fois"]);
    } finally {
      stop();
      registry.unregisterAll();
    }
  }, 40_000);
});
