// The test variant's main window in Chromium against the stand-in service, under the
// application's production security policy: sign-in by code, the profile, a live caption and the
// subscription regained after a dropped socket, with no token in local storage.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { browserFixture } from "./fixture.mjs";
import { openPage, until } from "./harness.mjs";

const CAPTIONS = `subscription OnViewerTranslationUpdate($sessionId: String!, $language: String!) {
  onViewerTranslationUpdate(sessionId: $sessionId, language: $language) { sessionId translatedText resultId }
}`;

const fixture = browserFixture({ standIn: true });

const stores = (page, body, ...args) => page.evaluate(new Function("args", `const s = window.__dorvaneStores; return (async () => { ${body} })();`), args);

describe("the main window against the stand-in", () => {
  it("signs in by code, reads the profile, receives captions across a dropped socket and keeps no token in local storage", async () => {
    const { page, record } = await openPage(fixture.browser.context, `${fixture.site.origin}/`);
    await until(() => stores(page, "return s?.authStore?.hasChecked === true;"), "the first sign-in check", 20_000);
    assert.equal(await stores(page, "return s.authStore.isAuthenticated;"), false);

    await stores(page, "await s.authStore.initiateAuth(args[0]);", "code@demo.test");
    assert.equal(await stores(page, "return s.authStore.nextChallenge;"), "otp");
    await stores(page, "await s.authStore.verifyOtp(args[0]);", fixture.standIn.control.lastCode({ email: "code@demo.test" }));
    assert.deepEqual(await stores(page, "return [s.authStore.isAuthenticated, s.authStore.error];"), [true, ""]);
    await stores(page, "await s.profileStore.fetchProfile();");
    assert.equal(await stores(page, "return s.profileStore.profile?.email;"), "code@demo.test");

    const sessionId = fixture.standIn.control.sessions({})[0].sessionId;
    await stores(page, "window.__captions = []; s.subscriptionRegistry.register('overlay-lang-' + args[1] + '-fr', args[0], { sessionId: args[1], language: 'fr' }, { next: (m) => window.__captions.push(m.data.onViewerTranslationUpdate.translatedText) });", CAPTIONS, sessionId);
    const captionArrives = async (text) => {
      await until(async () => {
        fixture.standIn.control.pushCaption({ sessionId, language: "fr", translatedText: text });
        return (await page.evaluate(() => window.__captions)).includes(text);
      }, `the caption "${text}"`, 20_000);
    };
    await captionArrives("bonjour");
    fixture.standIn.control.dropSockets({});
    await captionArrives("encore");
    // Once the socket is back the registry forces a refresh and makes its entries again; captions
    // still arrive after that.
    await until(async () => fixture.standIn.control.requests({ operation: "GetTokensFromRefreshToken" }).length >= 1, "the forced refresh", 10_000);
    await new Promise((done) => setTimeout(done, 500));
    await captionArrives("toujours");

    const local = await page.evaluate(() => Object.entries(localStorage));
    assert.deepEqual(local.filter(([key, value]) => key.startsWith("CognitoIdentityServiceProvider") || /^[\w-]+\.[\w-]+\.[\w-]+$/.test(value)), []);
    assert.deepEqual(record.errors, [], "page errors");
    assert.deepEqual(record.violations, [], "security-policy violations");
  });
});
