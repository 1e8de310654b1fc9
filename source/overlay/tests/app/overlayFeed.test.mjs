// The overlays of a session and their feed in the real application (test variant) against the
// stand-in, through the session workspace's screens: layout presets saved, updated, applied and
// removed; the OBS / vMix panel's LAN switch; the audience figures pushed into every overlay; the
// panels in English and Arabic; and the panel when the overlay server's ports are taken before
// launch. Runs under the machine-wide lock: the stand-in's ports and the overlay server's are fixed.
// With SHOTS_DIR set, the X screen is also saved there at each look at the panels.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { connect, createServer } from "node:net";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { DEMO_SESSION_ID } from "../service/model.mjs";
import { catalogue } from "../support/catalogue.mjs";
import { ensureWindowManager, geometry } from "./desktop.mjs";
import { until } from "./harness.mjs";
import { overlayHandle, xWindowNamed } from "./overlayPages.mjs";
import { evaluate, requireVariant, startVariantStandIn } from "./variant.mjs";
import { button, click, css, find, finish, frameShown, inPage, launch, type, waitFor } from "./webdriver.mjs";

const STEP = { timeout: 120_000 };
const SESSION = DEMO_SESSION_ID;
const HOST = { email: "host@demo.test", password: "demo-pass-1" };
const FEED_PORT = 4984;
const SHOTS_DIR = process.env.SHOTS_DIR ?? null;
const BACKSPACE = "\uE003";

let stopWindowManager;
let standIn;
let opened;
const held = [];

before(async () => {
  requireVariant();
  stopWindowManager = await ensureWindowManager();
  standIn = await startVariantStandIn();
  opened = await launch();
});

after(async () => {
  await finish(opened);
  for (const server of held) await new Promise((done) => server.close(done));
  await standIn?.close();
  await stopWindowManager?.();
});

const app = () => opened.app;
const page = (script, ...args) => evaluate(app(), script, ...args);
const present = (using, value) => until(() => find(app(), using, value).catch(() => null), value);
// Clicked in the middle of the view: the overlay windows may cover the page's edges.
const clickAt = async (xpath) => {
  const element = await present("xpath", xpath);
  await page("document.evaluate(args[0], document, null, 9, null).singleNodeValue.scrollIntoView({ block: 'center' }); return true;", xpath);
  await click(app(), element);
};
const typeAt = async (xpath, text) => type(app(), await present("xpath", xpath), text);
const textAt = (xpath) => page("return document.evaluate(args[0], document, null, 9, null).singleNodeValue?.textContent ?? null;", xpath);
const textsAt = (xpath) =>
  page("const found = document.evaluate(args[0], document, null, 7, null); return Array.from({ length: found.snapshotLength }, (_, i) => found.snapshotItem(i).textContent);", xpath);

const OVERLAYS = "//*[@data-testid='session-workspace-overlays']";
const OBS = "//*[@data-testid='session-workspace-obs']";
const ADD_FORM = `${OVERLAYS}//form[@data-testid='overlay-add-controls']`;
const LIST = `${OVERLAYS}//*[@data-testid='overlay-list-controls']`;
const DIALOG = "//div[@role='dialog']";
// The control a field's label names, inside `scope`.
const control = (scope, label) => `${scope}//*[@id=string(${scope}//label[normalize-space()='${label}']/@for)]`;
const option = (select, value) => `${select}/option[@value='${value}']`;
const buttonIn = (scope, text) => `${scope}//button[normalize-space()='${text}']`;
const row = (overlayId) => `${LIST}//li[@data-testid='overlay-row-${overlayId}']`;

const overlays = () =>
  page(
    "return window.__dorvaneStores.overlaysStore.listForSession(args[0]).map((o) => ({ overlayId: o.overlayId, type: o.type, appearance: o.appearance, position: o.position, stats: o.stats }));",
    SESSION,
  );
