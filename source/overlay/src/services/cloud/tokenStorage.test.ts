import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { FakeHostBridge } from "../../test-helpers/fakeHostBridge";
import { recordingLogger } from "../../test-helpers/recordingLogger";
import { createSecureStorage, KeychainStorage, memoryStorage, migrateLegacyTokens, sharedMemoryStorage } from "./tokenStorage";

// A secret store as the native commands see it, with failures on demand.
function keychain(initial: Record<string, string> = {}, logger = recordingLogger()) {
  const items = new Map(Object.entries(initial));
  const calls: string[] = [];
  const failing = new Set<string>();
  const invoke = async (cmd: string, args: Record<string, unknown> = {}) => {
    const key = String(args.key);
    calls.push(`${cmd} ${key}`);
    if (failing.has(key)) throw new Error(`keychain error for ${key}`);
    if (cmd === "keychain_set") items.set(key, String(args.value));
    if (cmd === "keychain_remove") items.delete(key);
    if (cmd === "keychain_get") return items.get(key) ?? null;
    return null;
  };
  return { items, calls, failing, logger, storage: new KeychainStorage(invoke, logger) };
}

describe("KeychainStorage", () => {
  it("answers the cached value when the store answers null for a key it wrote", async () => {
    const { items, storage } = keychain();
    await storage.setItem("k", "v1");
    items.delete("k");
    await expect(storage.getItem("k")).resolves.toBe("v1");
    await expect(storage.getItem("never")).resolves.toBeNull();
  });

  it("shares a read under way with the reads of its key asked meanwhile, until the key is written", async () => {
    const held: Array<{ cmd: string; args: Record<string, unknown>; answer: (value: unknown) => void; fail: (reason: Error) => void }> = [];
    const invoke = (cmd: string, args: Record<string, unknown> = {}) =>
      new Promise<unknown>((answer, fail) => held.push({ cmd, args, answer, fail }));
    const storage = new KeychainStorage(invoke);

    const first = storage.getItem("k");
    const joined = storage.getItem("k");
    const other = storage.getItem("other");
    expect(held.map(({ cmd, args }) => `${cmd} ${String(args.key)}`)).toEqual(["keychain_get k", "keychain_get other"]);
    const written = storage.setItem("k", "v2");
    const afterWrite = storage.getItem("k");
    expect(held.map(({ cmd, args }) => `${cmd} ${String(args.key)}`).slice(2)).toEqual(["keychain_set k", "keychain_get k"]);

    held[0].answer("v1");
    held[1].answer(null);
    held[2].answer(null);
    held[3].answer("v2");
    await expect(first).resolves.toBe("v1");
    await expect(joined).resolves.toBe("v1");
    await expect(other).resolves.toBeNull();
    await written;
    await expect(afterWrite).resolves.toBe("v2");

    // A failed read fails every reader that joined it; the next read asks again.
    const failing = storage.getItem("k");
    const joinedFailing = storage.getItem("k");
    held[4].fail(new Error("keychain store is missing chunk 1"));
    await expect(failing).rejects.toThrow("missing chunk 1");
    await expect(joinedFailing).rejects.toThrow("missing chunk 1");
    expect(storage.failedReads).toBe(1);
    const again = storage.getItem("k");
    expect(held).toHaveLength(6);
    held[5].answer("v3");
    await expect(again).resolves.toBe("v3");
  });

  it("logs a failed read with the item's own name, not the key that names the user, and the store's error", async () => {
    const access = "CognitoIdentityServiceProvider.client.user-42.accessToken";
    const { failing, logger, storage } = keychain({ [access]: "a1" });
    failing.add(access);
    await expect(storage.getItem(access)).rejects.toThrow();
    expect(logger.lines()).toEqual([`warn keychainStorage: reading a stored item failed (item=accessToken error=keychain error for ${access})`]);
  });

  it("counts a non-string answer as none", async () => {
    const storage = new KeychainStorage(async () => ({ value: "x" }));
    await expect(storage.getItem("k")).resolves.toBeNull();
  });

  it("clear removes only the keys this page used, and none on a fresh page", async () => {
    const fresh = keychain({ "earlier-run": "token" });
    await fresh.storage.clear();
    expect(fresh.items.has("earlier-run")).toBe(true);

    const { items, calls, storage } = keychain({ read: "r", other: "o" });
    await storage.setItem("written", "w");
    await storage.getItem("read");
    await storage.clear();
    expect(calls.slice(-2)).toEqual(["keychain_remove written", "keychain_remove read"]);
    expect([...items.keys()]).toEqual(["other"]);
    expect(storage.rememberedKeys).toEqual([]);
  });

  it("remembers nothing after a failed strict write and keeps the key after a failed removal", async () => {
    const { failing, storage } = keychain();
    failing.add("a");
    await expect(storage.storeItem("a", "1")).rejects.toThrow("keychain error for a");
    expect(storage.rememberedKeys).toEqual([]);
    failing.delete("a");
    await storage.setItem("a", "1");
    failing.add("a");
    await expect(storage.removeItem("a")).rejects.toThrow();
    expect(storage.rememberedKeys).toEqual(["a"]);
    await expect(storage.getItem("a")).rejects.toThrow();
    expect(storage.rememberedKeys).toEqual(["a"]);
  });

  it("holds a value it could not store in memory, answers it from there, and says so once until it is stored", async () => {
    const idToken = "CognitoIdentityServiceProvider.client.host@demo.test.idToken";
    const { items, calls, failing, logger, storage } = keychain({ [idToken]: "stored-before" });
    let told = 0;
    storage.onHeldInMemory(() => (told += 1));
    failing.add(idToken);
    failing.add("LastAuthUser");
    await expect(storage.setItem(idToken, "id1")).resolves.toBeUndefined();
    await expect(storage.setItem("LastAuthUser", "host")).resolves.toBeUndefined();
    expect(told).toBe(1);
    calls.length = 0;
    expect([await storage.getItem(idToken), await storage.getItem("LastAuthUser")]).toEqual(["id1", "host"]);
    expect(calls).toEqual([]);
    expect(storage.failedReads).toBe(0);
    expect(storage.rememberedKeys).toEqual([idToken, "LastAuthUser"]);
    expect(logger.lines()).toEqual([
      "warn keychainStorage: storing an item failed; it is kept in memory only (item=idToken error=keychain error for " + idToken + ")",
      "warn keychainStorage: storing an item failed; it is kept in memory only (item=LastAuthUser error=keychain error for LastAuthUser)",
    ]);

    // Once the store takes the keys again they are read from it, and a later failure is told again.
    failing.clear();
    await storage.setItem(idToken, "id2");
    await storage.setItem("LastAuthUser", "host");
    items.set(idToken, "id3");
    expect(await storage.getItem(idToken)).toBe("id3");
    failing.add(idToken);
    await storage.setItem(idToken, "id4");
    expect(told).toBe(2);
    expect(await storage.getItem(idToken)).toBe("id4");
  });

  it("keeps a refresh token it holds, with a warning, when storing its rotated successor fails", async () => {
    const refresh = "CognitoIdentityServiceProvider.client.user.refreshToken";
    const access = "CognitoIdentityServiceProvider.client.user.accessToken";
    const { items, failing, logger, storage } = keychain({ [refresh]: "old", [access]: "a1" });
    await storage.getItem(refresh);
    await storage.getItem(access);
    failing.add(refresh);
    failing.add(access);
    await expect(storage.setItem(refresh, "rotated")).resolves.toBeUndefined();
    // Any other key is held in memory.
    await expect(storage.setItem(access, "a2")).resolves.toBeUndefined();
    failing.clear();
    expect([items.get(refresh), await storage.getItem(refresh)]).toEqual(["old", "old"]);
    expect([items.get(access), await storage.getItem(access)]).toEqual(["a1", "a2"]);
    expect(logger.lines()).toEqual([
      `warn keychainStorage: storing the rotated refresh token failed; the stored one stays (error=keychain error for ${refresh})`,
      `warn keychainStorage: storing an item failed; it is kept in memory only (item=accessToken error=keychain error for ${access})`,
    ]);

    // A page that holds no refresh token yet (a sign-in) holds it in memory, and so its rotation.
    const fresh = keychain();
    fresh.failing.add(refresh);
    await expect(fresh.storage.setItem(refresh, "first")).resolves.toBeUndefined();
    await expect(fresh.storage.setItem(refresh, "rotated")).resolves.toBeUndefined();
    expect(await fresh.storage.getItem(refresh)).toBe("rotated");
    expect(fresh.items.has(refresh)).toBe(false);
  });

  // A sign-out while the keyring stays locked: the removal fails as the writes did.
  it.each<[string, (storage: KeychainStorage) => Promise<void>]>([
    ["removeItem", async (storage) => {
      await storage.removeItem("a");
    }],
    ["clear", (storage) => storage.clear()],
  ])("%s failing drops the values held in memory only; they answer null, not the stored ones, until stored again", async (_case, remove) => {
    const { items, calls, failing, storage } = keychain({ a: "stored-before", b: "stored-before" });
    failing.add("a");
    failing.add("b");
    await storage.setItem("a", "held-a");
    await storage.setItem("b", "held-b");
    await expect(remove(storage)).rejects.toThrow("keychain error for a");
    calls.length = 0;
    expect([await storage.getItem("a"), await storage.getItem(_case === "clear" ? "b" : "a")]).toEqual([null, null]);
    expect(calls).toEqual([]);
    failing.clear();
    await storage.setItem("a", "new");
    items.set("a", "newer");
    expect(await storage.getItem("a")).toBe("newer");
  });

  it("stops clear at the first failure, leaving that key and the later ones remembered", async () => {
    const { failing, storage } = keychain();
    for (const key of ["a", "b", "c"]) await storage.setItem(key, key);
    failing.add("b");
    await expect(storage.clear()).rejects.toThrow("keychain error for b");
    expect(storage.rememberedKeys).toEqual(["b", "c"]);
  });
});

