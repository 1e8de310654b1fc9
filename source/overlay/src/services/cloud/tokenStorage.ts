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
// value of each: the secret store may answer null for a key written a moment ago. A failing
// command fails the operation with its text and leaves the memory as it was before the command,
// with one exception: a refresh token that replaces one this page holds. The service rotates it at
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
export class KeychainStorage implements KeyValueStorage {
  private readonly remembered = new Set<string>();
  private readonly cache = new Map<string, string>();
  private readonly reading = new Map<string, Promise<unknown>>();
  private failed = 0;

  constructor(
    private readonly invoke: InvokeCommand,
    private readonly logger: AppLogger = appLogger,
  ) {}

  async setItem(key: string, value: string): Promise<void> {
    this.reading.delete(key);
    try {
      await this.invoke("keychain_set", { key, value });
    } catch (reason) {
      if (!(key.endsWith(REFRESH_TOKEN_KEY_END) && this.cache.has(key))) throw reason;
      this.logger.warn("keychainStorage: storing the rotated refresh token failed; the stored one stays", {
        error: errorMessage(reason),
      });
      return;
    }
    this.remembered.add(key);
    this.cache.set(key, value);
  }

  async getItem(key: string): Promise<string | null> {
    this.remembered.add(key);
    const answer = await this.read(key);
    if (typeof answer === "string") {
      this.cache.set(key, answer);
      return answer;
    }
    return this.cache.get(key) ?? null;
  }

  async removeItem(key: string): Promise<void> {
    this.reading.delete(key);
    await this.invoke("keychain_remove", { key });
    this.forget(key);
  }

  // Stops at the first failure; that key and the later ones stay remembered.
  async clear(): Promise<void> {
    for (const key of [...this.remembered]) {
      this.reading.delete(key);
      await this.invoke("keychain_remove", { key });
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

  private forget(key: string): void {
    this.remembered.delete(key);
    this.cache.delete(key);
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
    if (value !== null) await storage.setItem(key, value);
    local.removeItem(key);
  }
  return keys.length;
}
