// The real application (test variant) against the stand-in when its main window's web process is
// killed from outside: the window logs why and loads its page again, and the page signs in again
// from the stored session and clears the quit protection the ended page left on. WebKitWebDriver
// ends its session with the crashed page, so the page is watched from the log and at the stand-in.
// Runs under the machine-wide lock: the stand-in's ports are fixed.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { until } from "./harness.mjs";
import { evaluate, startVariantOnDesktop } from "./variant.mjs";

const HOST = { email: "host@demo.test", password: "demo-pass-1" };
const RELOADED = "window control: its web process ended (it crashed); the page is loaded again";

let desktop;

before(async () => {
  desktop = await startVariantOnDesktop();
});

after(async () => {
  await desktop?.stop();
});

describe("a web process killed from outside", () => {
  it("reloads the main window's page, which signs in again from the stored session", { timeout: 90_000 }, async () => {
    const { app, standIn } = desktop;
    await evaluate(app, "await window.__dorvaneStores.authStore.signInWithPassword(args[0], args[1]); return true;", HOST.email, HOST.password);
    await until(() => evaluate(app, "return document.querySelector('[data-testid=hosted-session-list]') !== null;"), "the signed-in session list", 30_000);
    // As a live page holds it; the crashed page can no longer switch it off.
    await evaluate(app, `await window.__DORVANE_IPC__.invoke("set_quit_protection", { protected: true }); return true;`);
    const before = app.logText().length;
    const since = standIn.control.requests({}).at(-1)?.seq ?? 0;

    const web = app.processes().filter((process) => process.name === "WebKitWebProces");
    assert.ok(web.length > 0, `no web process among ${JSON.stringify(app.processes())}`);
    for (const { pid } of web) process.kill(pid, "SIGKILL");

    await until(() => app.logText().slice(before).includes(RELOADED), "the log of the main window's reload", 30_000);
    await until(() => app.logText().slice(before).includes("bootstrap: finished"), "the reloaded page's start-up", 30_000);
    await until(
      () => standIn.control.requests({ since, operation: "GetMyProfile" }).some((request) => request.status === "ok"),
      "the reloaded page's profile read with the stored session",
      30_000,
    );
    assert.equal(app.logText().slice(before).split(RELOADED).length - 1, 1, "one reload for one end");
    const afterReload = app.logText().slice(before).split(RELOADED)[1];
    assert.match(afterReload, /set_quit_protection: protected=false/, "the reloaded page cleared the crashed page's quit protection");
  });
});
