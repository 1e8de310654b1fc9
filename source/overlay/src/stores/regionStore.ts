// The chosen service region, remembered in local storage, and the region change: sign-out, then
// the cloud clients reconfigured for the new region.

import { action, makeObservable, observable, computed } from "mobx";

import { loadRegionsConfig, type RegionConfig, type RegionsConfig } from "../services/cloud/regionsConfig";

export const REGION_PERSIST_KEY = "merovia.region";

export interface RegionRuntime {
  clear(): void;
}

export interface RegionTransition {
  signOut?: () => unknown;
  onChange?: (region: RegionConfig, code: string) => unknown;
}

export interface RegionListEntry {
  code: string;
  config: RegionConfig;
}

function defaultLocalStorage(): Storage | null {
  try {
    return typeof window === "undefined" ? null : window.localStorage;
  } catch {
    return null;
  }
}

export interface RegionStoreOptions {
  config?: RegionsConfig;
  persistKey?: string;
  // Null when local storage is unavailable.
  storage?: () => Storage | null;
}

export class RegionStore {
  readonly config: RegionsConfig;
  readonly persistKey: string;
  currentRegionCode: string;
  runtime: RegionRuntime | undefined = undefined;
  private transition: RegionTransition = {};
  private readonly storage: () => Storage | null;

  constructor(options: RegionStoreOptions = {}) {
    this.config = options.config ?? loadRegionsConfig();
    this.persistKey = options.persistKey ?? REGION_PERSIST_KEY;
    this.storage = options.storage ?? defaultLocalStorage;
    this.currentRegionCode = this.persistedCode() ?? this.config.primary;
    makeObservable<RegionStore, "setCode">(this, {
      currentRegionCode: observable,
      currentRegion: computed,
      setCode: action,
    });
  }

  get regionKey(): string {
    return `${this.persistKey}.${this.environment}`;
  }

  get currentRegion(): RegionConfig | undefined {
    return this.config.regions[this.currentRegionCode];
  }

  get capabilities(): RegionsConfig["capabilities"] {
    return this.config.capabilities;
  }

  get environment(): string {
    return this.config.environment || "dev";
  }

  get availableRegions(): RegionListEntry[] {
    return Object.entries(this.config.regions).map(([code, config]) => ({ code, config }));
  }

  setRuntime(runtime: RegionRuntime): void {
    this.runtime = runtime;
  }

  // The given hooks replace the installed ones of the same name; the others stay.
  setTransition(hooks: RegionTransition): void {
    this.transition = { ...this.transition, ...hooks };
  }

  // A failing hook ends the change there: the old region stays and nothing is persisted.
  async changeRegion(code: string): Promise<void> {
    if (code === this.currentRegionCode || !this.isConfigured(code)) return;
    const region = this.config.regions[code];
    this.runtime?.clear();
    if (this.transition.signOut) await this.transition.signOut();
    if (this.transition.onChange) await this.transition.onChange(region, code);
    this.setCode(code);
    this.storage()?.setItem(this.regionKey, code);
  }

  private setCode(code: string): void {
    this.currentRegionCode = code;
  }

  private isConfigured(code: unknown): code is string {
    return typeof code === "string" && Object.hasOwn(this.config.regions, code);
  }

  private persistedCode(): string | undefined {
    const local = this.storage();
    if (!local) return undefined;
    const stored = local.getItem(this.regionKey);
    if (this.isConfigured(stored)) return stored;
    const legacy = local.getItem(this.persistKey);
    return this.isConfigured(legacy) ? legacy : undefined;
  }
}
