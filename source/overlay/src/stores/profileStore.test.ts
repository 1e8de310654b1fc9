import { afterEach, describe, expect, it } from "vitest";

import { setCloudCallLimit, withinCloudCallLimit } from "../services/cloud/cloudCallLimit";
import { GraphqlServiceFailure } from "../services/cloud/graphql/client";
import { ManualTimers } from "../test-helpers/manualTimers";
import { recordingLogger } from "../test-helpers/recordingLogger";
import { ProfileStore } from "./profileStore";

afterEach(() => setCloudCallLimit());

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
    ["no answer within the time limit", () => {
      setCloudCallLimit(1);
      return withinCloudCallLimit(new Promise(() => {}), "GetMyProfile", () => new GraphqlServiceFailure([{ message: "A network error has occurred.", errorType: "NetworkError" }]));
    }, { profile: null, error: "A network error has occurred." }],
  ])("fetches %s", async (_case, getMyProfile, expected) => {
    const store = new ProfileStore({ getMyProfile: getMyProfile as never });
    await store.fetchProfile();
    expect({ profile: store.profile, error: store.error }).toEqual(expected);
    store.reset();
    expect([store.profile, store.error, store.isLoading]).toEqual([null, "", false]);
  });
});

describe("profileStore retries a failed read", () => {
  function failingThen(answers: Array<Error | null | { canHost: boolean }>) {
    const calls: number[] = [];
    const api = {
      getMyProfile: async () => {
        calls.push(calls.length);
        const next = answers.shift();
        if (next instanceof Error) throw next;
        return next as never;
      },
    };
    const timers = new ManualTimers();
    const logger = recordingLogger();
    return { store: new ProfileStore(api, { timers, logger }), timers, logger, calls };
  }
  const settle = () => new Promise((done) => setTimeout(done, 0));

  it("logs each failure at Warn and waits 5 s, doubling up to 30 s, until an answer comes", async () => {
    const failure = new Error("network down");
    const { store, timers, logger, calls } = failingThen([failure, failure, failure, failure, failure, { canHost: true }]);
    await store.fetchProfile();
    const waits: number[] = [];
    for (let attempt = 0; attempt < 5; attempt += 1) {
      expect([store.answered, store.isLoading, store.error]).toEqual([false, false, "network down"]);
      waits.push(...timers.delays);
      timers.fireAll();
      await settle();
    }
    expect(waits).toEqual([5000, 10_000, 20_000, 30_000, 30_000]);
    expect(calls).toHaveLength(6);
    expect([store.answered, store.profile, store.error, timers.delays]).toEqual([true, { canHost: true }, "", []]);
    expect(logger.lines().filter((line) => line.startsWith("warn profileStore: reading the profile failed"))).toHaveLength(5);
    expect(logger.has("warn", "profileStore: reading the profile failed, retrying (error=network down retryInMs=5000)")).toBe(true);
  });

  it("counts an answer without a profile as read and starts the next failure's wait at 5 s again", async () => {
    const failure = new Error("network down");
    const { store, timers } = failingThen([failure, null, failure]);
    await store.fetchProfile();
    timers.fireAll();
    await settle();
    expect([store.answered, store.profile, timers.delays]).toEqual([true, null, []]);
    await store.fetchProfile();
    expect([store.answered, timers.delays]).toEqual([false, [5000]]);
  });

  it("stops retrying on reset and drops an answer to a read the reset replaced", async () => {
    let release: (profile: { canHost: boolean }) => void = () => {};
    const timers = new ManualTimers();
    const store = new ProfileStore(
      { getMyProfile: () => new Promise((done) => (release = done)) as never },
      { timers, logger: recordingLogger() },
    );
    const reading = store.fetchProfile();
    store.reset();
    release({ canHost: true });
    await reading;
    expect([store.answered, store.profile, store.isLoading]).toEqual([false, null, false]);

    const failing = new ProfileStore({ getMyProfile: () => Promise.reject(new Error("down")) }, { timers, logger: recordingLogger() });
    await failing.fetchProfile();
    expect(timers.delays).toEqual([5000]);
    failing.reset();
    expect(timers.delays).toEqual([]);
  });
});
