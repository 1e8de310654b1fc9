// @vitest-environment node
// The stand-in against the real aws-amplify clients, over TLS trusted by the global setup.
import { Amplify } from "aws-amplify";
import { confirmSignIn, fetchAuthSession, getCurrentUser, signIn, signOut } from "aws-amplify/auth";
import { generateClient } from "aws-amplify/api";
import { Hub } from "aws-amplify/utils";
import { beforeEach, describe, expect, it } from "vitest";

import { until } from "../support/until.mjs";
import { standInForFile } from "../../src/test-helpers/standInSession";
import { DEMO_SESSION_ID } from "./index.mjs";

let standIn;
const PROFILE = "query GetMyProfile { getMyProfile { cognitoUsername email canHost hasPassword } }";
const CHECK = "query CheckUserExists($username: String!) { checkUserExists(username: $username) { success userExists hasPassword } }";
const CAPTIONS = `subscription OnViewerTranslationUpdate($sessionId: String!, $language: String!) {
  onViewerTranslationUpdate(sessionId: $sessionId, language: $language) { sessionId translatedText isPartial resultId }
}`;

function configure(code = "ap-southeast-2") {
  const region = standIn.regions.regions[code];
  Amplify.configure({
    Auth: { Cognito: { userPoolId: region.cognitoPoolId, userPoolClientId: region.cognitoClientId, userPoolEndpoint: region.cognitoEndpoint, loginWith: { email: true } } },
    API: { GraphQL: { endpoint: region.graphqlUrl, region: code, defaultAuthMode: "userPool", apiKey: region.apiKey } },
  });
  return region;
}

const post = (url, headers, body) =>
  fetch(url, { method: "POST", headers: { "content-type": "application/json", ...headers }, body: JSON.stringify(body) });

async function signInWithCode(email) {
  await signIn({ username: email, options: { authFlowType: "CUSTOM_WITHOUT_SRP", clientMetadata: { origin: "dorvane", appName: "Merovia" } } });
  return confirmSignIn({ challengeResponse: standIn.control.lastCode({ email }) });
}

standInForFile((started) => (standIn = started));
beforeEach(() => {
  configure();
});

describe("sign-in", () => {
  it("signs in with an e-mail code after a wrong one and answers GraphQL with the access token", async () => {
    const started = await signIn({ username: "code@demo.test", options: { authFlowType: "CUSTOM_WITHOUT_SRP", clientMetadata: { origin: "dorvane", appName: "Merovia" } } });
    expect(started.nextStep.signInStep).toBe("CONFIRM_SIGN_IN_WITH_CUSTOM_CHALLENGE");
    const code = standIn.control.lastCode({ email: "code@demo.test" });
    expect(code).toMatch(/^\d{6}$/);
    const wrong = await confirmSignIn({ challengeResponse: code === "000000" ? "111111" : "000000" });
    expect(wrong).toMatchObject({ isSignedIn: false, nextStep: { signInStep: "CONFIRM_SIGN_IN_WITH_CUSTOM_CHALLENGE" } });
    expect(await confirmSignIn({ challengeResponse: code })).toMatchObject({ isSignedIn: true, nextStep: { signInStep: "DONE" } });

    const user = await getCurrentUser();
    expect(user.username).toBe(standIn.control.account({ email: "code@demo.test" }).username);
    const answer = await generateClient().graphql({ query: PROFILE });
    expect(answer.data.getMyProfile).toMatchObject({ email: "code@demo.test", canHost: true, hasPassword: false });

    const log = JSON.stringify(standIn.control.requests({}));
    const { tokens } = await fetchAuthSession();
    for (const secret of [code, tokens.accessToken.toString(), tokens.idToken.toString()]) expect(log).not.toContain(secret);
    expect(standIn.control.requests({ operation: "InitiateAuth" })[0]).toMatchObject({ authFlow: "CUSTOM_AUTH", clientMetadata: { origin: "dorvane", appName: "Merovia" } });
  });

  it("refuses the third wrong code with NotAuthorizedException", async () => {
    await signIn({ username: "code@demo.test", options: { authFlowType: "CUSTOM_WITHOUT_SRP" } });
    const code = standIn.control.lastCode({ email: "code@demo.test" });
    const wrong = String((Number(code) + 1) % 1_000_000).padStart(6, "0");
    await confirmSignIn({ challengeResponse: wrong });
    await confirmSignIn({ challengeResponse: wrong });
    await expect(confirmSignIn({ challengeResponse: wrong })).rejects.toMatchObject({ name: "NotAuthorizedException" });
  });

  it("refreshes short-lived tokens with GetTokensFromRefreshToken and revokes them at sign-out", async () => {
    standIn.control.setTokenLifetimes({ accessSeconds: 7, idSeconds: 7 });
    const result = await signIn({ username: "host@demo.test", password: "demo-pass-1", options: { authFlowType: "USER_PASSWORD_AUTH" } });
    expect(result.isSignedIn).toBe(true);
    const first = (await fetchAuthSession()).tokens.accessToken.toString();
    expect(standIn.control.requests({ operation: "GetTokensFromRefreshToken" })).toHaveLength(0);
    // Tokens within 5 s of expiry are refreshed before use.
    await new Promise((resolve) => setTimeout(resolve, 2500));
    const second = (await fetchAuthSession()).tokens.accessToken.toString();
    expect(second).not.toBe(first);
    expect(standIn.control.requests({ operation: "GetTokensFromRefreshToken" })).toHaveLength(1);

    await signOut();
    expect(standIn.control.requests({ operation: "RevokeToken" })[0].status).toBe("ok");
    const after = await post(standIn.urls.graphql, { authorization: second }, { query: PROFILE });
    expect(after.status).toBe(401);
  });

  it("answers a wrong password and an unknown account with the user pool's exceptions", async () => {
    await expect(signIn({ username: "host@demo.test", password: "nope", options: { authFlowType: "USER_PASSWORD_AUTH" } })).rejects.toMatchObject({ name: "NotAuthorizedException" });
    await expect(signIn({ username: "nobody@demo.test", options: { authFlowType: "CUSTOM_WITHOUT_SRP" } })).rejects.toMatchObject({ name: "UserNotFoundException" });
  });
});

