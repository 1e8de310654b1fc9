// The overlay controls of the session workspace in the real application (test variant) against
// the stand-in, pressed through WebDriver: an overlay of every type from "New overlay", then Lock,
// Demo, Configure, Copy OBS/vMix URL and Remove in its row, each seen where it lands: the overlay's
// X window, its page, the stored record, the clipboard. Runs under the machine-wide lock: the
// stand-in's ports and the overlay server's port are fixed.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { after, before, describe, it } from "node:test";

import { ensureWindowManager, geometry, x } from "./desktop.mjs";
import { until } from "./harness.mjs";
import { overlayHandle, xWindowNamed } from "./overlayPages.mjs";
import { evaluate, requireVariant, startVariantStandIn, stores } from "./variant.mjs";
import { click, find, finish, inPage, launch, lineTexts, type } from "./webdriver.mjs";

const STEP = { timeout: 120_000 };
const SESSION = "session-demo";
// Every type the add form offers, in its order, with the name its row shows.
const TYPES = [
  { type: "translation", name: "Captions" },
  { type: "viewer-count", name: "People watching" },
  { type: "flags", name: "Languages" },
  { type: "session-info", name: "Session info" },
  { type: "qr", name: "QR code" },
  { type: "custom-text", name: "Custom text" },
];

let stopWindowManager;
let standIn;
let opened;
let mainHandle;
// The overlays the add steps made, by type: {overlayId, label}.
const added = new Map();

before(async () => {
  requireVariant();
  stopWindowManager = await ensureWindowManager();
  standIn = await startVariantStandIn();
  opened = await launch();
  mainHandle = await app().currentHandle();
});

after(async () => {
  await finish(opened);
  await standIn?.close();
  await stopWindowManager?.();
});

const app = () => opened.app;
const page = (script, ...args) => evaluate(app(), script, ...args);
const labels = () => page(`return await window.__DORVANE_IPC__.invoke("window|list");`);
const record = (overlayId) => page("return window.__dorvaneStores.overlaysStore.getById(args[0]) ?? null;", overlayId);
const sessionOverlayIds = () => page("return window.__dorvaneStores.overlaysStore.listForSession(args[0]).map((o) => o.overlayId);", SESSION);
// The element found once it is there.
const present = (xpath) => until(() => find(app(), "xpath", xpath).catch(() => null), xpath);
const pressIn = async (scope, text) => click(app(), await present(`${scope}//button[normalize-space()='${text}']`));
const overlaysPanel = "//*[@data-testid='session-workspace-overlays']";
const addForm = `${overlaysPanel}//form[@data-testid='overlay-add-controls']`;
const row = (overlayId) => `${overlaysPanel}//fieldset[legend[normalize-space()='Active overlays']]//li[@data-testid='overlay-row-${overlayId}']`;
const switchChecked = (id) => page("return document.getElementById(args[0])?.checked ?? null;", id);
// A switch is pressed on its label, the control the host sees.
const pressSwitch = async (id) => click(app(), await present(`//label[@for='${id}']`));
const clipboard = () =>
  new Promise((resolve) => execFile("xclip", ["-o", "-selection", "clipboard"], { encoding: "utf8", timeout: 3000 }, (error, stdout) => resolve(error ? "" : stdout)));

// Counts the left clicks the current page gets, and keeps them from its controls.
const countClicks = `window.__clicks = 0;
  window.__stopClick = (event) => { event.stopPropagation(); event.preventDefault(); if (event.type === "click") window.__clicks += 1; };
  for (const name of ["mousedown", "mouseup", "click"]) window.addEventListener(name, window.__stopClick, true);
  return true;`;
const stopCounting = `for (const name of ["mousedown", "mouseup", "click"]) window.removeEventListener(name, window.__stopClick, true); return true;`;
const clicksSeen = "return window.__clicks > 0;";

