// The main window's client of the native overlay server: the feed tab id, the server's state, the
// page background of the feeds, topic registration, frame publication and the feed addresses.
// No operation ever rejects; the last failure is kept in `error`.

import { makeAutoObservable, runInAction } from "mobx";

import { appLogger, type AppLogger } from "../services/appLogger";
import type { InvokeCommand } from "../services/bridge";
import { errorMessage } from "../services/errors";
import { randomUuid } from "../services/uuid";
import { backgroundCssValue, isHexColour, TRANSPARENT, type BackgroundMode } from "./backgroundMode";

export { backgroundCssValue, parseBackgroundParam, TRANSPARENT, type BackgroundMode } from "./backgroundMode";

export const frameTypes = {
  translation: "translation",
  config: "config",
  background: "background",
  clear: "clear",
} as const;

export type FrameType = (typeof frameTypes)[keyof typeof frameTypes];


export const storageKeys = {
  tabId: "obs_tab_id",
  backgroundMode: "obs_background_mode",
  lanMode: "obs_lan_mode",
} as const;


// The native answer to a start's switch into LAN mode whose stored token could not be read (a
// locked keyring, a dismissed unlock prompt): the server stays in loopback mode.
export const LAN_TOKEN_NOT_READ = "the stored LAN token could not be read";
// The answer when no token was stored and the new one could not be stored: LAN links made with
// it would change at the next start, so the server stays in loopback mode the same way.
export const LAN_TOKEN_NOT_STORED = "the new LAN token could not be stored";

export interface SettingsStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface ObsServerPorts {
  invoke: InvokeCommand;
  storage: SettingsStorage;
  newId: () => string;
  logger: AppLogger;
}

// A UUID in its usual text form. Anything else (empty, or longer than the feed server's 256-byte
// limit) would make the server refuse every feed of this installation.
const UUID_TEXT = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
export const isUsableTabId = (id: string): boolean => UUID_TEXT.test(id);

// The caption record of one update, passed on unchanged.
export interface TranslationEventLike {
  resultId: string;
  [field: string]: unknown;
}

export interface FeedUrls {
  composite: string;
  overlay: (overlayId: string) => string;
}

// ---- Backgrounds -------------------------------------------------------------------------------

// A stored background outside the three forms is ignored.
function readStoredBackground(text: string | null): BackgroundMode {
  if (text === null) return TRANSPARENT;
  try {
    const value: unknown = JSON.parse(text);
    if (typeof value !== "object" || value === null) return TRANSPARENT;
    const { kind, hex } = value as { kind?: unknown; hex?: unknown };
    if (kind === "transparent") return TRANSPARENT;
    if ((kind === "chroma" || kind === "solid") && typeof hex === "string" && isHexColour(hex)) {
      return { kind, hex };
    }
  } catch {
    // Unreadable text: the default.
  }
  return TRANSPARENT;
}

// ---- Server answers ----------------------------------------------------------------------------

interface ServerInfo {
  displayHost: string;
  port: number;
  lanEnabled: boolean;
  lanToken: string | null;
}

function readServerInfo(value: unknown): ServerInfo {
  const info = (value ?? {}) as Record<string, unknown>;
  if (typeof info.displayHost !== "string" || typeof info.port !== "number" || typeof info.lanEnabled !== "boolean") {
    throw new Error("the overlay server answered without its state");
  }
  return {
    displayHost: info.displayHost,
    port: info.port,
    lanEnabled: info.lanEnabled,
    lanToken: typeof info.lanToken === "string" ? info.lanToken : null,
  };
}

function localUrlOf(info: ServerInfo): string {
  return `http://${info.displayHost}:${info.port}`;
}

function lanUrlOf(info: ServerInfo): string | null {
  if (!info.lanEnabled) return null;
  const base = localUrlOf(info);
  return info.lanToken ? `${base}?t=${info.lanToken}` : base;
}

