// Where the sign-in client keeps its session. Inside the application that is the native secret
// store, so tokens never rest in local storage.

import { appLogger, type AppLogger } from "../appLogger";
import { invoke as bridgeInvoke, isNativeHost, type InvokeCommand } from "../bridge";
import { errorMessage } from "../errors";

// The sign-in client's storage interface.
export interface KeyValueStorage {
  setItem(key: string, value: string): Promise<void>;
  getItem(key: string): Promise<string | null>;
  removeItem(key: string): Promise<void>;
  clear(): Promise<void>;
}


export const LEGACY_TOKEN_PREFIX = "CognitoIdentityServiceProvider.";

const REFRESH_TOKEN_KEY_END = ".refreshToken";

// Remembers every key this page wrote or read, so `clear` removes only those, and caches the last
// value of each: the secret store may answer null for a key written a moment ago. A failing read
// or removal fails the operation with its text and leaves the memory as it was before the command.
// A failing write is held in memory (below), with one exception: a refresh token that replaces
// one this page holds. The service rotates it at
// every refresh; when its write fails, the stored one stays and serves until the service refuses
// it, so the session lasts until it expires instead of failing the call that refreshed it.
//
// A read of a key asked while another read of it is under way shares that read's answer: the
// sign-in client reads every key of the session for each call it authorises, one after another,
// and calls made together read the same keys at the same moments. A write or removal of the key
// ends the sharing, so a read asked after it waits for its own answer.
//
// `failedReads` counts the reads the secret store failed (a shared read once): the sign-in client
// answers "no session" for a store it could not read, so the sign-in check tells the two apart by it.
//
// Any other write the secret store fails (a keyring that stays locked) keeps the value in memory
// for the life of the page: the session goes on, and its key is answered from memory until a
// write of it succeeds. `onHeldInMemory` is told when the first such key comes, so the host learns
// the session will not be remembered. `storeItem` writes or fails, holding nothing in memory.
export class KeychainStorage implements KeyValueStorage {
  private readonly remembered = new Set<string>();
  private readonly cache = new Map<string, string>();
  private readonly reading = new Map<string, Promise<unknown>>();
  private readonly inMemoryOnly = new Set<string>();
  private failed = 0;
  private heldInMemory: () => void = () => {};

  constructor(
    private readonly invoke: InvokeCommand,
    private readonly logger: AppLogger = appLogger,
  ) {}

  onHeldInMemory(listener: () => void): void {
    this.heldInMemory = listener;
  }

  async setItem(key: string, value: string): Promise<void> {
    try {
      await this.storeItem(key, value);
    } catch (reason) {
      if (key.endsWith(REFRESH_TOKEN_KEY_END) && this.cache.has(key) && !this.inMemoryOnly.has(key)) {
        this.logger.warn("keychainStorage: storing the rotated refresh token failed; the stored one stays", {
          error: errorMessage(reason),
        });
        return;
      }
      const first = this.inMemoryOnly.size === 0;
      this.inMemoryOnly.add(key);
      this.remembered.add(key);
      this.cache.set(key, value);
      // The key's last part only: the rest names the user.
      this.logger.warn("keychainStorage: storing an item failed; it is kept in memory only", { item: key.split(".").at(-1), error: errorMessage(reason) });
      if (first) this.heldInMemory();
    }
  }

  async storeItem(key: string, value: string): Promise<void> {
    this.reading.delete(key);
    await this.invoke("keychain_set", { key, value });
    this.inMemoryOnly.delete(key);
    this.remembered.add(key);
    this.cache.set(key, value);
  }

  async getItem(key: string): Promise<string | null> {
    this.remembered.add(key);
    if (this.inMemoryOnly.has(key)) return this.cache.get(key) ?? null;
    const answer = await this.read(key);
    if (typeof answer === "string") {
      this.cache.set(key, answer);
      return answer;
    }
    return this.cache.get(key) ?? null;
  }