describe("GraphQL authorisation", () => {
  it("accepts only a raw access token of its own pool, and the API key only for CheckUserExists", async () => {
    const sydney = standIn.regions.regions["ap-southeast-2"];
    const london = standIn.regions.regions["eu-west-2"];
    await signIn({ username: "host@demo.test", password: "demo-pass-1", options: { authFlowType: "USER_PASSWORD_AUTH" } });
    const { tokens } = await fetchAuthSession();
    const access = tokens.accessToken.toString();
    const cases = [
      [{ authorization: access }, PROFILE, 200],
      [{ authorization: `Bearer ${access}` }, PROFILE, 401],
      [{ authorization: tokens.idToken.toString() }, PROFILE, 401],
      [{}, PROFILE, 401],
      [{ "x-api-key": sydney.apiKey }, PROFILE, 401],
      [{ "x-api-key": london.apiKey }, CHECK, 401],
      [{ "x-api-key": sydney.apiKey }, CHECK, 200],
    ];
    for (const [headers, query, status] of cases) {
      const response = await post(sydney.graphqlUrl, headers, { query, variables: { username: "host@demo.test" } });
      expect([Object.keys(headers)[0], query.slice(0, 20), response.status]).toEqual([Object.keys(headers)[0], query.slice(0, 20), status]);
      if (status === 401) expect((await response.json()).errors[0].errorType).toBe("UnauthorizedException");
    }
    // A Sydney token is foreign in London.
    expect((await post(london.graphqlUrl, { authorization: access }, { query: PROFILE })).status).toBe(401);
    // An expired token: lifetimes of one second, then wait it out.
    standIn.control.setTokenLifetimes({ accessSeconds: 1 });
    await signOut();
    await signIn({ username: "host@demo.test", password: "demo-pass-1", options: { authFlowType: "USER_PASSWORD_AUTH" } });
    const short = (await fetchAuthSession()).tokens.accessToken.toString();
    await new Promise((resolve) => setTimeout(resolve, 2100));
    expect((await post(sydney.graphqlUrl, { authorization: short }, { query: PROFILE })).status).toBe(401);
  });

  it("checks documents against the schema", async () => {
    const sydney = standIn.regions.regions["ap-southeast-2"];
    const response = await post(sydney.graphqlUrl, { "x-api-key": sydney.apiKey }, { query: "query CheckUserExists($username: String!) { checkUserExists(username: $username) { nope } }", variables: { username: "x" } });
    const body = await response.json();
    expect(body.errors[0].message).toMatch(/nope/);
  });
});

