// @vitest-environment node
// The real cloud clients against the stand-in when the service disrupts them: subscriptions
// failed by the service or by an expired token, a refused handshake, an outage, refused tokens,
// calls answered too late or never, and a start while the service is unreachable.
import { Hub } from "aws-amplify/utils";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { AuthStore } from "../../stores/authStore";
import { HostStore } from "../../stores/hostStore";
import { startStandIn, type StandIn } from "../../../tests/service/index.mjs";
import { setCloudCallLimit } from "./cloudCallLimit";
import { configureCloudClients } from "./cloudConfig";
import { hostApi } from "./graphql/api";
import * as doc from "./graphql/documents";
import { failureErrorType, onAuthRefusal, resetGraphqlClient } from "./graphql/client";
import { validateRegionsConfig, type RegionConfig } from "./regionsConfig";
import { signInGateway } from "./signInGateway";
import {
  createSubscriber,
  graphqlSubscribe,
  hubSubscriptionAcks,
  listenConnectionState,
  SubscriptionRegistry,
  type HubListen,
} from "./subscriptionRegistry";
import { memoryStorage, type MemoryStorage } from "./tokenStorage";

interface RequestEntry {
  seq: number;
  at: number;
  service: string;
  operation: string;
  status: unknown;
  variables?: Record<string, unknown>;
}

const HOST = { email: "host@demo.test", password: "demo-pass-1" };
const CODE = { email: "code@demo.test" };
const hubListen: HubListen = (channel, callback) => Hub.listen(channel as "api", callback);

let standIn: StandIn;
let sydney: RegionConfig;
let storage: MemoryStorage;
let sessionId: string;
const cleanups: (() => void)[] = [];

const requests = (filter: { service?: string; operation?: string } = {}) => standIn.control.requests(filter) as RequestEntry[];
const storedItems = () => Object.fromEntries([...(storage as unknown as { items: Map<string, string> }).items].filter(([key]) => /\.(accessToken|idToken|refreshToken)$/.test(key)));
const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

async function signedIn(): Promise<AuthStore> {
  const store = new AuthStore(signInGateway);
  await store.signInWithPassword(HOST.email, HOST.password);
  expect(store.isAuthenticated).toBe(true);
  return store;
}

// A registry as the main window makes it, with a caption subscription and a status subscription.
function liveRegistry(auth: AuthStore) {
  const registry = new SubscriptionRegistry({
    ensureValidSession: (force) => auth.ensureValidSession(force),
    subscribe: createSubscriber(graphqlSubscribe, hubSubscriptionAcks(hubListen)),
    onSessionExpired: () => auth.markSessionExpired(),
  });
  const stopListening = listenConnectionState(hubListen, (state) => registry.handleConnectionState(state));
  const captions: string[] = [];
  registry.register(`overlay-lang-${sessionId}-fr`, doc.OnViewerTranslationUpdate, { sessionId, language: "fr" }, {
    next: (message) => captions.push((message as { data: { onViewerTranslationUpdate: { translatedText: string } } }).data.onViewerTranslationUpdate.translatedText),
  });
  registry.register(`live-status-${sessionId}`, doc.OnSessionStatusUpdate, { sessionId }, { next: () => {} });
  cleanups.push(() => {
    stopListening();
    registry.unregisterAll();
  });
  return { registry, captions };
}

const startedSince = (since: number) =>
  requests({ service: "realtime" }).filter((entry) => entry.status === "ok" && entry.at >= since && entry.operation.startsWith("On"));

// Pushed again until it arrives, then once more: that one arrives exactly once.
async function captionsFlow(captions: string[], text: string, timeout = 15_000) {
  await vi.waitFor(() => {
    standIn.control.pushCaption({ sessionId, language: "fr", translatedText: `${text} (probe)` });
    expect(captions).toContain(`${text} (probe)`);
  }, { timeout, interval: 300 });
  standIn.control.pushCaption({ sessionId, language: "fr", translatedText: text });
  await sleep(800);
  expect(captions.filter((caption) => caption === text)).toEqual([text]);
}

