// The native command table as pages reach it: every command from the main window, the grant
// refusals in an overlay window, and caption frames reaching a feed client.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import WebSocket from "ws";

import { appFixture, until } from "./harness.mjs";

const fixture = appFixture();

// Calls one command in the current window; answers {ok, value} or {ok: false, error}.
const call = async (cmd, args = {}) => {
  const reply = await fixture.app.run(
    `try { return { ok: true, value: await window.__DORVANE_IPC__.invoke(args[0], args[1]) }; }
     catch (error) { return { ok: false, error: String(error && error.message || error) }; }`,
    cmd,
    args,
  );
  assert.equal(reply.ok, true, reply.error);
  return reply.value;
};

const answered = (value) => ({ ok: true, value });
const refused = (error) => ({ ok: false, error });

describe("native commands in the application", { concurrency: false }, () => {
  it("answers every granted command from the main window", async () => {
    const { app } = fixture;

    assert.deepEqual(await call("keychain_get", { key: "never-stored" }), answered(null));
    assert.deepEqual(await call("keychain_set", { key: "token", value: "sécret ✓" }), answered(null));
    assert.deepEqual(await call("keychain_get", { key: "token" }), answered("sécret ✓"));
    assert.deepEqual(await call("keychain_remove", { key: "token" }), answered(null));
    assert.deepEqual(await call("keychain_get", { key: "token" }), answered(null));
    assert.deepEqual(await call("keychain_clear"), refused("keychain_clear not allowed on window control"));

    const info = await call("obs_get_server_info");
    assert.equal(info.ok, true, info.error);
    // Member order as the page sees it (WebDriver's own marshalling does not keep it).
    const keys = await app.run(`return Object.keys(await window.__DORVANE_IPC__.invoke("obs_get_server_info"));`);
    assert.deepEqual(keys, answered(["bindHost", "displayHost", "port", "lanEnabled", "lanToken"]));
    // The page switches LAN mode to its stored wish at start (on when none is stored).
    assert.equal(info.value.bindHost, info.value.lanEnabled ? "0.0.0.0" : "127.0.0.1");
    assert.equal(info.value.lanToken === null, !info.value.lanEnabled);
    const loopback = await call("obs_set_lan_mode", { enabled: false });
    assert.equal(loopback.ok, true, loopback.error);
    assert.equal(loopback.value.bindHost, "127.0.0.1");
    assert.equal(loopback.value.lanEnabled, false);

    assert.deepEqual(await call("obs_register_topic", { topic: { tabId: "tab-1", overlayId: "o1" } }), answered(null));
    assert.deepEqual(await call("obs_unregister_topic", { tabId: "tab-1", overlayId: null }), answered(null));
    assert.deepEqual(await call("obs_publish_frame", { frame: { tabId: " ", type: "clear" } }), refused("frame.tabId is required"));
    assert.deepEqual(
      await call("obs_publish_frame", { frame: { tabId: "tab-1", type: "subtitle" } }),
      refused("unsupported frame type 'subtitle'"),
    );

    assert.deepEqual(await call("set_schedule_alarms", { group: "schedule-start", alarms: [] }), answered(null));
    assert.deepEqual(await call("set_click_through", { enabled: false }), answered(null));

    const clock = await call("system_clock_format");
    assert.equal(clock.ok, true);
    assert.ok(clock.value === null || (typeof clock.value.locale === "string" && typeof clock.value.hour12 === "boolean"));

    // The test session has no screen-saver service: the wake lock reports it with the native text.
    const wake = await call("set_wake_lock", { enabled: true });
    assert.ok(wake.ok || /^IOPMAssertionCreateWithName failed with IOReturn -?\d+$/.test(wake.error), wake.error);
    assert.deepEqual(await call("set_wake_lock", { enabled: false }), answered(null));

    const refusedArgument = await call("set_wake_lock", { enabled: "true" });
    assert.equal(refusedArgument.ok, false);
    assert.match(refusedArgument.error, /^invalid args `enabled` for command `set_wake_lock`: /);
    assert.doesNotMatch(app.logText(), /set_wake_lock: enabled=true\n[\s\S]*set_wake_lock: enabled=true/);
  });

  it("refuses an overlay window everything but click-through", async () => {
    const { app } = fixture;
    const main = await app.currentHandle();
    const created = await app.run(
      `const ipc = window.__DORVANE_IPC__;
       const settled = new Promise((resolve) => {
         const stop = ipc.subscribe((name, payload) => { if (payload?.label === args[0]) { stop(); resolve(name); } });
       });
       await ipc.invoke("window|create", { options: { label: args[0], url: "index.html?window=overlay", width: 320, height: 180 } });
       return settled;`,
      "ov-cmd-o1",
    );
    assert.deepEqual(created, answered("dorvane://window-created"));
    const overlay = await until(async () => (await app.windowHandles()).find((handle) => handle !== main), "the overlay window");
    await app.switchTo(overlay);
    try {
      await until(async () => (await app.run("return document.readyState === 'complete';")).value, "the overlay page");
      assert.deepEqual(await call("set_click_through", { enabled: true }), answered(null));
      assert.deepEqual(await call("set_click_through", { enabled: false }), answered(null));
      for (const cmd of ["system_clock_format", "keychain_get", "obs_get_server_info", "set_quit_protection", "held_sessions", "exit_app", "log|write"]) {
        assert.deepEqual(await call(cmd, {}), refused(`${cmd} not allowed on window ov-cmd-o1`));
      }
    } finally {
      await app.switchTo(main);
    }
  });

  it("delivers frames published from the main window to a feed client", async () => {
    const info = await call("obs_get_server_info");
    assert.deepEqual(await call("obs_register_topic", { topic: { tabId: "feed-tab" } }), answered(null));
    const frame = { tabId: "feed-tab", type: "translation", resultId: "r1", targetLanguage: "de", translatedText: "Hallo" };
    assert.deepEqual(await call("obs_publish_frame", { frame }), answered(null));

    const feed = new WebSocket(`ws://127.0.0.1:${info.value.port}/ws?tab=feed-tab`);
    const received = [];
    feed.on("message", (data) => received.push(JSON.parse(String(data))));
    await new Promise((resolve, reject) => {
      feed.once("open", resolve);
      feed.once("error", reject);
    });
    try {
      await until(() => received.length >= 1, "the replayed frame", 5000);
      assert.equal(received[0].translatedText, "Hallo");
      await call("obs_publish_frame", { frame: { ...frame, resultId: "r2", translatedText: "Welt" } });
      await until(() => received.some((item) => item.translatedText === "Welt"), "the live frame", 5000);
    } finally {
      feed.close();
    }
  });

  // Last: the application ends here. The shell turns the exit into "quit-requested", sent before
  // it answers "exit_app" (the page's quit flow tells its own retry's refusal by that order);
  // with no session held the page switches the stale protection off once and exits.
  it("turns an exit into a question while quit protection is on, which the page answers by quitting", async () => {
    const { app } = fixture;
    const reply = await app.run(`
      const ipc = window.__DORVANE_IPC__;
      let asked = false;
      const stop = ipc.subscribe((name) => { if (name === "quit-requested") asked = true; });
      await ipc.invoke("set_quit_protection", { protected: true });
      const value = await ipc.invoke("exit_app");
      stop();
      return { value, askedBeforeTheAnswer: asked };
    `);
    assert.deepEqual(reply, answered({ value: null, askedBeforeTheAnswer: true }));
    await until(() => /set_quit_protection: protected=true\n[\s\S]*set_quit_protection: protected=false\n/.test(app.logText()), "the page switching protection off");
    await until(() => app.run("return 1;").then((answer) => !answer.ok, () => true), "the application to end", 20_000);
  });
});
