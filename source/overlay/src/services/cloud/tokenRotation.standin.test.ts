// @vitest-environment node
// Refresh-token rotation at the stand-in through the real sign-in client and the keychain storage
// over a secret store that outlives the page, as the native one does.
import { fetchAuthSession, signIn } from "aws-amplify/auth";
import { beforeEach, expect, it } from "vitest";

import type { StandIn } from "../../../tests/service/index.mjs";
import { AuthStore } from "../../stores/authStore";
import { recordingLogger } from "../../test-helpers/recordingLogger";
import { eventually, standInForFile } from "../../test-helpers/standInSession";
import { configureCloudClients } from "./cloudConfig";
import { hostApi } from "./graphql/api";
import { resetGraphqlClient } from "./graphql/client";
import { signInGateway } from "./signInGateway";
import { KeychainStorage } from "./tokenStorage";

let standIn: StandIn;

// The secret store's items across page loads; writes of keys that `failing` names fail.
function secretStore() {
  const items = new Map<string, string>();
  let failing: (key: string) => boolean = () => false;
  const invoke = async (cmd: string, args: Record<string, unknown> = {}) => {
    const key = String(args.key);
    if (cmd === "keychain_set") {
      if (failing(key)) throw new Error("the secret service refused the item");
      items.set(key, String(args.value));
    }
    if (cmd === "keychain_remove") items.delete(key);
    return cmd === "keychain_get" ? (items.get(key) ?? null) : null;
  };
  const refreshToken = () => [...items].find(([key]) => key.endsWith(".refreshToken"))?.[1];
  return { invoke, refreshToken, failWrites: (which: (key: string) => boolean) => (failing = which) };
}

// One page load: the clients configured with a keychain storage over the store.
function loadPage(store: ReturnType<typeof secretStore>, logger = recordingLogger()) {
  const code = standIn.regions.primary;
  resetGraphqlClient();
  configureCloudClients(standIn.regions.regions[code], code, new KeychainStorage(store.invoke, logger));
  return logger;
}

async function signInHost() {
  const result = await signIn({ username: "host@demo.test", password: "demo-pass-1", options: { authFlowType: "USER_PASSWORD_AUTH" } });
  expect(result.isSignedIn).toBe(true);
}

standInForFile((started) => (standIn = started));
// The rotated-out token is refused at once.
beforeEach(() => standIn.control.setRefreshGrace({ seconds: 0 }));

it("stores the rotated refresh token, so the session survives a restart", async () => {
  const store = secretStore();
  loadPage(store);
  await signInHost();
  const first = store.refreshToken();
  await fetchAuthSession({ forceRefresh: true });
  const rotated = store.refreshToken();
  expect(rotated).toEqual(expect.any(String));
  expect(rotated).not.toBe(first);

  loadPage(store);
  expect((await fetchAuthSession({ forceRefresh: true })).tokens?.accessToken).toBeDefined();
  expect(store.refreshToken()).not.toBe(rotated);
  await expect(hostApi.getMyProfile()).resolves.toMatchObject({ email: "host@demo.test" });
  expect(standIn.control.requests({ operation: "GetTokensFromRefreshToken" }).map((entry) => entry.status)).toEqual(["ok", "ok"]);
});

it("logs a failed write of the rotated token; the session serves until its access token expires, then it is refused", async () => {
  // The sign-in client counts a token as expired 5 s before it is.
  standIn.control.setTokenLifetimes({ accessSeconds: 8, idSeconds: 8 });
  const store = secretStore();
  const logger = loadPage(store);
  await signInHost();
  const stored = store.refreshToken();
  store.failWrites((key) => key.endsWith(".refreshToken"));

  const auth = new AuthStore(signInGateway);
  const refreshedAt = Date.now();
  await expect(auth.ensureValidSession(true)).resolves.toBe(true);
  expect(logger.lines()).toEqual([
    "warn keychainStorage: storing the rotated refresh token failed; the stored one stays (error=the secret service refused the item)",
  ]);
  expect(store.refreshToken()).toBe(stored);
  await expect(hostApi.getMyProfile()).resolves.toMatchObject({ email: "host@demo.test" });

  // Once the access token has expired the next refresh sends the stored, rotated-out token.
  await eventually(() => Date.now() - refreshedAt > 3500, 10_000);
  await expect(auth.ensureValidSession()).resolves.toBe(false);
  expect(standIn.control.requests({ operation: "GetTokensFromRefreshToken" }).map((entry) => entry.status)).toEqual(["ok", "RefreshTokenReuseException"]);
});

it("keeps a sign-in the secret store refuses in memory for the page and says so once; the next page load has no session", async () => {
  const store = secretStore();
  store.failWrites(() => true);
  const code = standIn.regions.primary;
  resetGraphqlClient();
  const storage = new KeychainStorage(store.invoke, recordingLogger());
  let told = 0;
  storage.onHeldInMemory(() => (told += 1));
  configureCloudClients(standIn.regions.regions[code], code, storage);

  const auth = new AuthStore(signInGateway);
  await auth.signInWithPassword("host@demo.test", "demo-pass-1");
  expect([auth.isAuthenticated, auth.error]).toEqual([true, ""]);
  expect(told).toBe(1);
  expect(store.refreshToken()).toBeUndefined();
  await expect(hostApi.getMyProfile()).resolves.toMatchObject({ email: "host@demo.test" });
  await expect(auth.ensureValidSession(true)).resolves.toBe(true);
  expect(told).toBe(1);

  loadPage(store);
  const next = new AuthStore(signInGateway);
  await next.checkAuthenticated();
  expect(next.isAuthenticated).toBe(false);
});