async function settledLive(registry: SubscriptionRegistry, captions: string[]) {
  await vi.waitFor(() => expect(startedSince(0)).toHaveLength(2), { timeout: 10_000 });
  await captionsFlow(captions, "bonjour");
  expect(registry.disrupted).toBe(false);
}

beforeAll(async () => {
  standIn = await startStandIn();
  sydney = validateRegionsConfig(standIn.regions)!.regions["ap-southeast-2"];
});

afterAll(async () => {
  await standIn.close();
});

beforeEach(() => {
  standIn.control.reset({});
  storage = memoryStorage();
  resetGraphqlClient();
  configureCloudClients(sydney, "ap-southeast-2", storage);
  sessionId = standIn.control.sessions({})[0].sessionId;
});

afterEach(async () => {
  for (const cleanup of cleanups.splice(0)) cleanup();
  setCloudCallLimit();
  await signInGateway.signOut().catch(() => {});
});

describe("live subscriptions the service ends", () => {
  it.each<[string, () => unknown]>([
    ["the service's error on every open subscription", () => standIn.control.failSubscriptions({})],
    ["the expiry of the subscriptions' token", () => {}],
  ])("come back after %s, with a refreshed token", async (caseName, disrupt) => {
    if (caseName.includes("expiry")) standIn.control.setTokenLifetimes({ accessSeconds: 9 });
    const auth = await signedIn();
    const { registry, captions } = liveRegistry(auth);
    await settledLive(registry, captions);
    const before = Date.now();
    disrupt();
    await vi.waitFor(() => expect(requests({ service: "realtime", operation: "subscription" }).length).toBeGreaterThanOrEqual(2), { timeout: 15_000 });
    await vi.waitFor(() => expect(startedSince(before)).toHaveLength(2), { timeout: 10_000 });
    expect(requests({ operation: "GetTokensFromRefreshToken" }).length).toBeGreaterThanOrEqual(1);
    await captionsFlow(captions, "encore");
    await vi.waitFor(() => expect(registry.disrupted).toBe(false));
    expect([registry.size, auth.sessionExpired]).toEqual([2, false]);
  }, 40_000);

  it("come back after a refused handshake", async () => {
    const auth = await signedIn();
    const { registry, captions } = liveRegistry(auth);
    await settledLive(registry, captions);
    const before = Date.now();
    standIn.control.refuseNextHandshake({});
    standIn.control.dropSockets({});
    await vi.waitFor(() => expect(requests({ service: "realtime", operation: "connection_init" }).some((entry) => entry.status === "unauthorized")).toBe(true), { timeout: 15_000 });
    await vi.waitFor(() => expect(startedSince(before)).toHaveLength(2), { timeout: 25_000 });
    await captionsFlow(captions, "encore");
    await vi.waitFor(() => expect(registry.disrupted).toBe(false));
  }, 60_000);

  it("are back within 10 s of the service's return after a 15 s outage, each caption once", async () => {
    const auth = await signedIn();
    const { registry, captions } = liveRegistry(auth);
    await settledLive(registry, captions);
    const returnsAt = Date.now() + 15_000;
    standIn.control.outage({ seconds: 15 });
    await vi.waitFor(() => expect(registry.disrupted).toBe(true), { timeout: 5000 });
    await vi.waitFor(() => expect(startedSince(returnsAt)).toHaveLength(2), { timeout: 30_000, interval: 100 });
    expect(Math.max(...startedSince(returnsAt).map((entry) => entry.at)) - returnsAt).toBeLessThan(10_000);
    await captionsFlow(captions, "après la panne");
    expect([registry.size, auth.sessionExpired]).toEqual([2, false]);
  }, 60_000);
});

