// The real application (test variant) when the stand-in holds one token refresh without an answer
// until its socket closes, while later refreshes are answered: live, the captions come back after
// a "Token has expired." error on every subscription; at launch, the sign-in check ends and a
// password sign-in then goes through.
// Runs under the machine-wide lock: the stand-in's ports and the overlay server's port are fixed.
import assert from "node:assert/strict";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { DEMO_VENUE_ID } from "../service/index.mjs";
import { ensureWindowManager } from "./desktop.mjs";
import { removeAppHome, startApp, until } from "./harness.mjs";
import { overlayHandle } from "./overlayPages.mjs";
import { startTestMicrophone } from "./testMicrophone.mjs";
import { evaluate, requireVariant, startSecretService, startVariantStandIn, stores, VARIANT_BINARY } from "./variant.mjs";

const HOST = { email: "host@demo.test", password: "demo-pass-1" };
const REFRESH = { service: "cognito", operation: "GetTokensFromRefreshToken" };
// The live part shortens the call limit of the running page to this.
const LIMIT_MS = 5000;

let stopWindowManager;
let standIn;

const logPosition = () => Math.max(0, ...standIn.control.requests({}).map((entry) => entry.seq));
const refreshesSince = (since) => standIn.control.requests({ ...REFRESH, since });

before(async () => {
  requireVariant();
  stopWindowManager = await ensureWindowManager();
  standIn = await startVariantStandIn();
});

after(async () => {
  await standIn?.close();
  await stopWindowManager?.();
});

describe("a live session whose forced refresh is never answered", () => {
  let mic;
  let app;
  let mainHandle;
  let overlay;
  let sessionId;
  const store = (script, ...args) => evaluate(app, `const s = window.__dorvaneStores; ${script}`, ...args);

  async function overlayLines() {
    await app.switchTo(overlay);
    try {
      return await evaluate(app, `return [...document.querySelectorAll(".caption-viewport__line")].map((line) => line.textContent);`);
    } finally {
      await app.switchTo(mainHandle);
    }
  }

  let pushes = 0;
  // Pushed again until one shows; answers when it showed.
  async function captionShown(what, timeoutMs) {
    let shownAt = 0;
    await until(async () => {
      const text = `${what} ${++pushes}`;
      standIn.control.pushCaption({ sessionId, language: "de", translatedText: text, resultId: `probe-${pushes}` });
      await new Promise((done) => setTimeout(done, 400));
      if (!(await overlayLines()).includes(text)) return false;
      shownAt = Date.now();
      return true;
    }, `a caption in the overlay window ${what}`, timeoutMs);
    return shownAt;
  }

  before(async () => {
    mic = await startTestMicrophone();
    standIn.control.reset({});
    standIn.control.setWorkers({ desiredCount: 1, runningCount: 1, pendingCount: 0 });
    app = await startApp({ binary: VARIANT_BINARY, env: mic.env, acceptInsecureCerts: true });
    await stores(app);
    mainHandle = await app.currentHandle();
    await store("await s.authStore.signInWithPassword(args[0], args[1]); return true;", HOST.email, HOST.password);
    await until(() => store("return s.authStore.isAuthenticated === true;"), "the sign-in");
    sessionId = await store(
      `const created = await s.hostStore.createSession({ venueId: args[0], sessionName: "Unanswered refresh", inputLanguage: "en" });
       if (!created) throw new Error(s.hostStore.error);
       s.liveSessionBindings.bindHostSession(created.sessionId);
       return created.sessionId;`,
      DEMO_VENUE_ID,
    );
    assert.equal(await store("return await s.liveSessionControllers.get(args[0]).goLive(args[0]);", sessionId), "live");
    const { overlayId } = await store("return await s.overlayOrchestration.addOverlay(args[0], 'de');", sessionId);
    overlay = await overlayHandle(app, mainHandle, `ov-${sessionId}-${overlayId}`);
    await captionShown("before", 40_000);
  });

  after(async () => {
    await app?.stop();
    await mic?.close();
  });

  it("shows a caption sent after a token-expired error within 30 s of the limit", async () => {
    await store("s.cloudCallLimit.set(args[0]); return true;", LIMIT_MS);
    // An access token that the client soon takes for expired, so that subscribing again needs a
    // refresh; the refresh after it gets a token of the usual lifetime.
    standIn.control.setTokenLifetimes({ accessSeconds: 7 });
    assert.equal(await store("return await s.authStore.ensureValidSession(true);"), true);
    standIn.control.setTokenLifetimes({ accessSeconds: 3600 });
    const since = logPosition();
    standIn.control.holdNext({ operation: REFRESH.operation });
    await new Promise((done) => setTimeout(done, 3000));
    assert.ok(standIn.control.failSubscriptions({}) >= 4, "the session's subscriptions were open");
    await until(() => refreshesSince(since).some((entry) => entry.status === "held"), "the held refresh", 15_000);
    const limitAt = refreshesSince(since)[0].at + LIMIT_MS;
    const shownAt = await captionShown("after the unanswered refresh", 60_000);
    assert.ok(shownAt - limitAt < 30_000, `the caption shown ${shownAt - limitAt} ms after the limit`);
    assert.deepEqual(refreshesSince(since).map((entry) => entry.status).slice(0, 2), ["held", "ok"]);
    assert.equal(await store("return s.liveSessionControllers.get(args[0]).status.phase;", sessionId), "live");
    assert.equal(await store("return s.authStore.isAuthenticated && !s.authStore.sessionExpired;"), true);
  });
});

