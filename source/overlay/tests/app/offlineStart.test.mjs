// A start of the real application (test variant) while the stand-in is out, with a stored session
// whose access token has expired: the session stays in gnome-keyring, and once the service is back
// the frame replaces the sign-in screen without a sign-in.
// Runs under the machine-wide lock: the stand-in's ports are fixed.
import assert from "node:assert/strict";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { removeAppHome, startApp, until } from "./harness.mjs";
import { VARIANT_BINARY, evaluate, requireVariant, startSecretService, startVariantStandIn, stores } from "./variant.mjs";

const HOST = { email: "host@demo.test", password: "demo-pass-1" };

let standIn;
let secrets;
let home;

// The three keychain items of the last signed-in user, read through the native command.
async function keyringItems(app) {
  const prefix = `CognitoIdentityServiceProvider.${standIn.regions.regions[standIn.regions.primary].cognitoClientId}`;
  return evaluate(
    app,
    `const get = (key) => window.__DORVANE_IPC__.invoke("keychain_get", { key });
     const user = await get(args[0] + ".LastAuthUser");
     return Promise.all(["accessToken", "idToken", "refreshToken"].map((item) => get(args[0] + "." + user + "." + item)));`,
    prefix,
  );
}

const signInShown = (app) => evaluate(app, `return document.querySelector(".auth-screen") !== null;`);

before(async () => {
  requireVariant();
  standIn = await startVariantStandIn();
  home = mkdtempSync(join(tmpdir(), "dorvane-offline-"));
  secrets = await startSecretService(home);
});

after(async () => {
  await secrets?.stop();
  await standIn?.close();
  await removeAppHome(home);
});

describe("a start while the service is unreachable", () => {
  it("keeps the stored session and shows the frame without a sign-in once the service is back", async () => {
    const options = { binary: VARIANT_BINARY, acceptInsecureCerts: true, home, keychainMemory: false, env: secrets.env };
    // Refreshed when less than 5 s are left, so expired for the client by the next start.
    standIn.control.setTokenLifetimes({ accessSeconds: 6, idSeconds: 6 });
    // The first run may end between a rotating refresh and its keychain write; the token it kept
    // must outlast the outage.
    standIn.control.setRefreshGrace({ seconds: 60 });
    const first = await startApp(options);
    let stored;
    try {
      await stores(first);
      await evaluate(first, "await window.__dorvaneStores.authStore.signInWithPassword(args[0], args[1]);", HOST.email, HOST.password);
      assert.equal(await evaluate(first, "return window.__dorvaneStores.authStore.isAuthenticated;"), true);
      stored = await keyringItems(first);
      assert.ok(stored.every((item) => typeof item === "string" && item.length > 0), "three keychain items");
    } finally {
      await first.stop();
    }

    await new Promise((done) => setTimeout(done, 2000));
    standIn.control.outage({ seconds: 12 });
    const second = await startApp(options);
    try {
      await stores(second);
      assert.equal(await evaluate(second, "return window.__dorvaneStores.authStore.isAuthenticated;"), false);
      await until(() => signInShown(second), "the sign-in screen while the service is out");
      // The first run may have refreshed, and so rotated, its tokens before it ended: the three
      // items are whatever it left, none of them dropped.
      const kept = await keyringItems(second);
      assert.ok(kept.every((item) => typeof item === "string" && item.length > 0), "three keychain items while the service is out");
      const signIns = standIn.control.requests({ service: "cognito", operation: "InitiateAuth" }).length;

      await until(() => evaluate(second, "return window.__dorvaneStores.authStore.isAuthenticated;"), "the session restored once the service is back", 60_000);
      await until(async () => !(await signInShown(second)), "the frame in place of the sign-in screen");
      assert.equal(standIn.control.requests({ service: "cognito", operation: "InitiateAuth" }).length, signIns, "no sign-in");
      const [, , refreshToken] = await keyringItems(second);
      // Back online the first refresh may rotate the refresh token: a token is kept either way.
      assert.ok(typeof refreshToken === "string" && refreshToken.length > 0, "a refresh token kept");
    } finally {
      await second.stop();
    }
  });
});
