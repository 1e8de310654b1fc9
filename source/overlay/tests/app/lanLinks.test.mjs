// LAN-mode browser-source links across starts of the real application (test variant) on one
// profile and one gnome-keyring: a restart keeps the composite link working, the host's switch
// off and on in the OBS / vMix panel renews it and says so, and the old link is refused. The token
// stays out of the page's storage and the log. Runs under the machine-wide lock: the stand-in's
// ports and the overlay server's are fixed. With SHOTS_DIR set, the panel with its notice is
// saved there in English and in Arabic.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { catalogue } from "../support/catalogue.mjs";
import { ensureWindowManager } from "./desktop.mjs";
import { removeAppHome, startApp, until } from "./harness.mjs";
import { VARIANT_BINARY, evaluate, requireVariant, startSecretService, startVariantStandIn, stores } from "./variant.mjs";
import { click, find, waitFor } from "./webdriver.mjs";

const STEP = { timeout: 180_000 };
const HOST = { email: "host@demo.test", password: "demo-pass-1" };
const SHOTS_DIR = process.env.SHOTS_DIR ?? null;
const OBS = "//*[@data-testid='session-workspace-obs']";

let stopWindowManager;
let standIn;
let secrets;
let home;

before(async () => {
  requireVariant();
  stopWindowManager = await ensureWindowManager();
  standIn = await startVariantStandIn();
  home = mkdtempSync(join(tmpdir(), "dorvane-lan-links-"));
  secrets = await startSecretService(home);
});

after(async () => {
  await secrets?.stop();
  await standIn?.close();
  await stopWindowManager?.();
  await removeAppHome(home);
});

const start = async () => {
  const app = await startApp({ binary: VARIANT_BINARY, acceptInsecureCerts: true, home, keychainMemory: false, env: secrets.env });
  await stores(app);
  return app;
};

// The composite link once the stored wish has put the server into LAN mode.
async function compositeLink(app) {
  await until(() => evaluate(app, "return window.__dorvaneStores.obsServerStore.lanMode;"), "LAN mode from the stored wish", 30_000);
  const link = await evaluate(app, "return window.__dorvaneStores.obsServerStore.urls().composite;");
  assert.match(new URL(link).searchParams.get("t") ?? "", /^[0-9a-f]{32}$/, link);
  return link;
}

const tokenOf = (link) => new URL(link).searchParams.get("t");
const statusOf = async (link) => (await fetch(link)).status;

// Neither the page's storage nor the log holds the token.
async function assertTokenKept(app, token) {
  const inStorage = await evaluate(app, "return Object.values(localStorage).some((value) => value.includes(args[0]));", token);
  assert.equal(inStorage, false, "the token in local storage");
  assert.equal(app.logText().includes(token), false, "the token in the log");
}

async function present(app, xpath) {
  return until(() => find(app, "xpath", xpath).catch(() => null), xpath);
}

async function clickAt(app, xpath) {
  const element = await present(app, xpath);
  await evaluate(app, "document.evaluate(args[0], document, null, 9, null).singleNodeValue.scrollIntoView({ block: 'center' }); return true;", xpath);
  await click(app, element);
}

async function openSession(app) {
  await evaluate(app, "await window.__dorvaneStores.authStore.signInWithPassword(args[0], args[1]);", HOST.email, HOST.password);
  await waitFor(app, "[data-testid=hosted-session-list]", "the sessions list");
  // Every status and all time, by the filters' places.
  for (const selector of [".filter-segment:nth-of-type(1) button:nth-of-type(1)", ".filter-segment:nth-of-type(2) button:nth-of-type(4)"]) {
    await click(app, await until(() => find(app, "css selector", selector).catch(() => null), selector));
  }
  await clickAt(app, "//li[.//bdi[normalize-space()='Demo service']]//button[normalize-space()='Open']");
  await waitFor(app, "[data-testid=session-workspace-obs] .obs-panel", "the OBS / vMix panel");
}

const lanSwitchOn = (app) =>
  evaluate(app, `return document.querySelector("[data-testid=session-workspace-obs] .obs-panel-section .ui-switch-input")?.checked ?? null;`);
const notice = (app) =>
  evaluate(app, `return document.querySelector("[data-testid=session-workspace-obs] .obs-panel-lan-renewed")?.textContent ?? null;`);

async function shot(app, name) {
  if (!SHOTS_DIR) return;
  mkdirSync(SHOTS_DIR, { recursive: true });
  await evaluate(app, "document.querySelector('[data-testid=session-workspace-obs]').scrollIntoView({ block: 'start' }); await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))); return true;");
  const panel = await find(app, "xpath", OBS);
  const png = await app.command("GET", `/element/${panel}/screenshot`);
  writeFileSync(join(SHOTS_DIR, `${name}.png`), Buffer.from(png, "base64"));
}

describe("LAN-mode links across starts", () => {
  let link;

  it("a restart on the same profile keeps the composite link working", STEP, async () => {
    const first = await start();
    try {
      link = await compositeLink(first);
      assert.equal(await statusOf(link), 200);
      await assertTokenKept(first, tokenOf(link));
    } finally {
      await first.stop();
    }

    const second = await start();
    try {
      assert.equal(await compositeLink(second), link);
      assert.equal(await statusOf(link), 200);
      assert.equal(await evaluate(second, "return window.__dorvaneStores.obsServerStore.lanLinksRenewed;"), false);
      await assertTokenKept(second, tokenOf(link));
    } finally {
      await second.stop();
    }
  });

  it("the host's switch off and on renews the link, says so in English and Arabic, and refuses the old one", STEP, async () => {
    const app = await start();
    let renewed;
    try {
      assert.equal(await compositeLink(app), link);
      await openSession(app);
      assert.equal(await notice(app), null);

      const lanSwitch = `${OBS}//label[contains(@class,'ui-switch')][.//span[normalize-space()='${catalogue("en", "obs.lanModeLabel")}']]`;
      await clickAt(app, lanSwitch);
      await until(async () => (await lanSwitchOn(app)) === false, "LAN mode off");
      assert.equal(await notice(app), null);
      await clickAt(app, lanSwitch);
      await until(async () => (await lanSwitchOn(app)) === true, "LAN mode on");

      assert.equal(await notice(app), catalogue("en", "obs.lanLinksRenewed"));
      renewed = await evaluate(app, "return window.__dorvaneStores.obsServerStore.urls().composite;");
      assert.notEqual(tokenOf(renewed), tokenOf(link));
      assert.equal(new URL(renewed).pathname, new URL(link).pathname, "the tab id stays");
      assert.equal(await statusOf(link), 403);
      assert.equal(await statusOf(renewed), 200);
      await assertTokenKept(app, tokenOf(renewed));
      await shot(app, "obs-panel-links-renewed-en");

      await click(app, await present(app, "//*[contains(@class,'app-shell')]//*[contains(@class,'language-picker')]//option[@value='ar']"));
      await until(async () => (await evaluate(app, "return document.documentElement.dir;")) === "rtl", "the rtl layout");
      await until(async () => (await notice(app)) === catalogue("ar", "obs.lanLinksRenewed"), "the notice in Arabic");
      await shot(app, "obs-panel-links-renewed-ar");
      await click(app, await present(app, "//*[contains(@class,'app-shell')]//*[contains(@class,'language-picker')]//option[@value='en']"));
    } finally {
      await app.stop();
    }

    // The renewed token is the one the next start keeps.
    const next = await start();
    try {
      assert.equal(await compositeLink(next), renewed);
      assert.equal(await statusOf(renewed), 200);
      assert.equal(await statusOf(link), 403);
    } finally {
      await next.stop();
    }
  });
});