describe("a refused token", () => {
  it("reaches the caller as UnauthorizedException, and a refused refresh then expires the session", async () => {
    const auth = await signedIn();
    const { registry } = liveRegistry(auth);
    const refusals: number[] = [];
    cleanups.push(onAuthRefusal(() => refusals.push(Date.now())));
    standIn.control.revokeTokens({ email: HOST.email });
    const failure = await hostApi.getMyProfile().catch((reason: unknown) => reason);
    expect(failureErrorType(failure)).toBe("UnauthorizedException");
    expect(String(failure)).not.toContain("Unknown error");
    expect(refusals).toHaveLength(1);
    await registry.handleAuthRefusal();
    expect([auth.sessionExpired, registry.size]).toEqual([true, 0]);
  });
});

// Each call is answered 2.5 s late, past the shortened limit; the test waits for that answer so
// that it lands before the next test.
describe("calls that get no answer", () => {
  beforeEach(() => setCloudCallLimit(1500));
  const LATE_MS = 2500;

  it.each<[string, string, (auth: AuthStore) => Promise<void>, string]>([
    ["the account check", "CheckUserExists", (auth) => auth.initiateAuth(HOST.email), "A network error has occurred."],
    ["the password step", "InitiateAuth", (auth) => auth.signInWithPassword(HOST.email, HOST.password), "A network error has occurred."],
  ])("%s fails in time with its text and the form usable again", async (_case, operation, step, text) => {
    const auth = new AuthStore(signInGateway);
    standIn.control.delayNext({ operation, ms: LATE_MS });
    const started = Date.now();
    await step(auth);
    expect(Date.now() - started).toBeLessThan(LATE_MS);
    expect([auth.isLoading, auth.error, auth.isAuthenticated]).toEqual([false, text, false]);
    await sleep(LATE_MS);
  });

  it("a start fails in time with its text", async () => {
    await signedIn();
    const store = new HostStore({ api: hostApi, applySessionStart: () => {} });
    standIn.control.delayNext({ operation: "StartHostSession", ms: LATE_MS });
    const started = Date.now();
    await expect(store.startSession(sessionId, "conn-1")).resolves.toBeNull();
    expect(Date.now() - started).toBeLessThan(LATE_MS);
    expect(store.error).toBe("A network error has occurred.");
    await sleep(LATE_MS);
  });

  it("the launch check ends in time with the stored session kept, and signs in once the refresh is answered", async () => {
    standIn.control.setTokenLifetimes({ accessSeconds: 6 });
    await signedIn();
    await sleep(1500);
    const stored = storedItems();
    standIn.control.delayNext({ operation: "GetTokensFromRefreshToken", ms: LATE_MS });
    const restarted = new AuthStore(signInGateway);
    const started = Date.now();
    await restarted.checkAuthenticated();
    expect(Date.now() - started).toBeLessThan(LATE_MS);
    expect([restarted.hasChecked, restarted.isAuthenticated, restarted.isLoading]).toEqual([true, false, false]);
    expect(storedItems()).toEqual(stored);
    // Checked again 5 s later; the late answer of the first refresh has come by then too.
    await vi.waitFor(() => expect(restarted.isAuthenticated).toBe(true), { timeout: 10_000, interval: 200 });
    expect(restarted.sessionExpired).toBe(false);
  }, 20_000);
});