describe("a launch whose refresh is never answered", () => {
  let secrets;
  let home;

  before(async () => {
    home = mkdtempSync(join(tmpdir(), "dorvane-unanswered-"));
    secrets = await startSecretService(home);
  });

  after(async () => {
    await secrets?.stop();
    await removeAppHome(home);
  });

  it("ends the sign-in check at the limit, and a password sign-in then sends InitiateAuth and succeeds", async () => {
    standIn.control.reset({});
    const options = { binary: VARIANT_BINARY, acceptInsecureCerts: true, home, keychainMemory: false, env: secrets.env };
    // Refreshed when less than 5 s are left, so expired for the client by the next start.
    standIn.control.setTokenLifetimes({ accessSeconds: 6, idSeconds: 6 });
    const first = await startApp(options);
    try {
      await stores(first);
      await evaluate(first, "await window.__dorvaneStores.authStore.signInWithPassword(args[0], args[1]);", HOST.email, HOST.password);
      assert.equal(await evaluate(first, "return window.__dorvaneStores.authStore.isAuthenticated;"), true);
    } finally {
      await first.stop();
    }
    await new Promise((done) => setTimeout(done, 2000));
    const since = logPosition();
    standIn.control.holdNext({ operation: REFRESH.operation });
    const second = await startApp(options);
    try {
      await until(() => evaluate(second, "return window.__dorvaneStores?.authStore?.hasChecked === true;"), "the end of the sign-in check", 45_000);
      assert.equal(refreshesSince(since)[0]?.status, "held");
      const signedInBefore = standIn.control.requests({ service: "cognito", operation: "InitiateAuth", since }).length;
      const outcome = await evaluate(
        second,
        "const a = window.__dorvaneStores.authStore; await a.signInWithPassword(args[0], args[1]); return [a.isAuthenticated, a.error];",
        HOST.email,
        HOST.password,
      );
      assert.deepEqual(outcome, [true, ""]);
      const signIns = standIn.control.requests({ service: "cognito", operation: "InitiateAuth", since });
      assert.equal(signIns.length, signedInBefore + 1, "one InitiateAuth for the sign-in");
      assert.equal(signIns.at(-1).status, "ok");
    } finally {
      await second.stop();
    }
  });
});
