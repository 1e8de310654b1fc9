import { describe, expect, it } from "vitest";

import { GraphqlServiceFailure } from "../services/cloud/graphql/client";
import { ProfileStore } from "./profileStore";

describe("profileStore", () => {
  it("fails with the gateway text until the api is installed", async () => {
    const store = new ProfileStore();
    await store.fetchProfile();
    expect([store.profile, store.error, store.isLoading]).toEqual([null, "GraphQL gateway not configured", false]);
  });

  it.each<[string, () => Promise<unknown>, { profile: unknown; error: string }]>([
    ["a profile", async () => ({ cognitoUsername: "u", canHost: true }), { profile: { cognitoUsername: "u", canHost: true }, error: "" }],
    ["none", async () => null, { profile: null, error: "" }],
    ["a service failure", () => Promise.reject(new GraphqlServiceFailure([{ message: "Unauthorized" }])), { profile: null, error: "Failed to fetch profile" }],
    ["a plain error", () => Promise.reject(new Error("GraphQL returned no data")), { profile: null, error: "GraphQL returned no data" }],
  ])("fetches %s", async (_case, getMyProfile, expected) => {
    const store = new ProfileStore({ getMyProfile: getMyProfile as never });
    await store.fetchProfile();
    expect({ profile: store.profile, error: store.error }).toEqual(expected);
    store.reset();
    expect([store.profile, store.error, store.isLoading]).toEqual([null, "", false]);
  });
});