const memoryStorage = (): SettingsStorage => {
  const values = new Map<string, string>();
  return { getItem: (key) => values.get(key) ?? null, setItem: (key, value) => void values.set(key, value) };
};

function pageStorage(): SettingsStorage {
  try {
    if (typeof localStorage !== "undefined") return localStorage;
  } catch {
    // Storage refused by the page's settings.
  }
  return memoryStorage();
}

// ---- Store -------------------------------------------------------------------------------------

export class ObsServerStore {
  running = false;
  port = 0;
  lanMode = false;
  localUrl = "";
  lanUrl: string | null = null;
  error: string | null = null;
  backgroundMode: BackgroundMode;
  desiredLanMode: boolean;
  // The host's switch into LAN mode gave a new token: every LAN link shown before is refused now.
  lanLinksRenewed = false;
  // LAN mode stayed off at start because its stored token could not be read, or a new one could
  // not be stored; retryLanRestore asks again, keeping the links of the last run.
  lanTokenUnread = false;
  private tabId: string | null = null;
  // Held in memory only: the token never goes to the page's storage or the log.
  private lanToken: string | null = null;
  private readonly ports: ObsServerPorts;

  constructor(ports: Partial<ObsServerPorts> = {}) {
    this.ports = { invoke: async () => undefined, storage: pageStorage(), newId: randomUuid, logger: appLogger, ...ports };
    this.backgroundMode = readStoredBackground(this.ports.storage.getItem(storageKeys.backgroundMode));
    const wish = this.ports.storage.getItem(storageKeys.lanMode);
    this.desiredLanMode = wish === null || wish === "true";
    makeAutoObservable<ObsServerStore, "ports" | "tabId" | "lanToken">(this, { ports: false, tabId: false, lanToken: false, obsTabId: false });
  }

  // Made and stored on first use, then kept for the life of the installation. A stored id the
  // feed server would refuse is replaced once.
  get obsTabId(): string {
    if (this.tabId === null) {
      const stored = this.ports.storage.getItem(storageKeys.tabId);
      if (stored !== null && isUsableTabId(stored)) {
        this.tabId = stored;
      } else {
        if (stored !== null) {
          const storedBytes = new TextEncoder().encode(stored).length;
          this.ports.logger.warn("obsServerStore: stored tab id replaced", { storedBytes });
        }
        this.tabId = this.ports.newId();
        this.ports.storage.setItem(storageKeys.tabId, this.tabId);
      }
    }
    return this.tabId;
  }

  private fail(reason: unknown): void {
    runInAction(() => {
      this.error = errorMessage(reason);
    });
  }

  private applyServerInfo(info: ServerInfo): void {
    this.port = info.port;
    this.lanMode = info.lanEnabled;
    this.localUrl = localUrlOf(info);
    this.lanUrl = lanUrlOf(info);
    this.lanToken = info.lanToken;
    this.error = null;
  }

  // Never retried: after a failure the state stays until the page is reloaded.
  async init(): Promise<void> {
    let info: ServerInfo;
    try {
      info = readServerInfo(await this.ports.invoke("obs_get_server_info", {}));
      runInAction(() => {
        this.running = true;
        this.applyServerInfo(info);
      });
    } catch (reason) {
      runInAction(() => {
        this.running = false;
        this.error = errorMessage(reason);
      });
      return;
    }
    if (info.lanEnabled !== this.desiredLanMode) await this.switchLanMode(this.desiredLanMode, true);
  }

  // The host's switch: going into LAN mode renews the token.
  setLanMode(enabled: boolean): Promise<void> {
    return this.switchLanMode(enabled, false);
  }

  retryLanRestore(): Promise<void> {
    return this.switchLanMode(true, true);
  }

