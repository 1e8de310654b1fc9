// Two Chromium contexts signed in to one stand-in account are two computers: the second takes
// hosting over from the first by force-disconnect, and follows a session as a host viewer until
// the service refuses its heartbeat. The page is the test variant built against this file's
// stand-in; tests reach the stores through the variant's store handle.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";

import { chromium } from "playwright-core";

import { DEMO_SESSION_ID, startStandIn } from "../service/index.mjs";
import { CHROMIUM_SWITCHES, until } from "./harness.mjs";
import { serveStandInPages } from "./standInPages.mjs";

const CHROMIUM = process.env.CHROMIUM_BIN ?? "/usr/bin/chromium";
const HOST = { email: "host@demo.test", password: "demo-pass-1" };

let standIn;
let site;
let browser;

// One computer: its own browser context, signed in to the demo host account.
async function computer() {
  const context = await browser.newContext({ ignoreHTTPSErrors: true });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.goto(`${site.origin}/`);
  await until(() => page.evaluate(() => window.__dorvaneStores?.authStore?.hasChecked === true), "the first sign-in check", 30_000);
  await page.evaluate(async ({ email, password }) => {
    const { authStore } = window.__dorvaneStores;
    await authStore.initiateAuth(email);
    await authStore.signInWithPassword(email, password);
    if (!authStore.isAuthenticated) throw new Error(`not signed in: ${authStore.error}`);
  }, HOST);
  return { page, errors, close: () => context.close() };
}

const operations = (service) => standIn.control.requests({ service }).map((entry) => entry.operation);
const subscribed = (operation) =>
  standIn.control.requests({ service: "realtime", operation }).filter((entry) => entry.status === "ok").length;

before(async () => {
  standIn = await startStandIn();
  site = await serveStandInPages(standIn.regions);
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [...CHROMIUM_SWITCHES, "--password-store=basic", "--ignore-certificate-errors"],
  });
});

after(async () => {
  await browser?.close();
  await site?.close();
  await standIn?.close();
});

describe("hosting across two computers", () => {
  it("the second computer takes a fresh holder's session over by force-disconnect", { timeout: 90_000 }, async () => {
    standIn.control.reset();
    const first = await computer();
    const second = await computer();
    try {
      const holder = await first.page.evaluate(async (sessionId) => {
        const { sessionStore, hostStore, liveSessionBindings } = window.__dorvaneStores;
        const connectionId = sessionStore.initConnectionId();
        const started = await hostStore.startSession(sessionId, connectionId);
        if (!started) throw new Error(hostStore.error);
        sessionStore.startHeartbeat(sessionId, connectionId, "HOST");
        liveSessionBindings.bindHostSession(sessionId);
        return connectionId;
      }, DEMO_SESSION_ID);
      await until(() => first.page.evaluate(() => window.__dorvaneStores.sessionStore.latencyQuality !== null), "the holder's first heartbeat");
      const requester = await second.page.evaluate((sessionId) => {
        const { sessionStore, liveSessionBindings } = window.__dorvaneStores;
        const connectionId = sessionStore.initConnectionId();
        liveSessionBindings.bindForceDisconnect(sessionId, connectionId);
        return connectionId;
      }, DEMO_SESSION_ID);
      await until(() => subscribed("OnHostForceDisconnect") === 2, "both force-disconnect subscriptions");

      standIn.control.clearRequests();
      const result = await second.page.evaluate(
        ({ sessionId, connectionId }) => window.__dorvaneStores.sessionStore.waitForTakeover(sessionId, connectionId),
        { sessionId: DEMO_SESSION_ID, connectionId: requester },
      );
      assert.deepEqual(result, { kind: "claimed", sessionId: DEMO_SESSION_ID });
      assert.deepEqual(
        operations("graphql").filter((name) => /Disconnect|Claim|HostConnection/.test(name)),
        ["GetMyHostConnection", "RequestHostForceDisconnect", "ConfirmHostDisconnect", "ClaimHostSession"],
      );
      const confirm = standIn.control.requests({ operation: "ConfirmHostDisconnect" })[0];
      assert.deepEqual(confirm.variables, { sessionId: DEMO_SESSION_ID, requestingConnectionId: requester });
      const firstState = await first.page.evaluate(() => {
        const { sessionStore } = window.__dorvaneStores;
        return { isDisplaced: sessionStore.isDisplaced, displacedSessionId: sessionStore.displacedSessionId, currentSessionId: sessionStore.currentSessionId };
      });
      assert.deepEqual(firstState, { isDisplaced: true, displacedSessionId: DEMO_SESSION_ID, currentSessionId: null });
      assert.equal(standIn.control.session({ sessionId: DEMO_SESSION_ID }).hostConnectionId, requester);
      assert.notEqual(holder, requester);
      assert.deepEqual([...first.errors, ...second.errors], []);
    } finally {
      await first.close();
      await second.close();
    }
  });

  it("a host viewer lives through its heartbeats until the service refuses one", { timeout: 60_000 }, async () => {
    standIn.control.reset();
    const viewer = await computer();
    try {
      const joined = await viewer.page.evaluate((sessionId) => window.__dorvaneStores.hostViewerSession.join(sessionId, "es"), DEMO_SESSION_ID);
      assert.equal(joined, true);
      await until(() => standIn.control.requests({ operation: "Heartbeat" }).length === 1, "the viewer's first heartbeat");
      assert.equal(standIn.control.requests({ operation: "Heartbeat" })[0].variables.input.userType, "VIEWER");

      // Coming back to the page sends one beat at once; the refused one ends the connection.
      standIn.control.refuseNextHeartbeat({ sessionId: DEMO_SESSION_ID, status: "NOT_CONNECTED" });
      await viewer.page.evaluate(() => {
        Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "visible" });
        document.dispatchEvent(new Event("visibilitychange"));
      });
      await until(() => viewer.page.evaluate(() => window.__dorvaneStores.hostViewerSession.disconnected), "the refusal");
      const state = await viewer.page.evaluate(() => {
        const { hostViewerSession } = window.__dorvaneStores;
        return { sessionId: hostViewerSession.sessionId, connectionId: hostViewerSession.connectionId };
      });
      assert.deepEqual(state, { sessionId: null, connectionId: null });
      assert.equal(standIn.control.requests({ operation: "Heartbeat" }).length, 2);
      assert.equal(standIn.control.requests({ operation: "LeaveViewerSession" }).length, 0);

      standIn.control.terminateSession({ sessionId: DEMO_SESSION_ID });
      const refused = await viewer.page.evaluate((sessionId) => window.__dorvaneStores.hostViewerSession.join(sessionId, "es"), DEMO_SESSION_ID);
      assert.equal(refused, false);
      assert.deepEqual(viewer.errors, []);
    } finally {
      await viewer.close();
    }
  });
});
