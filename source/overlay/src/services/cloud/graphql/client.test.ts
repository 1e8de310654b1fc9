import { afterEach, describe, expect, it, vi } from "vitest";

import { setCloudCallLimit } from "../cloudCallLimit";
import {
  failureErrorType,
  loadingCloudClient,
  onAuthRefusal,
  runGraphql,
  runQuery,
  setGraphqlClientFactory,
  toGraphqlFailure,
  type GraphqlClient,
  type GraphqlObservable,
  type GraphqlServiceFailure,
  wentUnanswered,
} from "./client";

// The result record the cloud client rejects with when the request itself failed.
const rejectedWith = (originalError: unknown, message = "Unknown error") => ({ data: {}, errors: [{ message, originalError }] });
const answerBody = (body: unknown) => ({ name: "UnknownError", response: { statusCode: 401, body: JSON.stringify(body) } });

afterEach(() => {
  setGraphqlClientFactory();
  setCloudCallLimit();
});

describe("failures of a request", () => {
  it.each<[string, unknown, { message: string; errorType?: string }]>([
    ["a non-2xx answer keeps the service's first error", rejectedWith(answerBody({ errors: [{ errorType: "UnauthorizedException", message: "Token has expired." }] })), { message: "Token has expired.", errorType: "UnauthorizedException" }],
    ["a body that is no JSON keeps the client's text", rejectedWith({ name: "UnknownError", response: { body: "<html>" } }), { message: "Unknown error" }],
    ["a request without an answer", rejectedWith({ name: "NetworkError" }, "A network error has occurred."), { message: "A network error has occurred.", errorType: "NetworkError" }],
    ["a GraphQL error keeps its own type", { data: null, errors: [{ message: "Not a host", errorType: "Unauthorized", path: ["x"] }] }, { message: "Not a host", errorType: "Unauthorized" }],
  ])("%s", (_case, rejection, expected) => {
    const failure = toGraphqlFailure(rejection) as GraphqlServiceFailure;
    expect(failure.errors[0]).toMatchObject(expected);
    expect(failureErrorType(failure)).toBe(expected.errorType);
  });
});

describe("wentUnanswered", () => {
  const networkError = Object.assign(new Error("A network error has occurred."), { name: "NetworkError" });
  it.each<[string, unknown, boolean]>([
    ["a network failure", networkError, true],
    ["a request without an answer", toGraphqlFailure(rejectedWith({ name: "NetworkError" })), true],
    ["a network failure wrapped as the cause", new Error("creating the session failed", { cause: networkError }), true],
    ["a request without an answer wrapped twice", new Error("a", { cause: new Error("b", { cause: toGraphqlFailure(rejectedWith({ name: "NetworkError" })) }) }), true],
    ["a refusal", toGraphqlFailure({ data: null, errors: [{ message: "Not a host", errorType: "Unauthorized" }] }), false],
    ["a refusal wrapping nothing", new Error("Not a host"), false],
    ["no failure", undefined, false],
  ])("%s", (_case, reason, unanswered) => {
    expect(wentUnanswered(reason)).toBe(unanswered);
  });
});

describe("runQuery", () => {
  it("fails as a network failure when no answer comes within the limit, and ends the request", async () => {
    setCloudCallLimit(20);
    const cancel = vi.fn(() => true);
    setGraphqlClientFactory(() => ({ graphql: () => new Promise(() => {}), cancel }));
    const failure = await runQuery({ query: "query GetMyProfile { getMyProfile { name } }" }).catch((reason: unknown) => reason);
    expect(failureErrorType(failure)).toBe("NetworkError");
    expect(cancel).toHaveBeenCalledOnce();
  });

  it("tells the listeners of a refused token, and of nothing else", async () => {
    const refusals = vi.fn();
    const stop = onAuthRefusal(refusals);
    const answers = [
      rejectedWith(answerBody({ errors: [{ errorType: "UnauthorizedException", message: "Token has expired." }] })),
      { data: null, errors: [{ message: "Not a host", errorType: "Unauthorized" }] },
    ];
    setGraphqlClientFactory(() => ({ graphql: () => Promise.reject(answers.shift()) }));
    for (let call = 0; call < 2; call += 1) await runQuery({ query: "query GetMyProfile { getMyProfile { name } }" }).catch(() => {});
    expect(refusals).toHaveBeenCalledOnce();
    stop();
  });
});