  // `restore` applies the stored wish at start, which keeps the token of the last run. The wish
  // follows the server's answer, not the argument; a failure keeps the stored wish.
  private async switchLanMode(enabled: boolean, restore: boolean): Promise<void> {
    try {
      const args = restore ? { enabled, restore: true } : { enabled };
      const info = readServerInfo(await this.ports.invoke("obs_set_lan_mode", args));
      runInAction(() => {
        const renewed = !restore && info.lanEnabled && info.lanToken !== null && info.lanToken !== this.lanToken;
        this.applyServerInfo(info);
        this.desiredLanMode = info.lanEnabled;
        if (!info.lanEnabled) this.lanLinksRenewed = false;
        else if (renewed) this.lanLinksRenewed = true;
        this.lanTokenUnread = false;
      });
      this.ports.storage.setItem(storageKeys.lanMode, info.lanEnabled ? "true" : "false");
    } catch (reason) {
      const message = errorMessage(reason);
      if (restore && enabled && (message === LAN_TOKEN_NOT_READ || message === LAN_TOKEN_NOT_STORED)) {
        runInAction(() => {
          this.lanTokenUnread = true;
          this.error = null;
        });
        return;
      }
      this.fail(reason);
    }
  }

  private async send(cmd: string, args: Record<string, unknown>): Promise<void> {
    try {
      await this.ports.invoke(cmd, args);
      runInAction(() => {
        this.error = null;
      });
    } catch (reason) {
      this.fail(reason);
    }
  }

  // `language` labels the topic on the server's setup page; a blank one is not sent, and the server
  // keeps a label it already has.
  // A blank language drops the topic's language label; without one the label stays.
  registerOverlayTopic(sessionId: string, overlayId: string, language?: string): Promise<void> {
    const topic = { tabId: this.obsTabId, overlayId, sessionId, ...(language !== undefined ? { language } : {}) };
    return this.send("obs_register_topic", { topic });
  }

  unregisterOverlayTopic(_sessionId: string, overlayId: string): Promise<void> {
    return this.send("obs_unregister_topic", { tabId: this.obsTabId, overlayId });
  }

  // The event's own fields replace the ones before them, so its own sessionId is sent.
  publishTranslationFrame(sessionId: string, overlayId: string, event: TranslationEventLike): Promise<void> {
    const frame = { tabId: this.obsTabId, overlayId, sessionId, type: frameTypes.translation, ...event };
    return this.send("obs_publish_frame", { frame });
  }

  publishConfigFrame(sessionId: string, overlayId: string, config: object): Promise<void> {
    const frame = { tabId: this.obsTabId, overlayId, sessionId, ...config, type: frameTypes.config };
    return this.send("obs_publish_frame", { frame });
  }

  // Changes the state at once; the frame is sent without waiting and only a failure is recorded.
  setBackgroundMode(mode: BackgroundMode): void {
    this.backgroundMode = mode;
    this.ports.storage.setItem(storageKeys.backgroundMode, JSON.stringify(mode));
    const frame = { tabId: this.obsTabId, type: frameTypes.background, background: backgroundCssValue(mode) };
    this.ports.invoke("obs_publish_frame", { frame }).catch((reason: unknown) => this.fail(reason));
  }

  urls(): FeedUrls {
    const empty: FeedUrls = { composite: "", overlay: () => "" };
    if (!this.running || this.localUrl === "") return empty;
    const base = this.lanMode ? this.lanUrl : this.localUrl;
    if (!base) return empty;
    const tab = `/tab/${encodeURIComponent(this.obsTabId)}`;
    const background = this.backgroundMode;
    const feedUrl = (path: string): string => {
      const url = new URL(base);
      url.pathname = path;
      if (background.kind === "transparent") url.searchParams.delete("bg");
      else url.searchParams.set("bg", `${background.kind}=${background.hex}`);
      return url.toString();
    };
    return {
      composite: feedUrl(tab),
      overlay: (overlayId) => feedUrl(`${tab}/overlay/${encodeURIComponent(overlayId)}`),
    };
  }
}