  async removeItem(key: string): Promise<void> {
    this.reading.delete(key);
    try {
      await this.invoke("keychain_remove", { key });
    } finally {
      this.dropHeldInMemory([key]);
    }
    this.forget(key);
  }

  // Stops at the first failure; that key and the later ones stay remembered.
  async clear(): Promise<void> {
    const keys = [...this.remembered];
    for (const [index, key] of keys.entries()) {
      this.reading.delete(key);
      try {
        await this.invoke("keychain_remove", { key });
      } catch (reason) {
        this.dropHeldInMemory(keys.slice(index));
        throw reason;
      }
      this.forget(key);
    }
  }

  get rememberedKeys(): string[] {
    return [...this.remembered];
  }

  get failedReads(): number {
    return this.failed;
  }

  private read(key: string): Promise<unknown> {
    const shared = this.reading.get(key);
    if (shared) return shared;
    const read = this.invoke("keychain_get", { key });
    this.reading.set(key, read);
    const settled = () => {
      if (this.reading.get(key) === read) this.reading.delete(key);
    };
    read.then(settled, (reason: unknown) => {
      this.failed += 1;
      // The key's last part only: the rest names the user.
      this.logger.warn("keychainStorage: reading a stored item failed", { item: key.split(".").at(-1), error: errorMessage(reason) });
      settled();
    });
    return read;
  }

  // A removal drops a value held in memory only even when the store fails it (a locked keyring):
  // the key stays held in memory, so it answers null, not an older stored value, until a write of
  // it succeeds.
  private dropHeldInMemory(keys: readonly string[]): void {
    for (const key of keys) if (this.inMemoryOnly.has(key)) this.cache.delete(key);
  }

  private forget(key: string): void {
    this.remembered.delete(key);
    this.cache.delete(key);
    this.inMemoryOnly.delete(key);
  }
}

export class MemoryStorage implements KeyValueStorage {
  private readonly items: Map<string, string>;

  constructor(initial: Iterable<readonly [string, string]> = []) {
    this.items = new Map(initial);
  }

  async setItem(key: string, value: string): Promise<void> {
    this.items.set(key, value);
  }

  async getItem(key: string): Promise<string | null> {
    return this.items.get(key) ?? null;
  }

  async removeItem(key: string): Promise<void> {
    this.items.delete(key);
  }

  async clear(): Promise<void> {
    this.items.clear();
  }

  get size(): number {
    return this.items.size;
  }
}

export function memoryStorage(initial?: Iterable<readonly [string, string]>): MemoryStorage {
  return new MemoryStorage(initial);
}

// Serves pages outside the application's web view.
export const sharedMemoryStorage: MemoryStorage = memoryStorage();

export function createSecureStorage(): KeyValueStorage {
  return isNativeHost() ? new KeychainStorage((cmd, args) => bridgeInvoke(cmd, args)) : sharedMemoryStorage;
}

function pageLocalStorage(): Storage | null {
  try {
    return typeof window === "undefined" ? null : window.localStorage;
  } catch {
    return null;
  }
}

// Moves the sign-in keys an earlier version left in local storage into `storage`. The first
// failing write ends the migration with its error; that key and the later ones stay in local
// storage for the next start. Answers the number of keys found.
export async function migrateLegacyTokens(storage: KeyValueStorage): Promise<number> {
  const local = isNativeHost() ? pageLocalStorage() : null;
  if (!local) return 0;
  const keys: string[] = [];
  for (let index = 0; index < local.length; index += 1) {
    const key = local.key(index);
    if (key !== null && key.startsWith(LEGACY_TOKEN_PREFIX)) keys.push(key);
  }
  for (const key of keys) {
    const value = local.getItem(key);
    // Never held in memory only: the key leaves local storage once it is stored.
    if (value !== null) await (storage instanceof KeychainStorage ? storage.storeItem(key, value) : storage.setItem(key, value));
    local.removeItem(key);
  }
  return keys.length;
}
