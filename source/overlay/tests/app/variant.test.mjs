// The test variant against the stand-in service: its certificate allowance, sign-in by code
// through the stores, tokens in the secret store only, and a restart on gnome-keyring.
import assert from "node:assert/strict";
import { createServer } from "node:https";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { ensureCertificate } from "../service/certificate.mjs";
import { DEMO_SESSION_ID } from "../service/index.mjs";
import { APP_BINARY, removeAppHome, startApp, until } from "./harness.mjs";
import { VARIANT_BINARY, evaluate, requireVariant, startSecretService, startVariantStandIn, stores } from "./variant.mjs";

const CHECK_USER = "query CheckUserExists($username: String!) { checkUserExists(username: $username) { userExists hasPassword } }";
// Posts CheckUserExists from the page; answers the result or the failure's text.
const PAGE_CHECK_USER = `
  try {
    const response = await fetch(args[0], { method: "POST", headers: { "content-type": "application/json", "x-api-key": args[1] },
      body: JSON.stringify({ query: args[2], variables: { username: "code@demo.test" } }) });
    return { status: response.status, body: await response.json() };
  } catch (error) {
    return { failed: String(error) };
  }`;
const TOKEN_KEYS = `return Object.keys(localStorage).filter((key) => key.startsWith("CognitoIdentityServiceProvider."));`;
const CAPTIONS = `subscription OnViewerTranslationUpdate($sessionId: String!, $language: String!) {
  onViewerTranslationUpdate(sessionId: $sessionId, language: $language) { sessionId translatedText isPartial resultId }
}`;
const REGISTER_CAPTIONS = `
  window.__captions = [];
  await window.__dorvaneStores.subscriptionRegistry.register("overlay-lang-" + args[1] + "-es", args[0], { sessionId: args[1], language: "es" },
    { next: (message) => window.__captions.push(message.data.onViewerTranslationUpdate.translatedText) });`;
const keychainGet = (app, key) => evaluate(app, "return window.__DORVANE_IPC__.invoke('keychain_get', { key: args[0] });", key);

let standIn;
const region = () => standIn.regions.regions[standIn.regions.primary];

before(async () => {
  requireVariant();
  standIn = await startVariantStandIn();
});
after(async () => {
  await standIn?.close();
});

