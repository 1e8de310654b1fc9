import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { appFixture, until } from "./harness.mjs";

const fixture = appFixture();

// The chunk loader announces every chunk a page loads with a module-preload link.
const loadedChunk = (name) =>
  `return [...document.querySelectorAll("link[rel=modulepreload]")].map((link) => link.href).find((href) => /\\/assets\\/${name}-[\\w-]{8}\\.js$/.test(href)) ?? null;`;

const rendered = `return document.getElementById("root").childElementCount > 0;`;

// The overlay page's logger lives in the shared chunk, which the page has loaded already;
// importing it again hands back the same module, so the page's numbering goes on.
const PROBE_OVERLAY_PAGE = `
  const shared = await import(args[0]);
  const logger = Object.values(shared).find((value) => value && ["trace", "debug", "info", "warn", "error"].every((level) => typeof value[level] === "function"));
  const seen = [];
  const original = console.warn;
  console.warn = (...data) => seen.push(data.join(" "));
  logger.warn("inAppTest: console probe");
  await new Promise((done) => setTimeout(done, 500));
  console.warn = original;
  let clock = "answered";
  await window.__DORVANE_IPC__.invoke("system_clock_format").catch((error) => (clock = String(error)));
  return { label: window.__DORVANE_IPC__.label, seen, clock };
`;

const CREATE_OVERLAY_WINDOW = `
  const ipc = window.__DORVANE_IPC__;
  const settled = new Promise((resolve, reject) => {
    const stop = ipc.subscribe((name, payload) => {
      if (payload?.label !== args[0]) return;
      stop();
      name === "dorvane://window-created" ? resolve(name) : reject(new Error(JSON.stringify(payload)));
    });
  });
  await ipc.invoke("window|create", { options: { label: args[0], url: args[1], width: 320, height: 180, transparent: true } });
  return settled;
`;

// What a language picker does: the page's own i18next instance, found by its shape among the
// exports of the chunks the page has loaded, changes language.
const CHANGE_LANGUAGE = `
  for (const link of document.querySelectorAll("link[rel=modulepreload]")) {
    const i18n = Object.values(await import(link.href)).find((value) => value && typeof value.changeLanguage === "function" && value.isInitialized);
    if (i18n) {
      await i18n.changeLanguage(args[0]);
      return [document.documentElement.lang, document.documentElement.dir];
    }
  }
  throw new Error("no initialised i18next instance");
`;

const documentLanguage = `return [document.documentElement.lang, document.documentElement.dir];`;

describe("in the application", { concurrency: false }, () => {
  it("the main window runs the bootstrap and writes its lines to the native log", async () => {
    const { app } = fixture;
    const line = (text) =>
      new RegExp(`\\[webview::dorvane://localhost/assets/[\\w-]+\\.js:\\d+:\\d+\\]\\[INFO\\] ${text}$`, "m");
    await until(() => line("#\\d+ bootstrap: finished").test(app.logText()), "the bootstrap's last line in Dorvane.log");
    const log = app.logText();
    assert.match(log, line("#1 bootstrap: starting \\(steps=\\d+\\)"));
    assert.doesNotMatch(log, /bootstrap: step failed/);
    const { value } = await app.run("return [window.__DORVANE_IPC__.label, location.href];");
    assert.deepEqual(value, ["control", "dorvane://localhost/index.html"]);
  });

  it("an overlay window created from the main window logs to its console and is refused the clock format", async () => {
    const { app } = fixture;
    const main = await app.currentHandle();
    const created = await app.run(CREATE_OVERLAY_WINDOW, "ov-test-o1", "index.html?window=overlay&overlayId=o1");
    assert.deepEqual(created, { ok: true, value: "dorvane://window-created" });

    const overlay = await until(
      async () => (await app.windowHandles()).find((handle) => handle !== main),
      "the overlay window's handle",
    );
    await app.switchTo(overlay);
    try {
      await until(async () => (await app.run(loadedChunk("OverlayWindow"))).value, "the overlay window page");
      await until(async () => (await app.run(rendered)).value, "the overlay page to draw");
      // The clock-format read was answered long before; give its warning a moment all the same.
      await new Promise((done) => setTimeout(done, 1000));
      const shared = (await app.run(loadedChunk("shared"))).value;
      const probe = await app.run(PROBE_OVERLAY_PAGE, shared);
      assert.equal(probe.ok, true, probe.error);
      assert.equal(probe.value.label, "ov-test-o1");
      assert.equal(probe.value.clock, "system_clock_format not allowed on window ov-test-o1");
      // The page's first line was its clock-format warning, so the probe is its second.
      assert.deepEqual(probe.value.seen, ["#2 inAppTest: console probe"]);
    } finally {
      await app.switchTo(main);
    }
    assert.doesNotMatch(app.logText(), /inAppTest|clockFormat/);
  });

  it("an overlay window opened after Arabic was chosen in the main window starts right-to-left", async () => {
    const { app } = fixture;
    const main = await app.currentHandle();
    assert.deepEqual(await app.run(CHANGE_LANGUAGE, "ar"), { ok: true, value: ["ar", "rtl"] });
    try {
      const before = new Set(await app.windowHandles());
      const created = await app.run(CREATE_OVERLAY_WINDOW, "ov-test-o2", "index.html?window=overlay&overlayId=o2");
      assert.deepEqual(created, { ok: true, value: "dorvane://window-created" });
      const overlay = await until(
        async () => (await app.windowHandles()).find((handle) => !before.has(handle)),
        "the second overlay window's handle",
      );
      await app.switchTo(overlay);
      try {
        await until(async () => (await app.run(rendered)).value, "the overlay page to draw");
        assert.equal((await app.run("return window.__DORVANE_IPC__.label;")).value, "ov-test-o2");
        assert.deepEqual((await app.run(documentLanguage)).value, ["ar", "rtl"]);
      } finally {
        await app.switchTo(main);
      }
    } finally {
      await app.run(CHANGE_LANGUAGE, "en");
    }
  });
});