describe("memoryStorage", () => {
  it("stores, answers null for a missing key, removes and clears", async () => {
    const storage = memoryStorage([["a", "1"]]);
    await storage.setItem("b", "2");
    await storage.removeItem("a");
    await expect(storage.getItem("a")).resolves.toBeNull();
    await expect(storage.getItem("b")).resolves.toBe("2");
    await storage.clear();
    expect(storage.size).toBe(0);
  });
});

describe("createSecureStorage and migrateLegacyTokens", () => {
  let host: FakeHostBridge;
  let uninstall = () => {};
  beforeEach(() => {
    localStorage.clear();
    host = new FakeHostBridge();
  });
  afterEach(() => uninstall());

  it("uses the shared memory storage and migrates nothing outside the application", async () => {
    localStorage.setItem("CognitoIdentityServiceProvider.c.u.idToken", "t");
    expect(createSecureStorage()).toBe(sharedMemoryStorage);
    await expect(migrateLegacyTokens(sharedMemoryStorage)).resolves.toBe(0);
    expect(localStorage.length).toBe(1);
  });

  it("moves the sign-in keys into the secret store in local-storage order", async () => {
    uninstall = host.install();
    localStorage.setItem("CognitoIdentityServiceProvider.c.LastAuthUser", "u");
    localStorage.setItem("merovia.region.prod", "eu-west-2");
    localStorage.setItem("CognitoIdentityServiceProvider.c.u.accessToken", "a");
    localStorage.setItem("CognitoIdentityServiceProvider.c.u.refreshToken", "r");
    const storage = createSecureStorage();
    expect(storage).toBeInstanceOf(KeychainStorage);
    const expectedOrder = Array.from({ length: localStorage.length }, (_, i) => localStorage.key(i)!).filter((key) => key.startsWith("Cognito"));
    const expectedCalls = expectedOrder.map((key) => ({ key, value: localStorage.getItem(key) }));
    await expect(migrateLegacyTokens(storage)).resolves.toBe(3);
    expect(host.callsOf("keychain_set")).toEqual(expectedCalls);
    expect(Object.keys({ ...localStorage })).toEqual(["merovia.region.prod"]);
  });

  it("ends at the first failing write, leaving that key and the later ones in local storage", async () => {
    uninstall = host.install();
    for (const item of ["a", "b", "c"]) localStorage.setItem(`CognitoIdentityServiceProvider.${item}`, item);
    const order = Array.from({ length: 3 }, (_, i) => localStorage.key(i)!);
    host.answer("keychain_set", (args) => {
      if (args.key === order[1]) throw "Secret Service unavailable";
      return null;
    });
    await expect(migrateLegacyTokens(createSecureStorage())).rejects.toThrow("Secret Service unavailable");
    expect(localStorage.getItem(order[0])).toBeNull();
    expect(localStorage.getItem(order[1])).not.toBeNull();
    expect(localStorage.getItem(order[2])).not.toBeNull();
  });
});
