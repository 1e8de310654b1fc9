// @vitest-environment node
// A signed-in page keeps no token in local storage: the sign-in client writes only to the token
// storage it is given. The page's local storage is a recording one the cloud clients find on window.
import { afterAll, beforeAll, expect, it, vi } from "vitest";

const pageStorage = vi.hoisted(() => {
  const items = new Map<string, string>();
  const written: string[] = [];
  const storage = {
    get length() {
      return items.size;
    },
    key: (index: number) => [...items.keys()][index] ?? null,
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => {
      written.push(key);
      items.set(key, value);
    },
    removeItem: (key: string) => void items.delete(key),
    clear: () => items.clear(),
  };
  (globalThis as { window?: unknown }).window = { localStorage: storage, navigator: { onLine: true }, addEventListener: () => {}, removeEventListener: () => {} };
  return { items, written };
});

import { AuthStore } from "../../stores/authStore";
import { startStandIn, type StandIn } from "../../../tests/service/index.mjs";
import { configureCloudClients } from "./cloudConfig";
import { hostApi } from "./graphql/api";
import { resetGraphqlClient } from "./graphql/client";
import { validateRegionsConfig } from "./regionsConfig";
import { signInGateway } from "./signInGateway";
import { memoryStorage } from "./tokenStorage";

let standIn: StandIn;

beforeAll(async () => {
  standIn = await startStandIn();
});

afterAll(async () => {
  await standIn.close();
});

it("signs in, calls the service and signs out without writing local storage", async () => {
  const sydney = validateRegionsConfig(standIn.regions)!.regions["ap-southeast-2"];
  const storage = memoryStorage();
  resetGraphqlClient();
  configureCloudClients(sydney, "ap-southeast-2", storage);
  const store = new AuthStore(signInGateway);
  await store.initiateAuth("host@demo.test");
  await store.signInWithPassword("host@demo.test", "demo-pass-1");
  expect(store.isAuthenticated).toBe(true);
  await hostApi.getMyProfile();
  expect(storage.size).toBeGreaterThan(0);
  await store.signOut();
  expect(pageStorage.written).toEqual([]);
  expect(storage.size).toBe(0);
});