const windowLabels = () => page(`return await window.__DORVANE_IPC__.invoke("window|list");`);
const savedLayouts = () => page(`return JSON.parse(localStorage.getItem("overlay.layouts") ?? "[]");`);
// Whether each layout button of the list is enabled, by its text.
const layoutButtons = () =>
  page(
    `const root = document.querySelector("[data-testid=session-workspace-overlays] [data-testid=overlay-list-controls]");
     return Object.fromEntries([...root.querySelectorAll("button")]
       .filter((b) => ["Save layout", "Apply layout", "Update layout", "Remove layout"].includes(b.textContent.trim()))
       .map((b) => [b.textContent.trim(), !b.disabled]));`,
  );
const buttonsEnabled = (save, apply, update, remove) => ({ "Save layout": save, "Apply layout": apply, "Update layout": update, "Remove layout": remove });

// Adds an overlay of `type` from the add form (in `language` for Captions) and answers its id;
// `ui` is the control panel's language.
async function addOverlay(type, language, ui = "en") {
  const before = new Set((await overlays()).map((overlay) => overlay.overlayId));
  await clickAt(option(`(${ADD_FORM}//select)[1]`, type));
  if (language) await clickAt(option(`(${ADD_FORM}//select)[2]`, language));
  await clickAt(buttonIn(ADD_FORM, catalogue(ui, "workspace.addOverlay")));
  const added = await until(async () => (await overlays()).find((overlay) => !before.has(overlay.overlayId)), `the added ${type} overlay`);
  await until(async () => (await windowLabels()).includes(`ov-${SESSION}-${added.overlayId}`), `the window of ${added.overlayId}`);
  return added.overlayId;
}

async function signInAndOpenSession() {
  await type(app(), await css(app(), "input[type=email]"), HOST.email);
  await click(app(), await button(app(), "Sign in"));
  await waitFor(app(), "input[autocomplete=current-password]", "the password step");
  await type(app(), await css(app(), "input[autocomplete=current-password]"), HOST.password);
  await click(app(), await button(app(), "Sign in"));
  await frameShown(app());
  await waitFor(app(), "[data-testid=hosted-session-list]", "the sessions list");
  // Every status and all time, by the filters' places.
  await click(app(), await present("css selector", ".filter-segment:nth-of-type(1) button:nth-of-type(1)"));
  await click(app(), await present("css selector", ".filter-segment:nth-of-type(2) button:nth-of-type(4)"));
  await clickAt("//li[.//bdi[normalize-space()='Demo service']]//button[normalize-space()='Open']");
  await waitFor(app(), "[data-testid=session-workspace] [data-testid=overlay-list-controls]", "the session's workspace");
}

// The addresses the OBS / vMix panel shows, by what they are.
async function panelAddresses() {
  return {
    composite: await textAt(`${OBS}//div[contains(@class,'ui-copyable')][h4[normalize-space()='Composite URL']]//code`),
    overlays: await textsAt(`${OBS}//li[contains(@class,'obs-panel-overlay-item')]//code`),
    lan: await textsAt(`${OBS}//div[contains(@class,'obs-panel-section')][.//*[contains(@class,'ui-switch')]]/div[contains(@class,'ui-copyable')]//code`),
    warning: await textAt(`${OBS}//*[contains(@class,'obs-panel-lan-warning')]`),
  };
}

const lanSwitchOn = () => page(`return document.querySelector("[data-testid=session-workspace-obs] .obs-panel-section .ui-switch-input")?.checked ?? null;`);
const clickLanSwitch = () => clickAt(`${OBS}//label[contains(@class,'ui-switch')][.//span[normalize-space()='LAN mode']]`);

// Whether something accepts connections at host:port.
const accepts = (host, port) =>
  new Promise((done) => {
    const socket = connect({ host, port });
    socket.once("connect", () => {
      socket.destroy();
      done(true);
    });
    socket.once("error", () => done(false));
  });

const listenOn = (port) =>
  new Promise((done, fail) => {
    const server = createServer();
    server.once("error", fail);
    server.listen(port, "127.0.0.1", () => done(server));
  });

