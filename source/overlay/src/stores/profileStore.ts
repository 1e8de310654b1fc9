// The signed-in user's profile, on which the control panel decides whether the user may host.

import { makeAutoObservable, runInAction } from "mobx";

import { appLogger, type AppLogger } from "../services/appLogger";
import { placeholderHostApi, type HostApi } from "../services/cloud/graphql/api";
import { hitCloudCallLimit, NETWORK_FAILURE_TEXT } from "../services/cloud/cloudCallLimit";
import { isServiceFailure } from "../services/cloud/graphql/client";
import type { Profile } from "../services/cloud/graphql/types";
import { errorMessage } from "../services/errors";
import { pageTimers, type TimerHandle, type Timers } from "../services/timers";

export type ProfileApi = Pick<HostApi, "getMyProfile">;

export const PROFILE_FETCH_FAILED = "Failed to fetch profile";

// A failed read is tried again after 5 s, then after twice the last wait, at most 30 s.
export const PROFILE_RETRY_FIRST_MS = 5000;
export const PROFILE_RETRY_MAX_MS = 30_000;

export interface ProfilePorts {
  timers: Timers;
  logger: AppLogger;
}

export class ProfileStore {
  api: ProfileApi;
  profile: Profile | null = null;
  isLoading = false;
  error = "";
  // The last read was answered, with a profile or with none.
  answered = false;
  private readonly ports: ProfilePorts;
  private generation = 0;
  private retryTimer: TimerHandle | null = null;
  private retryDelayMs = PROFILE_RETRY_FIRST_MS;

  // Until the bootstrap installs hostApi, fetching fails with "GraphQL gateway not configured".
  constructor(api: ProfileApi = placeholderHostApi, ports: Partial<ProfilePorts> = {}) {
    this.api = api;
    this.ports = { timers: pageTimers, logger: appLogger, ...ports };
    makeAutoObservable<ProfileStore, "ports" | "generation" | "retryTimer" | "retryDelayMs">(this, {
      api: false,
      ports: false,
      generation: false,
      retryTimer: false,
      retryDelayMs: false,
    });
  }

  setApi(api: ProfileApi): void {
    this.api = api;
  }

  // A failure is logged and read again later until an answer comes or the store is reset; an
  // answer to a read that a reset or a newer read replaced is dropped.
  async fetchProfile(): Promise<void> {
    this.cancelRetry();
    const generation = ++this.generation;
    this.isLoading = true;
    this.error = "";
    try {
      const profile = await this.api.getMyProfile();
      if (generation !== this.generation) return;
      runInAction(() => {
        this.profile = profile ?? null;
        this.answered = true;
        this.isLoading = false;
        this.retryDelayMs = PROFILE_RETRY_FIRST_MS;
      });
    } catch (reason) {
      if (generation !== this.generation) return;
      const error = hitCloudCallLimit(reason) ? NETWORK_FAILURE_TEXT : reason instanceof Error && !isServiceFailure(reason) ? reason.message : PROFILE_FETCH_FAILED;
      const delayMs = this.retryDelayMs;
      this.ports.logger.warn("profileStore: reading the profile failed, retrying", {
        error: errorMessage(reason),
        retryInMs: delayMs,
      });
      runInAction(() => {
        this.profile = null;
        this.answered = false;
        this.error = error;
        this.isLoading = false;
        this.retryDelayMs = Math.min(delayMs * 2, PROFILE_RETRY_MAX_MS);
      });
      this.retryTimer = this.ports.timers.startOnce(() => {
        this.retryTimer = null;
        void this.fetchProfile();
      }, delayMs);
    }
  }

  reset(): void {
    this.cancelRetry();
    this.generation += 1;
    this.retryDelayMs = PROFILE_RETRY_FIRST_MS;
    this.profile = null;
    this.isLoading = false;
    this.error = "";
    this.answered = false;
  }

  private cancelRetry(): void {
    if (this.retryTimer === null) return;
    this.ports.timers.cancelOnce(this.retryTimer);
    this.retryTimer = null;
  }
}
