// @vitest-environment node
// A service that answers garbage: every failure ends as a service failure or a shown text,
// never as a crash.
import { createServer, type Server } from "node:http";

import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { AuthStore } from "../../stores/authStore";
import { configureCloudClients } from "./cloudConfig";
import { hostApi } from "./graphql/api";
import { isServiceFailure, resetGraphqlClient } from "./graphql/client";
import type { RegionConfig } from "./regionsConfig";
import { signInGateway } from "./signInGateway";
import { memoryStorage } from "./tokenStorage";

let server: Server;
let answer: { status: number; body: string } = { status: 502, body: "<html>Bad gateway</html>" };

beforeAll(async () => {
  server = createServer((request, response) => {
    request.resume();
    request.on("end", () => response.writeHead(answer.status, { "content-type": "text/html" }).end(answer.body));
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const base = `http://127.0.0.1:${(server.address() as { port: number }).port}`;
  const region: RegionConfig = {
    name: "Local",
    country: "au",
    graphqlUrl: `${base}/graphql`,
    audioUrl: base,
    cognitoPoolId: "ap-southeast-2_localpool",
    cognitoClientId: "localclientid0000000000000",
    cognitoEndpoint: `${base}/cognito`,
    apiKey: "da2-localapikey00000000000000",
  };
  resetGraphqlClient();
  configureCloudClients(region, "ap-southeast-2", memoryStorage());
});

afterAll(async () => {
  await new Promise((done) => server.close(done));
});

describe.each([
  ["a 502 with an HTML page", { status: 502, body: "<html>Bad gateway</html>" }, "service failure"],
  ["a 200 that is no JSON", { status: 200, body: "not json" }, "service failure"],
  ["a 200 with a JSON list", { status: 200, body: "[1, 2]" }, "GraphQL returned no data"],
])("%s", (_case, given, failureKind) => {
  it(`fails GraphQL operations with a ${failureKind}`, async () => {
    answer = given;
    const failure = await hostApi.checkUserExists("a@b.test").catch((reason: unknown) => reason);
    if (failureKind === "service failure") expect(isServiceFailure(failure)).toBe(true);
    else expect(failure).toEqual(new Error(failureKind));
  });

  it("ends sign-in with a shown text", async () => {
    answer = given;
    const store = new AuthStore(signInGateway);
    await store.initiateAuth("a@b.test");
    await store.signInWithPassword("a@b.test", "pw");
    expect([store.isAuthenticated, store.isLoading]).toEqual([false, false]);
    expect(store.error).not.toBe("");
  }, 20_000);
});
