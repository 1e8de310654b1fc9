// The signed-in user's profile, on which the control panel decides whether the user may host.

import { makeAutoObservable, runInAction } from "mobx";

import { placeholderHostApi, type HostApi } from "../services/cloud/graphql/api";
import { isServiceFailure } from "../services/cloud/graphql/client";
import type { Profile } from "../services/cloud/graphql/types";

export type ProfileApi = Pick<HostApi, "getMyProfile">;

export const PROFILE_FETCH_FAILED = "Failed to fetch profile";

export class ProfileStore {
  api: ProfileApi;
  profile: Profile | null = null;
  isLoading = false;
  error = "";

  // Until the bootstrap installs hostApi, fetching fails with "GraphQL gateway not configured".
  constructor(api: ProfileApi = placeholderHostApi) {
    this.api = api;
    makeAutoObservable(this, { api: false });
  }

  setApi(api: ProfileApi): void {
    this.api = api;
  }

  async fetchProfile(): Promise<void> {
    this.isLoading = true;
    this.error = "";
    try {
      const profile = await this.api.getMyProfile();
      runInAction(() => {
        this.profile = profile ?? null;
        this.isLoading = false;
      });
    } catch (reason) {
      runInAction(() => {
        this.profile = null;
        this.error = reason instanceof Error && !isServiceFailure(reason) ? reason.message : PROFILE_FETCH_FAILED;
        this.isLoading = false;
      });
    }
  }

  reset(): void {
    this.profile = null;
    this.isLoading = false;
    this.error = "";
  }
}