describe("the client whose code loads on first use", () => {
  const PROFILE = "query GetMyProfile { getMyProfile { name } }";
  const CAPTIONS = "subscription OnCaption { onCaption { text } }";
  // A load held until the test lets it finish (or fail), and the loaded client's calls.
  function heldLoad() {
    const sent: string[] = [];
    const subscribed: string[] = [];
    const ended: string[] = [];
    const cancelled: unknown[] = [];
    const loaded: GraphqlClient = {
      graphql: ({ query }) => {
        if (query.startsWith("subscription")) {
          return { subscribe: () => (subscribed.push(query), { unsubscribe: () => ended.push(query) }) };
        }
        sent.push(query);
        return Promise.resolve({ data: { answered: query } });
      },
      cancel: (request) => (cancelled.push(request), true),
    };
    const loads: Array<{ finish: () => void; fail: (reason: unknown) => void }> = [];
    const load = vi.fn(
      () =>
        new Promise<GraphqlClient>((finish, fail) => {
          loads.push({ finish: () => finish(loaded), fail });
        }),
    );
    return { load, loads, sent, subscribed, ended, cancelled };
  }

  it("loads its code once, when the first operation comes, and sends what waited for it", async () => {
    const held = heldLoad();
    const client = loadingCloudClient(held.load);
    expect(held.load).not.toHaveBeenCalled();
    const first = client.graphql({ query: PROFILE });
    const second = client.graphql({ query: "query Venues { getMyHostVenues { venueId } }" });
    expect(held.sent).toEqual([]);
    held.loads[0].finish();
    expect(await first).toEqual({ data: { answered: PROFILE } });
    await second;
    expect(held.load).toHaveBeenCalledOnce();
    expect(held.sent).toHaveLength(2);
  });

  it("never sends a request cancelled while the code loads, and cancels a sent one through the loaded client", async () => {
    const held = heldLoad();
    const client = loadingCloudClient(held.load);
    const early = client.graphql({ query: PROFILE }) as Promise<unknown>;
    expect(client.cancel?.(early)).toBe(true);
    held.loads[0].finish();
    expect(failureErrorType(await early.catch((reason: unknown) => reason))).toBe("NetworkError");
    expect(held.sent).toEqual([]);
    const late = client.graphql({ query: PROFILE }) as Promise<unknown>;
    await late;
    expect(client.cancel?.(late)).toBe(true);
    expect(held.cancelled).toHaveLength(1);
  });

  it("starts a subscription once the code is there, unless it was ended before", async () => {
    const held = heldLoad();
    const client = loadingCloudClient(held.load);
    const kept = (client.graphql({ query: CAPTIONS }) as GraphqlObservable).subscribe({});
    (client.graphql({ query: `${CAPTIONS} ` }) as GraphqlObservable).subscribe({}).unsubscribe();
    held.loads[0].finish();
    await vi.waitFor(() => expect(held.subscribed).toEqual([CAPTIONS]));
    kept.unsubscribe();
    expect(held.ended).toEqual([CAPTIONS]);
  });

  it("fails what waited for a load that failed, and loads again at the next operation", async () => {
    const held = heldLoad();
    const client = loadingCloudClient(held.load);
    const query = client.graphql({ query: PROFILE }) as Promise<unknown>;
    const subscriptionFailed = vi.fn();
    (client.graphql({ query: CAPTIONS }) as GraphqlObservable).subscribe({ error: subscriptionFailed });
    held.loads[0].fail(new Error("the chunk could not be fetched"));
    await expect(query).rejects.toThrow("the chunk could not be fetched");
    await vi.waitFor(() => expect(subscriptionFailed).toHaveBeenCalledOnce());
    const again = client.graphql({ query: PROFILE });
    expect(held.load).toHaveBeenCalledTimes(2);
    held.loads[1].finish();
    expect(await again).toEqual({ data: { answered: PROFILE } });
  });

  it("runs an operation through runGraphql as the loaded client answers it", async () => {
    const held = heldLoad();
    setGraphqlClientFactory(() => loadingCloudClient(held.load));
    const answer = runQuery({ query: PROFILE });
    const stream = runGraphql({ query: CAPTIONS }) as GraphqlObservable;
    stream.subscribe({});
    held.loads[0].finish();
    expect(await answer).toEqual({ data: { answered: PROFILE } });
    await vi.waitFor(() => expect(held.subscribed).toEqual([CAPTIONS]));
  });
});