describe("overlay controls in the session workspace", { concurrency: false }, () => {
  it("opens the demo session's workspace with the feed on 127.0.0.1", STEP, async () => {
    await page(`localStorage.setItem("obs_lan_mode", "false"); return true;`);
    await app().command("POST", "/refresh", {});
    await stores(app());
    await until(() => page("return window.__dorvaneStores.obsServerStore.running === true;"), "the overlay server");
    await page("await window.__dorvaneStores.authStore.signInWithPassword('host@demo.test', 'demo-pass-1'); return true;");
    // The demo session has not started: it is listed under Created.
    await pressIn("//*[@role='toolbar'][@aria-label='Session filters']", "Created");
    await pressIn(`//li[.//bdi[normalize-space()='Demo service']]`, "Open");
    await present(addForm);
    assert.deepEqual(await sessionOverlayIds(), []);
  });

  it("adds an overlay of every type from New overlay: its window opens and its row shows", STEP, async () => {
    const offered = await page("return [...document.querySelector('[data-testid=overlay-add-controls] select').options].map((o) => o.value);");
    assert.deepEqual(offered, TYPES.map((entry) => entry.type));
    for (const { type: overlayType, name } of TYPES) {
      const before = await sessionOverlayIds();
      await click(app(), await present(`(${addForm}//select)[1]/option[@value='${overlayType}']`));
      await pressIn(addForm, "Add overlay");
      const overlayId = await until(async () => (await sessionOverlayIds()).find((id) => !before.includes(id)), `the ${overlayType} overlay`);
      const label = `ov-${SESSION}-${overlayId}`;
      added.set(overlayType, { overlayId, label });
      assert.equal((await record(overlayId)).type, overlayType);
      await until(async () => (await labels()).includes(label), `the window ${label}`);
      await until(() => xWindowNamed(label), `the mapped window ${label}`);
      const shownName = await find(app(), "xpath", `${row(overlayId)}/span[contains(@class,'overlay-list-controls__type')]`);
      assert.equal(await app().command("GET", `/element/${shownName}/text`), name);
    }
    // Only the caption overlay names its language in the row.
    const languages = await page("return [...document.querySelectorAll('.overlay-list-controls__languages')].map((l) => l.textContent);");
    const { language } = await record(added.get("translation").overlayId);
    assert.deepEqual(languages, [language.toUpperCase()]);
  });

  it("Lock switches click-through: a locked window lets a click through to the main window, an unlocked one takes it", STEP, async () => {
    const { overlayId, label } = added.get("translation");
    const lock = `overlay-lock-${overlayId}`;
    assert.equal(await switchChecked(lock), true);
    const windowId = await until(() => xWindowNamed(label), "the mapped overlay window");
    const handle = await overlayHandle(app(), mainHandle, label);
    const receivers = { overlay: (script) => inPage(app(), handle, script), main: (script) => page(script) };
    for (const { locked, receiver } of [
      { locked: false, receiver: "overlay" },
      { locked: true, receiver: "main" },
    ]) {
      await pressSwitch(lock);
      await until(async () => (await switchChecked(lock)) === locked && (await record(overlayId)).locked === locked, `the switch at ${locked}`);
      // Counted only now: the counters keep clicks from the switch too.
      // One window at a time: WebDriver runs scripts in the window it is switched to.
      await receivers.overlay(countClicks);
      await receivers.main(countClicks);
      try {
        await until(async () => {
          const area = await geometry(windowId);
          await x("xdotool", "mousemove", area.x + Math.round(area.width / 2), area.y + Math.round(area.height / 2), "click", "1");
          return receivers[receiver](clicksSeen);
        }, `a click on the ${locked ? "locked" : "unlocked"} overlay reaching the ${receiver} window`);
      } finally {
        await receivers.overlay(stopCounting);
        await receivers.main(stopCounting);
      }
    }
  });

  it("Demo puts the demo mark in the overlay window before its first phrase, and takes it away", STEP, async () => {
    const { overlayId, label } = added.get("translation");
    const demo = `overlay-demo-${overlayId}`;
    const handle = await overlayHandle(app(), mainHandle, label);
    // Notes whether the mark is there when the first caption line shows.
    const blank = await inPage(
      app(),
      handle,
      `window.__markAtFirstLine = null;
       const look = () => {
         if (window.__markAtFirstLine === null && document.querySelector(".caption-viewport__line")) {
           window.__markAtFirstLine = document.querySelector(".overlay-window__demo") !== null;
         }
       };
       new MutationObserver(look).observe(document.body, { childList: true, subtree: true, characterData: true });
       return document.querySelector(".caption-viewport__line") === null && document.querySelector(".overlay-window__demo") === null;`,
    );
    assert.equal(blank, true, "no caption and no mark before Demo");
    await pressSwitch(demo);
    const markAtFirstLine = await until(async () => {
      const seen = await inPage(app(), handle, "return window.__markAtFirstLine;");
      return seen === null ? null : { seen };
    }, "the first demo phrase in the overlay window");
    assert.equal(markAtFirstLine.seen, true);
    assert.equal(await switchChecked(demo), true);
    assert.equal((await record(overlayId)).demo, true);
    assert.ok((await inPage(app(), handle, lineTexts)).some((text) => text.trim() !== ""));

    await pressSwitch(demo);
    await until(() => inPage(app(), handle, `return document.querySelector(".overlay-window__demo") === null;`), "the mark gone");
    assert.equal((await record(overlayId)).demo, false);
  });

  it("Configure opens the dialog, whose width and full-width background reach the record and the window", STEP, async () => {
    const { overlayId, label } = added.get("translation");
    const configure = `${row(overlayId)}//button[normalize-space()='Configure']`;
    const pressed = async () => app().command("GET", `/element/${await find(app(), "xpath", configure)}/attribute/aria-pressed`);
    await click(app(), await present(configure));
    const dialog = "//div[@role='dialog'][.//h2[normalize-space()='Configure']]";
    await present(dialog);
    assert.equal(await pressed(), "true");

    const width = await present(`${dialog}//input[@id=${dialog}//label[normalize-space()='Width']/@for]`);
    const shown = async () => app().command("GET", `/element/${width}/property/value`);
    // Typing into a field without the focus puts the caret after its text.
    await type(app(), width, "\uE003".repeat((await shown()).length));
    // An emptied field stays empty while it has the focus; the record holds the least width.
    await until(async () => (await record(overlayId)).geometry.width === 320, "the emptied width stored at its least");
    assert.equal(await shown(), "");
    await type(app(), width, "1000");
    await until(async () => (await record(overlayId)).geometry.width === 1000, "the typed width stored");
    assert.equal(await shown(), "1000");
    await until(async () => (await page("return await window.__DORVANE_IPC__.invoke('window|inner_size', { label: args[0] });", label)).width === 1000, "the window 1000 wide");

    const handle = await overlayHandle(app(), mainHandle, label);
    // A caption overlay starts with the full-width background.
    const fullWidth = () => inPage(app(), handle, `return document.querySelector(".overlay-window__placement--full-width") !== null;`);
    assert.equal(await fullWidth(), true);
    await pressSwitch("overlay-full-width-background");
    await until(async () => !(await fullWidth()), "the card background in the overlay window");
    assert.equal((await record(overlayId)).appearance.fullWidthBackground, false);
    assert.equal(await switchChecked("overlay-full-width-background"), false);

    await pressIn(dialog, "Close");
    await until(async () => (await find(app(), "xpath", dialog).catch(() => null)) === null, "the dialog closed");
    assert.equal(await pressed(), "false");
  });

  // The address copied for an overlay is the one the OBS / vMix panel lists for it, the panel
  // listing the session's overlays in the order of their rows.
  for (const overlayType of ["translation", "qr"]) {
    it(`Copy OBS/vMix URL puts the ${overlayType} overlay's panel address on the clipboard`, STEP, async () => {
      const { overlayId } = added.get(overlayType);
      const place = (await sessionOverlayIds()).indexOf(overlayId) + 1;
      const value = await present(`(//*[@data-testid='session-workspace-obs']//li[contains(@class,'obs-panel-overlay-item')])[${place}]//code`);
      const address = (await app().command("GET", `/element/${value}/text`)).trim();
      assert.ok(address.includes(`/overlay/${overlayId}`), address);
      assert.equal(new URL(address).hostname, "127.0.0.1");
      assert.notEqual(await clipboard(), address);
      await pressIn(row(overlayId), "Copy OBS/vMix URL");
      await until(async () => (await clipboard()) === address, `${address} on the clipboard`);
    });
  }

  it("Remove takes each overlay's row and window away", STEP, async () => {
    for (const [overlayType, { overlayId, label }] of added) {
      await pressIn(row(overlayId), "Remove");
      await until(async () => (await find(app(), "xpath", row(overlayId)).catch(() => null)) === null, `the ${overlayType} row gone`);
      await until(async () => !(await labels()).includes(label), `the window ${label} closed`);
      await until(async () => (await xWindowNamed(label)) === null, `the X window ${label} gone`);
    }
    assert.deepEqual(await sessionOverlayIds(), []);
    await present(`${overlaysPanel}//p[normalize-space()='No overlays for this session yet.']`);
  });
});