describe("real-time subscriptions", () => {
  it("delivers pushed captions and comes back after the socket is dropped", async () => {
    await signInWithCode("host@demo.test");
    const states = [];
    const stopHub = Hub.listen("api", ({ payload }) => payload.event === "ConnectionStateChange" && states.push(payload.data.connectionState));
    const received = [];
    const subscription = generateClient()
      .graphql({ query: CAPTIONS, variables: { sessionId: DEMO_SESSION_ID, language: "es" } })
      .subscribe({ next: (message) => received.push(message.data.onViewerTranslationUpdate), error: () => {} });
    try {
      await until(() => states.includes("Connected"), "connected", 10_000);
      standIn.control.pushCaption({ sessionId: DEMO_SESSION_ID, language: "fr", translatedText: "Bonjour" });
      standIn.control.pushCaption({ sessionId: DEMO_SESSION_ID, language: "es", translatedText: "Hola", resultId: "r1", isPartial: true });
      await until(() => received.length === 1, "first caption", 10_000);
      expect(received[0]).toEqual({ sessionId: DEMO_SESSION_ID, translatedText: "Hola", isPartial: true, resultId: "r1" });

      expect(standIn.control.dropSockets()).toBe(1);
      await until(() => states.includes("ConnectionDisrupted"), "disrupted", 10_000);
      const disruptedAt = states.lastIndexOf("ConnectionDisrupted");
      await until(() => states.slice(disruptedAt).includes("Connected"), "reconnected", 10_000);
      await until(() => standIn.control.requests({ operation: "OnViewerTranslationUpdate" }).length === 2, "resubscribed", 10_000);
      standIn.control.pushCaption({ sessionId: DEMO_SESSION_ID, language: "es", translatedText: "Adiós", resultId: "r2" });
      await until(() => received.length === 2, "caption after the drop", 10_000);
      expect(received[1].translatedText).toBe("Adiós");
    } finally {
      subscription.unsubscribe();
      stopHub();
    }
  }, 30_000);
});

describe("control API over HTTP", () => {
  it("answers bad input with 400 and changes nothing", async () => {
    const call = (action, body) => post(`${standIn.urls.control}/${action}`, {}, body);
    const before = standIn.control.sessions().length;
    expect((await call("failNext", { operation: "Heartbeat", mode: "explode" })).status).toBe(400);
    expect((await call("pushCaption", { sessionId: "missing", language: "es", translatedText: "x" })).status).toBe(400);
    expect((await call("createAccount", { email: "" })).status).toBe(400);
    expect((await call("noSuchAction", {})).status).toBe(404);
    expect(standIn.control.sessions().length).toBe(before);
    const made = await call("createAccount", { email: "new@demo.test", password: "pw-123456" });
    expect((await made.json()).result.email).toBe("new@demo.test");
    expect((await call("addVenue", { email: "new@demo.test", venueName: "" })).status).toBe(400);
    expect((await call("addVenue", { email: "nobody@demo.test", venueName: "Annex" })).status).toBe(400);
    const added = await (await call("addVenue", { email: "new@demo.test", venueName: "Annex" })).json();
    expect(added.result.venueName).toBe("Annex");
  });

  it("fails the next calls of an operation as armed", async () => {
    const sydney = standIn.regions.regions["ap-southeast-2"];
    standIn.control.failNext({ operation: "CheckUserExists", mode: "graphql-error" });
    standIn.control.failNext({ operation: "CheckUserExists", mode: "http-500" });
    const ask = () => post(sydney.graphqlUrl, { "x-api-key": sydney.apiKey }, { query: CHECK, variables: { username: "host@demo.test" } });
    const first = await ask();
    expect([first.status, (await first.json()).errors[0].errorType]).toEqual([200, "StandInFault"]);
    expect((await ask()).status).toBe(500);
    expect((await (await ask()).json()).data.checkUserExists).toEqual({ success: true, userExists: true, hasPassword: true });
    standIn.control.failNext({ operation: "CheckUserExists", mode: "reset" });
    await expect(ask()).rejects.toThrow();
  });
});
