import { afterEach, describe, expect, it, vi } from "vitest";

import { setCloudCallLimit } from "../cloudCallLimit";
import { failureErrorType, onAuthRefusal, runQuery, setGraphqlClientFactory, toGraphqlFailure, type GraphqlServiceFailure } from "./client";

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
