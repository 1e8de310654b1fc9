// The test variant against the stand-in: a started session keeps its heartbeat (userType HOST)
// and latency grade, hiding and showing the main window sends one extra beat, and a second
// computer takes hosting over by force-disconnect while the first marks itself displaced. Run
// under the machine-wide lock (flock /tmp/dorvane-fixed-ports.lock): the stand-in's ports are fixed.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, describe, it } from "node:test";

import { DEMO_SESSION_ID } from "../service/index.mjs";
import { startApp, until } from "./harness.mjs";
import { VARIANT_BINARY, evaluate, requireVariant, startVariantStandIn, stores } from "./variant.mjs";

const HOST = { email: "host@demo.test", password: "demo-pass-1" };

let standIn;

before(async () => {
  requireVariant();
  standIn = await startVariantStandIn();
});
after(async () => {
  await standIn?.close();
});

async function signedInApp() {
  const app = await startApp({ binary: VARIANT_BINARY, acceptInsecureCerts: true });
  await stores(app);
  await evaluate(
    app,
    `const { authStore } = window.__dorvaneStores;
     await authStore.initiateAuth(args[0]);
     await authStore.signInWithPassword(args[0], args[1]);
     if (!authStore.isAuthenticated) throw new Error("not signed in: " + authStore.error);`,
    HOST.email,
    HOST.password,
  );
  return app;
}

// The main window's X window id, by the process that owns it.
const mainWindow = async (pid) => {
  let id = "";
  await until(() => {
    try {
      id = execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(pid), "--name", "."], { encoding: "utf8" }).trim().split("\n")[0];
    } catch {
      id = "";
    }
    return id !== "";
  }, "the main window");
  return id;
};

const heartbeats = () => standIn.control.requests({ operation: "Heartbeat" });
const visibility = (app) => evaluate(app, "return document.visibilityState;");

const START_HOSTING = `
  const { sessionStore, hostStore, liveSessionBindings } = window.__dorvaneStores;
  const connectionId = sessionStore.initConnectionId();
  if (!(await hostStore.startSession(args[0], connectionId))) throw new Error(hostStore.error);
  sessionStore.startHeartbeat(args[0], connectionId, "HOST");
  liveSessionBindings.bindHostSession(args[0]);
  return connectionId;`;

describe("hosting in the application", { concurrency: false }, () => {
  it("heartbeats as HOST with a latency grade, and one extra beat when the hidden window is shown again", { timeout: 120_000 }, async () => {
    standIn.control.reset();
    const app = await signedInApp();
    try {
      const connectionId = await evaluate(app, START_HOSTING, DEMO_SESSION_ID);
      await until(() => evaluate(app, "return window.__dorvaneStores.sessionStore.latencyQuality !== null;"), "the first heartbeat's answer");
      assert.deepEqual(heartbeats().map((entry) => entry.variables.input), [{ sessionId: DEMO_SESSION_ID, connectionId, userType: "HOST" }]);
      assert.match(await evaluate(app, "return window.__dorvaneStores.sessionStore.latencyQuality;"), /^(excellent|good|fair|poor)$/);
      await until(() => standIn.control.requests({ operation: "ReportLatency" }).length === 1, "the latency report");
      assert.equal(standIn.control.requests({ operation: "ReportLatency" })[0].variables.input.userType, "HOST");

      // The newest process of this binary is the application just started.
      const pid = execFileSync("pgrep", ["-n", "-f", VARIANT_BINARY], { encoding: "utf8" }).trim();
      const window = await mainWindow(pid);
      execFileSync("xdotool", ["windowunmap", "--sync", window]);
      await until(async () => (await visibility(app)) === "hidden", "the page to turn hidden");
      const whileHidden = heartbeats().length;
      execFileSync("xdotool", ["windowmap", "--sync", window]);
      await until(async () => (await visibility(app)) === "visible", "the page to turn visible");
      await until(() => heartbeats().length === whileHidden + 1, "the catch-up beat");
      await new Promise((done) => setTimeout(done, 1000));
      assert.equal(heartbeats().length, whileHidden + 1);
      assert.match(app.logText(), /heartbeat: catch-up on visibility regain/);
    } finally {
      await app.stop();
    }
  });

  it("a second computer takes hosting over by force-disconnect; the first marks itself displaced", { timeout: 120_000 }, async () => {
    standIn.control.reset();
    const first = await signedInApp();
    const second = await signedInApp();
    try {
      await evaluate(first, START_HOSTING, DEMO_SESSION_ID);
      await until(() => evaluate(first, "return window.__dorvaneStores.sessionStore.latencyQuality !== null;"), "the holder's first heartbeat");
      const requester = await evaluate(
        second,
        `const { sessionStore, liveSessionBindings } = window.__dorvaneStores;
         const connectionId = sessionStore.initConnectionId();
         liveSessionBindings.bindForceDisconnect(args[0], connectionId);
         return connectionId;`,
        DEMO_SESSION_ID,
      );
      const subscribed = () => standIn.control.requests({ service: "realtime", operation: "OnHostForceDisconnect" }).filter((entry) => entry.status === "ok").length;
      await until(() => subscribed() === 2, "both force-disconnect subscriptions");

      const result = await evaluate(second, "return window.__dorvaneStores.sessionStore.waitForTakeover(args[0], args[1]);", DEMO_SESSION_ID, requester);
      assert.deepEqual(result, { kind: "claimed", sessionId: DEMO_SESSION_ID });
      const displaced = await evaluate(
        first,
        "const { sessionStore } = window.__dorvaneStores; return [sessionStore.isDisplaced, sessionStore.displacedSessionId, sessionStore.currentSessionId];",
      );
      assert.deepEqual(displaced, [true, DEMO_SESSION_ID, null]);
      assert.equal(standIn.control.session({ sessionId: DEMO_SESSION_ID }).hostConnectionId, requester);
      assert.match(first.logText(), /handleForceDisconnectEvent: DISCONNECT_REQUEST for this connection/);
    } finally {
      await first.stop();
      await second.stop();
    }
  });
});