// Saves the whole X screen (or the area given) as SHOTS_DIR/<name>.png when SHOTS_DIR is set.
const GRAB = `import sys, gi
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk
root = Gdk.get_default_root_window()
x, y, w, h = [int(v) for v in sys.argv[2:6]] if len(sys.argv) > 2 else [0, 0, root.get_width(), root.get_height()]
Gdk.pixbuf_get_from_window(root, x, y, w, h).savev(sys.argv[1], "png", [], [])
`;
function shot(name, area) {
  if (!SHOTS_DIR) return;
  mkdirSync(SHOTS_DIR, { recursive: true });
  const box = area ? [area.x, area.y, area.width, area.height] : [];
  execFileSync("/usr/bin/python3", ["-c", GRAB, join(SHOTS_DIR, `${name}.png`), ...box.map(String)]);
}
// The page has painted its last change once two animation frames have passed.
const painted = () => page("await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))); return true;");
const scrollTo = (xpath) => page("document.evaluate(args[0], document, null, 9, null).singleNodeValue.scrollIntoView({ block: 'start' }); return true;", xpath);

const job = {};

describe("overlay layouts, the OBS / vMix panel and the overlays' figures", { concurrency: false }, () => {
  it("signs in and opens the demo session's workspace", STEP, async () => {
    await signInAndOpenSession();
    job.mainHandle = await app().currentHandle();
  });

  it("enables the layout buttons only for a trimmed name, overlays and a chosen layout, and saves a layout", STEP, async () => {
    const nameInput = control(LIST, "Layout name");
    assert.deepEqual(await layoutButtons(), buttonsEnabled(false, false, false, false));
    // A name without overlays.
    await typeAt(nameInput, "  ");
    await typeAt(nameInput, "x");
    assert.deepEqual(await layoutButtons(), buttonsEnabled(false, false, false, false));

    job.captions = await addOverlay("translation", "de");
    job.watching = await addOverlay("viewer-count");
    await until(async () => (await layoutButtons())["Save layout"], "Save layout enabled with overlays");
    // Overlays with a name of blanks.
    await typeAt(nameInput, BACKSPACE);
    await until(async () => !(await layoutButtons())["Save layout"], "Save layout disabled for blanks");
    assert.deepEqual(await layoutButtons(), buttonsEnabled(false, false, false, false));

    await typeAt(nameInput, "Sunday ");
    await until(async () => (await layoutButtons())["Save layout"], "Save layout enabled");
    await clickAt(buttonIn(LIST, "Save layout"));
    const [layout] = await until(async () => {
      const layouts = await savedLayouts();
      return layouts.length === 1 && layouts;
    }, "the saved layout");
    assert.equal(layout.name, "Sunday");
    assert.equal(layout.venueId, "venue-demo");
    assert.deepEqual(
      layout.items.map((item) => [item.outputId, item.type]),
      [
        [job.captions, "translation"],
        [job.watching, "viewer-count"],
      ],
    );
    job.layoutId = layout.id;
    // The name is emptied and the layout just saved is the one chosen.
    await until(async () => (await page("return document.evaluate(args[0], document, null, 9, null).singleNodeValue.value;", nameInput)) === "", "the emptied name");
    const savedSelect = control(LIST, "Saved layout");
    assert.deepEqual(await textsAt(`${savedSelect}/option`), ["No saved layout", "Sunday"]);
    assert.equal(await page("return document.evaluate(args[0], document, null, 9, null).singleNodeValue.value;", savedSelect), job.layoutId);
    // Update wants a name as well.
    assert.deepEqual(await layoutButtons(), buttonsEnabled(false, true, false, true));
  });

  it("updates the chosen layout with the overlays as configured now, under the new name", STEP, async () => {
    const before = (await overlays()).find((overlay) => overlay.overlayId === job.captions);
    await clickAt(buttonIn(row(job.captions), "Configure"));
    await present("xpath", DIALOG);
    await clickAt(`${DIALOG}//button[@aria-label='${catalogue("en", "overlay.fontSizeIncrease")}']`);
    await clickAt(option(control(DIALOG, "Position"), "top-right"));
    const configured = await until(async () => {
      const found = (await overlays()).find((overlay) => overlay.overlayId === job.captions);
      return found.appearance.fontSizePx === before.appearance.fontSizePx + 2 && found.position.preset === "top-right" && found;
    }, "the configured overlay");
    await clickAt(buttonIn(DIALOG, "Close"));
    await until(async () => (await page("return document.querySelector('[role=dialog]') === null;")), "the dialog closed");

    await typeAt(control(LIST, "Layout name"), "Sunday evening");
    await until(async () => (await layoutButtons())["Update layout"], "Update layout enabled");
    await clickAt(buttonIn(LIST, "Update layout"));
    const [layout] = await until(async () => {
      const layouts = await savedLayouts();
      return layouts[0]?.name === "Sunday evening" && layouts;
    }, "the updated layout");
    assert.equal(layout.id, job.layoutId);
    const item = layout.items.find((entry) => entry.outputId === job.captions);
    assert.deepEqual(item.appearance, configured.appearance);
    assert.deepEqual(item.position, configured.position);
    job.saved = { appearance: configured.appearance, position: configured.position };
    assert.deepEqual(await textsAt(`${control(LIST, "Saved layout")}/option`), ["No saved layout", "Sunday evening"]);
  });

  it("applies the layout after its overlays were removed: their windows again, with the saved look and place", STEP, async () => {
    for (const overlayId of [job.captions, job.watching]) await clickAt(buttonIn(row(overlayId), "Remove"));
    await until(async () => (await overlays()).length === 0, "the overlays removed");
    await until(async () => !(await windowLabels()).some((label) => label.startsWith(`ov-${SESSION}-`)), "their windows closed");
    await present("xpath", `${LIST}//*[normalize-space()='${catalogue("en", "overlay.empty")}']`);

    await clickAt(buttonIn(LIST, "Apply layout"));
    const applied = await until(async () => {
      const list = await overlays();
      return list.length === 2 && list;
    }, "the layout's overlays");
    assert.deepEqual(
      applied.map((overlay) => [overlay.overlayId, overlay.type]),
      [
        [job.captions, "translation"],
        [job.watching, "viewer-count"],
      ],
    );
    const captions = applied.find((overlay) => overlay.overlayId === job.captions);
    assert.deepEqual(captions.appearance, job.saved.appearance);
    assert.deepEqual(captions.position, job.saved.position);
    await until(async () => {
      const labels = await windowLabels();
      return [job.captions, job.watching].every((overlayId) => labels.includes(`ov-${SESSION}-${overlayId}`));
    }, "the applied overlays' windows");
    await present("xpath", `${row(job.captions)}//*[normalize-space()='DE']`);
  });

  it("removes the chosen layout and leaves nothing chosen, the overlays in place", STEP, async () => {
    await clickAt(buttonIn(LIST, "Remove layout"));
    await until(async () => (await savedLayouts()).length === 0, "the layout removed from storage");
    assert.deepEqual(await textsAt(`${control(LIST, "Saved layout")}/option`), ["No saved layout"]);
    assert.equal(await page("return document.evaluate(args[0], document, null, 9, null).singleNodeValue.value;", control(LIST, "Saved layout")), "");
    // The name typed for the update stays: only Save is possible.
    assert.deepEqual(await layoutButtons(), buttonsEnabled(true, false, false, false));
    assert.equal((await overlays()).length, 2);
  });

  it("LAN switch: off gives 127.0.0.1 addresses without the warning, on the warning and LAN addresses with their token", STEP, async () => {
    const running = catalogue("en", "obs.statusRunning", { port: FEED_PORT });
    await until(async () => (await textAt(`${OBS}//*[contains(@class,'obs-panel-status')]`))?.trim() === running, running);
    // A first start keeps the wish for LAN mode.
    await until(async () => (await lanSwitchOn()) === true, "LAN mode on at first start");

    await clickLanSwitch();
    await until(async () => (await lanSwitchOn()) === false, "LAN mode off");
    const local = await panelAddresses();
    assert.equal(local.warning, null);
    assert.deepEqual(local.lan, []);
    assert.equal(local.overlays.length, 2);
    for (const address of [local.composite, ...local.overlays]) {
      const url = new URL(address);
      assert.equal(url.host, `127.0.0.1:${FEED_PORT}`, address);
      assert.equal(url.searchParams.has("t"), false, address);
    }
    assert.equal((await fetch(local.composite)).status, 200);

    await clickLanSwitch();
    await until(async () => (await lanSwitchOn()) === true, "LAN mode on");
    const lan = await panelAddresses();
    assert.equal(lan.warning, catalogue("en", "obs.lanSecurityWarning"));
    assert.equal(lan.lan.length, 1);
    assert.equal(lan.overlays.length, 2);
    const token = new URL(lan.lan[0]).searchParams.get("t");
    assert.ok(token, lan.lan[0]);
    for (const address of [lan.lan[0], lan.composite, ...lan.overlays]) {
      const url = new URL(address);
      assert.notEqual(url.hostname, "127.0.0.1", address);
      assert.notEqual(url.hostname, "localhost", address);
      assert.equal(url.port, String(FEED_PORT), address);
      assert.equal(url.searchParams.get("t"), token, address);
    }
    assert.ok(lan.overlays.some((address) => new URL(address).pathname.endsWith(`/overlay/${job.captions}`)), JSON.stringify(lan.overlays));
    // The LAN address is served, off the loopback interface.
    assert.equal((await fetch(lan.composite)).status, 200);
    assert.equal(await page("return window.__dorvaneStores.obsServerStore.lanMode;"), true);
  });

  it("pushes each audience join into the People watching window and the figures of every overlay", STEP, async () => {
    const label = `ov-${SESSION}-${job.watching}`;
    const handle = await overlayHandle(app(), job.mainHandle, label);
    job.watchingHandle = handle;
    const count = () => inPage(app(), handle, `return document.querySelector(".overlay-window__count")?.textContent ?? null;`);
    await until(async () => (await count()) === catalogue("en", "overlay.viewerCountLabel", { count: 0 }), "no one watching yet");

    const joins = [
      { name: "Rana", language: "es", expected: [{ code: "es", flag: "🇪🇸", count: 1 }] },
      {
        name: "Luc",
        language: "fr",
        expected: [
          { code: "es", flag: "🇪🇸", count: 1 },
          { code: "fr", flag: "🇫🇷", count: 1 },
        ],
      },
    ];
    for (const [index, { name, language, expected }] of joins.entries()) {
      standIn.control.audienceJoin({ sessionId: SESSION, name, language });
      const viewers = index + 1;
      await until(async () => (await count()) === catalogue("en", "overlay.viewerCountLabel", { count: viewers }), `${viewers} watching in the window`);
      const figures = await until(async () => {
        const list = await overlays();
        return list.every((overlay) => overlay.stats?.viewerCount === viewers) && list.map((overlay) => overlay.stats);
      }, `${viewers} viewers in every overlay`);
      assert.equal(figures.length, 2);
      for (const stats of figures) {
        assert.deepEqual(stats.languages, expected);
        assert.equal(stats.sessionName, "Demo service");
      }
    }
  });

  it("shows the panels, the configure dialog and an overlay window in English and in Arabic", STEP, async () => {
    for (const language of ["en", "ar"]) {
      await click(app(), await present("css selector", `.app-shell .language-picker option[value=${language}]`));
      const dir = language === "ar" ? "rtl" : "ltr";
      await until(async () => (await page("return document.documentElement.dir;")) === dir, `the ${dir} layout`);
      const inOverlays = (key) => `${OVERLAYS}//*[normalize-space()='${catalogue(language, key)}']`;
      for (const key of ["overlay.addSectionTitle", "overlay.layoutsSectionTitle", "overlay.activeSectionTitle"]) await present("xpath", inOverlays(key));
      const status = catalogue(language, "obs.statusRunning", { port: FEED_PORT });
      await until(async () => (await textAt(`${OBS}//*[contains(@class,'obs-panel-status')]`))?.trim() === status, status);
      assert.equal(await textAt(`${OBS}//*[contains(@class,'obs-panel-lan-warning')]`), catalogue(language, "obs.lanSecurityWarning"));
      // A window opened now speaks the language chosen and shows the figures sent as it opened,
      // while its page was still loading; the next join reaches it and the English window alike.
      const watchingId = language === "en" ? job.watching : await addOverlay("viewer-count", null, language);
      const handle = language === "en" ? job.watchingHandle : await overlayHandle(app(), job.mainHandle, `ov-${SESSION}-${watchingId}`);
      const count = (windowHandle) => inPage(app(), windowHandle, `return document.querySelector(".overlay-window__count")?.textContent ?? null;`);
      if (language === "ar") {
        const opened = catalogue(language, "overlay.viewerCountLabel", { count: 2 });
        await until(async () => (await count(handle)) === opened, `"${opened}" in the new window`);
        standIn.control.audienceJoin({ sessionId: SESSION, name: "Huda", language: "ar" });
        const english = catalogue("en", "overlay.viewerCountLabel", { count: 3 });
        await until(async () => (await count(job.watchingHandle)) === english, `"${english}" in the English window`);
      }
      const watching = catalogue(language, "overlay.viewerCountLabel", { count: language === "ar" ? 3 : 2 });
      await until(async () => (await count(handle)) === watching, `"${watching}" in the overlay window`);
      const windowId = await until(() => xWindowNamed(`ov-${SESSION}-${watchingId}`), "the mapped People watching window");

      await scrollTo(OVERLAYS);
      await painted();
      shot(`overlays-${language}`);
      await scrollTo(OBS);
      await painted();
      shot(`obs-${language}`);

      await clickAt(buttonIn(row(job.captions), catalogue(language, "overlay.configure")));
      await present("xpath", `${DIALOG}//*[normalize-space()='${catalogue(language, "overlay.fontSize")}']`);
      await painted();
      shot(`configure-${language}`);
      await clickAt(buttonIn(DIALOG, catalogue(language, "overlay.closeConfigure")));
      await until(async () => (await page("return document.querySelector('[role=dialog]') === null;")), "the dialog closed");

      shot(`overlay-window-${language}`, await geometry(windowId));
    }
    await click(app(), await present("css selector", ".app-shell .language-picker option[value=en]"));
    await until(async () => (await page("return document.documentElement.dir;")) === "ltr", "the English layout again");
  });

  it("with 127.0.0.1:4984 and :4985 taken before launch, says Stopped and the server's error, and binds no further port", STEP, async () => {
    await finish(opened);
    opened = null;
    await until(async () => !(await accepts("127.0.0.1", FEED_PORT)), "the first application's server gone");
    held.push(await listenOn(FEED_PORT), await listenOn(FEED_PORT + 1));
    opened = await launch();
    await until(() => page("return window.__dorvaneStores.obsServerStore.error !== null;"), "the feed client's failure");
    await signInAndOpenSession();

    const stopped = catalogue("en", "obs.statusStopped");
    assert.equal(stopped, "Stopped");
    await until(async () => (await textAt(`${OBS}//*[contains(@class,'obs-panel-status')]`))?.trim() === stopped, stopped);
    assert.equal(await textAt(`${OBS}//p[@role='alert'][contains(@class,'obs-panel-error')]`), "OBS server is not started yet");
    // Title, status and error only.
    assert.deepEqual(await textsAt(`${OBS}//*[contains(@class,'obs-panel-section')]`), []);
    assert.equal(await accepts("127.0.0.1", FEED_PORT + 2), false);
  });
});
