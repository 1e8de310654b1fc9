// The test variant's main window in Chromium against the stand-in service, under the
// application's production security policy: sign-in by code, the profile, a live caption and the
// subscription regained after a dropped socket, with no token in local storage.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve, sep } from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";

import { startStandIn } from "../service/index.mjs";
import { launchChromium, openPage, until } from "./harness.mjs";

const OVERLAY = resolve(fileURLToPath(new URL("../..", import.meta.url)));

// production_policy() of src/app_config/context.cpp, as its test pins it.
const PRODUCTION_POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self'; " +
  "media-src 'self' https://*.amazonaws.com blob:; img-src 'self' data: https://*.amazonaws.com; " +
  "font-src 'self' data:; connect-src 'self' https://*.dorvane.live wss://*.dorvane.live " +
  "https://*.merovia.live wss://*.merovia.live https://*.amazonaws.com ws://localhost:* " +
  "wss://localhost:* http://localhost:* https://localhost:*";

const MIME = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".json": "application/json" };

function serveUnderPolicy(root) {
  const server = createServer((request, response) => {
    let file = resolve(root, `.${normalize(new URL(request.url, "http://x").pathname)}`);
    if (!file.startsWith(root + sep) || !existsSync(file) || !statSync(file).isFile()) file = join(root, "index.html");
    response.writeHead(200, { "Content-Type": MIME[extname(file)] ?? "application/octet-stream", "Content-Security-Policy": PRODUCTION_POLICY });
    response.end(readFileSync(file));
  });
  return new Promise((done) => server.listen(0, "127.0.0.1", () => done({
    origin: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((closed) => server.close(closed)),
  })));
}

const CAPTIONS = `subscription OnViewerTranslationUpdate($sessionId: String!, $language: String!) {
  onViewerTranslationUpdate(sessionId: $sessionId, language: $language) { sessionId translatedText resultId }
}`;

let standIn;
let site;
let browser;
let workDir;

before(async () => {
  standIn = await startStandIn();
  workDir = mkdtempSync(join(tmpdir(), "dorvane-cloud-page-"));
  const regionsFile = join(workDir, "regions.json");
  writeFileSync(regionsFile, JSON.stringify(standIn.regions));
  const dist = join(workDir, "dist");
  execFileSync(join(OVERLAY, "node_modules/.bin/vite"), ["build", "--logLevel", "error"], {
    cwd: OVERLAY,
    env: { ...process.env, DORVANE_REGIONS_FILE: regionsFile, DORVANE_TEST_VARIANT: "1", DORVANE_DIST_DIR: dist },
    stdio: ["ignore", "ignore", "inherit"],
  });
  site = await serveUnderPolicy(dist);
  browser = await launchChromium({ extraArgs: ["--ignore-certificate-errors"] });
});

after(async () => {
  await browser?.close();
  await site?.close();
  await standIn?.close();
  if (workDir) rmSync(workDir, { recursive: true, force: true });
});

const stores = (page, body, ...args) => page.evaluate(new Function("args", `const s = window.__dorvaneStores; return (async () => { ${body} })();`), args);

describe("the main window against the stand-in", () => {
  it("signs in by code, reads the profile, receives captions across a dropped socket and keeps no token in local storage", async () => {
    const { page, record } = await openPage(browser.context, `${site.origin}/`);
    await until(() => stores(page, "return s?.authStore?.hasChecked === true;"), "the first sign-in check", 20_000);
    assert.equal(await stores(page, "return s.authStore.isAuthenticated;"), false);

    await stores(page, "await s.authStore.initiateAuth(args[0]);", "code@demo.test");
    assert.equal(await stores(page, "return s.authStore.nextChallenge;"), "otp");
    await stores(page, "await s.authStore.verifyOtp(args[0]);", standIn.control.lastCode({ email: "code@demo.test" }));
    assert.deepEqual(await stores(page, "return [s.authStore.isAuthenticated, s.authStore.error];"), [true, ""]);
    await stores(page, "await s.profileStore.fetchProfile();");
    assert.equal(await stores(page, "return s.profileStore.profile?.email;"), "code@demo.test");

    const sessionId = standIn.control.sessions({})[0].sessionId;
    await stores(page, "window.__captions = []; s.subscriptionRegistry.register('overlay-lang-' + args[1] + '-fr', args[0], { sessionId: args[1], language: 'fr' }, { next: (m) => window.__captions.push(m.data.onViewerTranslationUpdate.translatedText) });", CAPTIONS, sessionId);
    const captionArrives = async (text) => {
      await until(async () => {
        standIn.control.pushCaption({ sessionId, language: "fr", translatedText: text });
        return (await page.evaluate(() => window.__captions)).includes(text);
      }, `the caption "${text}"`, 20_000);
    };
    await captionArrives("bonjour");
    standIn.control.dropSockets({});
    await captionArrives("encore");
    // Once the socket is back the registry forces a refresh and makes its entries again; captions
    // still arrive after that.
    await until(async () => standIn.control.requests({ operation: "GetTokensFromRefreshToken" }).length >= 1, "the forced refresh", 10_000);
    await new Promise((done) => setTimeout(done, 500));
    await captionArrives("toujours");

    const local = await page.evaluate(() => Object.entries(localStorage));
    assert.deepEqual(local.filter(([key, value]) => key.startsWith("CognitoIdentityServiceProvider") || /^[\w-]+\.[\w-]+\.[\w-]+$/.test(value)), []);
    assert.deepEqual(record.errors, [], "page errors");
    assert.deepEqual(record.violations, [], "security-policy violations");
  });
});