// One call is held without an answer until its socket closes; later ones are answered.
describe("a call that is never answered", () => {
  beforeEach(() => setCloudCallLimit(1500));

  it.each<[string, string, (auth: AuthStore) => Promise<void>]>([
    ["the account check", "CheckUserExists", (auth) => auth.initiateAuth(HOST.email)],
    ["the password step", "InitiateAuth", (auth) => auth.signInWithPassword(HOST.email, HOST.password)],
  ])("%s fails at the limit with the network failure text, and the next try is sent and answered", async (_case, operation, step) => {
    const auth = new AuthStore(signInGateway);
    const since = logPosition();
    standIn.control.holdNext({ operation });
    await step(auth);
    expect([auth.isLoading, auth.error, auth.isAuthenticated]).toEqual([false, "A network error has occurred.", false]);
    await auth.initiateAuth(HOST.email);
    await auth.signInWithPassword(HOST.email, HOST.password);
    expect([auth.error, auth.isAuthenticated]).toEqual(["", true]);
    expect(standIn.control.requests({ since, operation }).map((entry) => entry.status)).toEqual(["held", "ok"]);
  });
  // The log's position now, and the refreshes logged after a position.
  const logPosition = () => Math.max(0, ...requests().map((entry) => entry.seq));
  const refreshesSince = (since: number) => standIn.control.requests({ since, service: "cognito", operation: "GetTokensFromRefreshToken" });

  it("a code request abandoned at the limit changes nothing when it fails later: the code of the newest e-mail signs in", async () => {
    const auth = new AuthStore(signInGateway);
    standIn.control.holdNext({ operation: "InitiateAuth" });
    await auth.initiateAuth(CODE.email);
    expect(auth.error).toBe("A network error has occurred.");
    await auth.resendOtp();
    expect([auth.error, auth.nextChallenge]).toEqual(["", "otp"]);
    // The network gives up on the abandoned request at last.
    standIn.control.closeHeld({});
    await sleep(300);
    await auth.verifyOtp(standIn.control.lastCode(CODE) as string);
    expect([auth.isAuthenticated, auth.error]).toEqual([true, ""]);
  });

  it("Verify's limit leaves a resend sent while it hung alone: the resend's answer comes in time and the newest code signs in", async () => {
    const auth = new AuthStore(signInGateway);
    await auth.initiateAuth(CODE.email);
    expect(auth.nextChallenge).toBe("otp");
    const since = logPosition();
    standIn.control.holdNext({ operation: "RespondToAuthChallenge" });
    setCloudCallLimit(1000);
    const verifying = auth.verifyOtp("000000");
    await vi.waitFor(() => expect(standIn.control.requests({ since, operation: "RespondToAuthChallenge" })).toHaveLength(1));
    // The resend's own limit is longer than its answer's delay; Verify's ends while it waits.
    setCloudCallLimit(5000);
    standIn.control.delayNext({ operation: "InitiateAuth", ms: 2000 });
    const resending = auth.resendOtp();
    await verifying;
    await resending;
    expect(standIn.control.requests({ since, operation: "InitiateAuth" }).map((entry) => entry.status)).toEqual(["ok"]);
    await auth.verifyOtp(standIn.control.lastCode(CODE) as string);
    expect([auth.isAuthenticated, auth.error]).toEqual([true, ""]);
  });

  it("a password step answered after the limit stores nothing: the tokens of the sign-in that followed stay", async () => {
    const auth = new AuthStore(signInGateway);
    standIn.control.delayNext({ operation: "InitiateAuth", ms: 2500 });
    await auth.signInWithPassword(HOST.email, HOST.password);
    expect([auth.error, auth.isAuthenticated]).toEqual(["A network error has occurred.", false]);
    await auth.initiateAuth(CODE.email);
    await auth.verifyOtp(standIn.control.lastCode(CODE) as string);
    expect(auth.isAuthenticated).toBe(true);
    const stored = storedItems();
    await sleep(2500);
    expect(storedItems()).toEqual(stored);
    await expect(hostApi.getMyProfile()).resolves.toMatchObject({ email: CODE.email });
  });

  it("a refresh answered after a sign-out cleared the tokens does not put them back", async () => {
    standIn.control.setTokenLifetimes({ accessSeconds: 6 });
    const auth = await signedIn();
    await sleep(1500);
    standIn.control.delayNext({ operation: "GetTokensFromRefreshToken", ms: 1000 });
    // The revocation fails, so the refresh token is still good when the refresh is answered.
    standIn.control.failNext({ operation: "RevokeToken", mode: "http-500" });
    const refreshing = auth.ensureValidSession();
    await sleep(200);
    await auth.signOut();
    expect(storedItems()).toEqual({});
    await refreshing;
    await vi.waitFor(() => expect(refreshesSince(0).map((entry) => entry.status)).toContain("ok"), { timeout: 5000 });
    await sleep(300);
    expect(storedItems()).toEqual({});
  });

  it("a sign-out whose revocation is never answered ends at the limit and leaves a later sign-in's tokens alone", async () => {
    const auth = await signedIn();
    standIn.control.holdNext({ operation: "RevokeToken" });
    const started = Date.now();
    await auth.signOut();
    expect(Date.now() - started).toBeLessThan(2500);
    expect(storedItems()).toEqual({});
    await auth.signInWithPassword(HOST.email, HOST.password);
    const stored = storedItems();
    expect(Object.keys(stored)).toHaveLength(3);
    // Closes a socket still held.
    standIn.control.reset({});
    await sleep(3000);
    expect(storedItems()).toEqual(stored);
  });

  it("live: captions come back after a token-expired error once a new refresh is answered", async () => {
    const auth = await signedIn();
    const { registry, captions } = liveRegistry(auth);
    await settledLive(registry, captions);
    const since = logPosition();
    standIn.control.holdNext({ operation: "GetTokensFromRefreshToken" });
    standIn.control.failSubscriptions({});
    const refreshes = () => refreshesSince(since);
    await vi.waitFor(() => expect(refreshes().map((entry) => entry.status)).toEqual(["held"]), { timeout: 10_000 });
    const limitAt = refreshes()[0].at + 1500;
    await captionsFlow(captions, "encore", 30_000);
    expect(Date.now() - limitAt).toBeLessThan(30_000);
    expect(refreshes().map((entry) => entry.status).slice(0, 2)).toEqual(["held", "ok"]);
    expect([registry.disrupted, auth.sessionExpired]).toEqual([false, false]);
  }, 60_000);

  it("at launch: the check ends, and a sign-in then sends InitiateAuth and succeeds", async () => {
    standIn.control.setTokenLifetimes({ accessSeconds: 6 });
    await signedIn();
    await sleep(1500);
    const heldFrom = logPosition();
    standIn.control.holdNext({ operation: "GetTokensFromRefreshToken" });
    const restarted = new AuthStore(signInGateway);
    await restarted.checkAuthenticated();
    expect([restarted.hasChecked, restarted.isAuthenticated]).toEqual([true, false]);
    expect(refreshesSince(heldFrom).map((entry) => entry.status)).toEqual(["held"]);
    const since = logPosition();
    await restarted.signInWithPassword(HOST.email, HOST.password);
    expect([restarted.isAuthenticated, restarted.error]).toEqual([true, ""]);
    expect(standIn.control.requests({ since, operation: "InitiateAuth" }).map((entry) => entry.status)).toEqual(["ok"]);
  }, 20_000);
});

describe("a start while the service is unreachable", () => {
  it("keeps the stored session and shows the frame without a sign-in once the service is back", async () => {
    standIn.control.setTokenLifetimes({ accessSeconds: 6 });
    await signedIn();
    await sleep(1500);
    const stored = storedItems();
    expect(Object.keys(stored)).toHaveLength(3);
    standIn.control.outage({ seconds: 3 });
    const restarted = new AuthStore(signInGateway);
    await restarted.checkAuthenticated();
    expect([restarted.hasChecked, restarted.isAuthenticated]).toEqual([true, false]);
    expect(storedItems()).toEqual(stored);
    await vi.waitFor(() => expect(restarted.isAuthenticated).toBe(true), { timeout: 15_000, interval: 200 });
    expect([restarted.sessionExpired, restarted.error]).toEqual([false, ""]);
    expect(Object.keys(storedItems())).toEqual(Object.keys(stored));
    expect(requests({ service: "cognito", operation: "InitiateAuth" })).toHaveLength(1);
  }, 30_000);
});