describe("the test variant", { concurrency: false }, () => {
  it("trusts the stand-in's certificate for localhost without the driver's leave, and no other; the shipped build trusts neither", async () => {
    const otherDir = mkdtempSync(join(tmpdir(), "dorvane-other-cert-"));
    const other = createServer(ensureCertificate(otherDir), (request, response) => response.end("{}"));
    await new Promise((done) => other.listen(0, "127.0.0.1", done));
    const otherUrl = `https://localhost:${other.address().port}/graphql`;
    const { graphqlUrl, apiKey } = region();
    try {
      const variant = await startApp({ binary: VARIANT_BINARY, acceptInsecureCerts: false });
      try {
        const answer = await evaluate(variant, PAGE_CHECK_USER, graphqlUrl, apiKey, CHECK_USER);
        assert.deepEqual(answer, { status: 200, body: { data: { checkUserExists: { userExists: true, hasPassword: false } } } });
        assert.ok((await evaluate(variant, PAGE_CHECK_USER, otherUrl, apiKey, CHECK_USER)).failed);
      } finally {
        await variant.stop();
      }
      const shipped = await startApp({ binary: APP_BINARY, acceptInsecureCerts: false });
      try {
        assert.ok((await evaluate(shipped, PAGE_CHECK_USER, graphqlUrl, apiKey, CHECK_USER)).failed);
      } finally {
        await shipped.stop();
      }
    } finally {
      other.close();
      rmSync(otherDir, { recursive: true, force: true });
    }
  });

  it("signs in by e-mail code through the stores, keeps the tokens in the secret store only, and gets captions across a dropped socket", async () => {
    standIn.control.reset();
    const app = await startApp({ binary: VARIANT_BINARY, acceptInsecureCerts: true });
    try {
      await stores(app);
      await evaluate(app, "await window.__dorvaneStores.authStore.initiateAuth(args[0]);", "code@demo.test");
      assert.equal(await evaluate(app, "return window.__dorvaneStores.authStore.nextChallenge;"), "otp");
      const code = standIn.control.lastCode({ email: "code@demo.test" });
      await evaluate(app, "await window.__dorvaneStores.authStore.verifyOtp(args[0]);", code);
      const state = await evaluate(app, "const { isAuthenticated, error, user } = window.__dorvaneStores.authStore; return { isAuthenticated, error, user };");
      const { username, sub } = standIn.control.account({ email: "code@demo.test" });
      assert.deepEqual(state, { isAuthenticated: true, error: "", user: { userId: sub, username } });

      const prefix = `CognitoIdentityServiceProvider.${region().cognitoClientId}`;
      assert.equal(await keychainGet(app, `${prefix}.LastAuthUser`), username);
      const accessToken = await keychainGet(app, `${prefix}.${username}.accessToken`);
      assert.match(accessToken, /^[\w-]+\.[\w-]+\.[\w-]+$/);
      assert.deepEqual(await evaluate(app, TOKEN_KEYS), []);
      const stored = await evaluate(app, "return JSON.stringify(Object.entries(localStorage));");
      assert.ok(!stored.includes(accessToken.split(".")[2]), "no token text in local storage");
      assert.ok(!app.logText().includes(accessToken.split(".")[2]), "no token in the application's log");
      // The profile comes over GraphQL with that token.
      await evaluate(app, "await window.__dorvaneStores.profileStore.fetchProfile();");
      assert.equal(await evaluate(app, "return window.__dorvaneStores.profileStore.profile?.email;"), "code@demo.test");
      const operations = standIn.control.requests({}).map((entry) => `${entry.service}:${entry.operation}:${entry.authMode ?? ""}`);
      // Only the account check goes with the API key; everything after sign-in (the control
      // panel's own profile and venue reads included) goes with the user's token.
      const graphql = operations.filter((entry) => entry.startsWith("graphql:"));
      assert.equal(graphql[0], "graphql:CheckUserExists:apiKey");
      assert.ok(graphql.includes("graphql:GetMyProfile:userPool"), graphql.join(", "));
      assert.deepEqual(graphql.slice(1).filter((entry) => !entry.endsWith(":userPool")), []);

      // A caption subscription through the application's registry and client.
      await evaluate(app, REGISTER_CAPTIONS, CAPTIONS, DEMO_SESSION_ID);
      const starts = () => standIn.control.requests({ operation: "OnViewerTranslationUpdate" }).filter((entry) => entry.status === "ok").length;
      await until(() => starts() === 1, "the caption subscription");
      standIn.control.pushCaption({ sessionId: DEMO_SESSION_ID, language: "es", translatedText: "Hola" });
      await until(async () => (await evaluate(app, "return window.__captions;")).length === 1, "the pushed caption");
      assert.equal(standIn.control.dropSockets({}), 1);
      await until(() => starts() >= 2, "the subscription made again after the drop", 60_000);
      standIn.control.pushCaption({ sessionId: DEMO_SESSION_ID, language: "es", translatedText: "Adiós" });
      await until(async () => (await evaluate(app, "return window.__captions;")).includes("Adiós"), "a caption after the drop");
      assert.deepEqual((await evaluate(app, "return window.__captions;")).filter((text) => text === "Hola"), ["Hola"]);
    } finally {
      await app.stop();
    }
  });

  it("is still signed in after a restart, its session kept by gnome-keyring", async () => {
    standIn.control.reset();
    const home = mkdtempSync(join(tmpdir(), "dorvane-restart-"));
    const secrets = await startSecretService(home);
    try {
      const options = { binary: VARIANT_BINARY, acceptInsecureCerts: true, home, keychainMemory: false, env: secrets.env };
      const first = await startApp(options);
      try {
        await stores(first);
        await evaluate(first, "await window.__dorvaneStores.authStore.initiateAuth(args[0]);", "host@demo.test");
        assert.equal(await evaluate(first, "return window.__dorvaneStores.authStore.nextChallenge;"), "password");
        await evaluate(first, "await window.__dorvaneStores.authStore.signInWithPassword(args[0], args[1]);", "host@demo.test", "demo-pass-1");
        assert.equal(await evaluate(first, "return window.__dorvaneStores.authStore.isAuthenticated;"), true);
      } finally {
        await first.stop();
      }
      const second = await startApp(options);
      try {
        await stores(second);
        const { username } = standIn.control.account({ email: "host@demo.test" });
        await until(() => evaluate(second, "return window.__dorvaneStores.authStore.isAuthenticated;"), "the restored session");
        assert.equal(await evaluate(second, "return window.__dorvaneStores.authStore.user?.username;"), username);
        assert.deepEqual(await evaluate(second, TOKEN_KEYS), []);
      } finally {
        await second.stop();
      }
    } finally {
      await secrets.stop();
      await removeAppHome(home);
    }
  });

  it("keeps its session across a refresh that rotates the refresh token and a restart, on gnome-keyring", async () => {
    standIn.control.reset();
    // The rotated-out token is refused at once, so only the rotated one can serve after the restart.
    standIn.control.setRefreshGrace({ seconds: 0 });
    const prefix = `CognitoIdentityServiceProvider.${region().cognitoClientId}`;
    const refreshToken = async (app) => keychainGet(app, `${prefix}.${await keychainGet(app, `${prefix}.LastAuthUser`)}.refreshToken`);
    const refresh = (app) => evaluate(app, "return await window.__dorvaneStores.authStore.ensureValidSession(true);");
    const home = mkdtempSync(join(tmpdir(), "dorvane-rotation-"));
    const secrets = await startSecretService(home);
    try {
      const options = { binary: VARIANT_BINARY, acceptInsecureCerts: true, home, keychainMemory: false, env: secrets.env };
      const first = await startApp(options);
      let rotated;
      try {
        await stores(first);
        await evaluate(first, "await window.__dorvaneStores.authStore.initiateAuth(args[0]);", "host@demo.test");
        await evaluate(first, "await window.__dorvaneStores.authStore.signInWithPassword(args[0], args[1]);", "host@demo.test", "demo-pass-1");
        const signedIn = await refreshToken(first);
        assert.equal(typeof signedIn, "string");
        assert.equal(await refresh(first), true);
        rotated = await refreshToken(first);
        assert.notEqual(rotated, signedIn, "the rotated refresh token is in the secret store");
      } finally {
        await first.stop();
      }
      const second = await startApp(options);
      try {
        await stores(second);
        await until(() => evaluate(second, "return window.__dorvaneStores.authStore.isAuthenticated;"), "the restored session");
        assert.equal(await refresh(second), true);
        assert.notEqual(await refreshToken(second), rotated);
        assert.equal(await evaluate(second, "return window.__dorvaneStores.authStore.isAuthenticated;"), true);
      } finally {
        await second.stop();
      }
      const refreshes = standIn.control.requests({ operation: "GetTokensFromRefreshToken" }).map((entry) => entry.status);
      assert.deepEqual(refreshes, ["ok", "ok"]);
    } finally {
      await secrets.stop();
      await removeAppHome(home);
    }
  });
});
