// The main job end to end in the real application (test variant) against the stand-in, through
// the screens only: sign in, create a session, add a Captions overlay, go live with the test
// microphone; the stand-in turns the speech into a known caption, which shows in the
// always-on-top overlay window and in the composite browser source Chromium opens from the
// OBS / vMix panel; ending the session closes both. Runs under the machine-wide lock: the
// stand-in's ports and the overlay server's port are fixed.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { launchChromium, openPage } from "../browser/harness.mjs";
import { ensureWindowManager, geometry, netWmState, x } from "./desktop.mjs";
import { until } from "./harness.mjs";
import { overlayHandle, xWindowNamed } from "./overlayPages.mjs";
import { speechWav, startTestMicrophone } from "./testMicrophone.mjs";
import { evaluate, requireVariant, startVariantStandIn, stores } from "./variant.mjs";
import { button, click, css, find, finish, frameShown, inPage, launch, lineTexts, type, waitFor } from "./webdriver.mjs";

const STEP = { timeout: 120_000 };
const SPOKEN = "Good evening and welcome to the service at the harbour.";
const CAPTION = "Guten Abend und willkommen im Hafen";

let stopWindowManager;
let mic;
let standIn;
let opened;
let chromium;
let dir;
// What the steps learn and hand on.
const job = {};

before(async () => {
  requireVariant();
  dir = mkdtempSync(join(tmpdir(), "dorvane-main-job-"));
  stopWindowManager = await ensureWindowManager();
  mic = await startTestMicrophone();
  standIn = await startVariantStandIn();
  standIn.control.setWorkers({ desiredCount: 1, runningCount: 1, pendingCount: 0 });
  opened = await launch({ env: mic.env });
});

after(async () => {
  await chromium?.close();
  await finish(opened);
  await standIn?.close();
  await mic?.close();
  await stopWindowManager?.();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const app = () => opened.app;
const textOf = async (element) => app().command("GET", `/element/${element}/text`);
const inWorkspacePanel = (testId, path) => `//*[@data-testid='${testId}']${path}`;
const statusText = () => evaluate(app(), `return document.querySelector(".session-workspace-status")?.textContent ?? "";`);
const labels = () => evaluate(app(), `return await window.__DORVANE_IPC__.invoke("window|list");`);
// The element found once it is there.
const present = (using, value) => until(() => find(app(), using, value).catch(() => null), value);

describe("the main job", { concurrency: false }, () => {
  it("keeps every feed address on 127.0.0.1 once the LAN wish is off", STEP, async () => {
    await evaluate(app(), `localStorage.setItem("obs_lan_mode", "false"); return true;`);
    await app().command("POST", "/refresh", {});
    await stores(app());
    await until(() => evaluate(app(), "return window.__dorvaneStores.obsServerStore.running === true;"), "the overlay server");
    assert.equal(await evaluate(app(), "return window.__dorvaneStores.obsServerStore.lanMode;"), false);
  });

  it("signs in, creates a session from the dialog and opens it", STEP, async () => {
    await type(app(), await css(app(), "input[type=email]"), "host@demo.test");
    await click(app(), await button(app(), "Sign in"));
    await waitFor(app(), "input[autocomplete=current-password]", "the password step");
    await type(app(), await css(app(), "input[autocomplete=current-password]"), "demo-pass-1");
    await click(app(), await button(app(), "Sign in"));
    await frameShown(app());
    await waitFor(app(), "[data-testid=hosted-session-list]", "the sessions list");

    await click(app(), await present("xpath", "//div[@class='hosted-session-list-welcome']//button[normalize-space()='Create session']"));
    await until(
      () => evaluate(app(), "return document.querySelector('[data-testid=venue-list], [data-testid=create-session-form]') !== null;"),
      "the create dialog",
    );
    if (await evaluate(app(), "return document.querySelector('[data-testid=venue-list]') !== null;")) {
      await click(app(), await present("xpath", "//button[normalize-space()='Demo Chapel']"));
    }
    await waitFor(app(), "[data-testid=create-session-form]", "the create form");
    const fieldFor = (label) => evaluate(app(), "return [...document.querySelectorAll('label')].find((l) => l.textContent === args[0])?.htmlFor ?? null;", label);
    await type(app(), await css(app(), `#${await fieldFor("Session name")}`), "Harbour evening");
    await click(app(), await css(app(), `#${await fieldFor("Source language")} option[value=en]`));
    // The venue's own e-mail fills Stats email, as at a real venue.
    assert.equal(await evaluate(app(), "return document.getElementById(args[0]).value;", await fieldFor("Stats email")), "office@demo-chapel.test");
    await click(app(), await present("xpath", "//div[@role='dialog']//button[normalize-space()='Create session']"));
    await waitFor(app(), "[data-testid=session-workspace]", "the session's workspace").catch(async (error) => {
      throw new Error(`${error.message}: ${await evaluate(app(), "return document.body.innerText;")}`);
    });
    job.sessionId = await evaluate(app(), "return window.__dorvaneStores.hostStore.createdSession.sessionId;");
    assert.match(await statusText(), /Ready/);
  });

  it("adds a Captions overlay in one language from the Overlays panel, locked", STEP, async () => {
    const form = inWorkspacePanel("session-workspace-overlays", "//form[@data-testid='overlay-add-controls']");
    const selects = `${form}//select`;
    await present("xpath", selects);
    // The type select starts on Captions; the second select is its caption language.
    assert.equal(await evaluate(app(), "return document.querySelector('[data-testid=overlay-add-controls] select option:checked').textContent;"), "Captions");
    const languages = await evaluate(app(), "return [...document.querySelectorAll('[data-testid=overlay-add-controls] select')[1].options].map((o) => o.value);");
    job.language = languages.includes("de") ? "de" : languages[0];
    assert.ok(job.language, `caption languages offered: ${JSON.stringify(languages)}`);
    await click(app(), await present("xpath", `(${selects})[2]/option[@value='${job.language}']`));
    await click(app(), await present("xpath", `${form}//button[normalize-space()='Add overlay']`));

    const [overlay] = await until(async () => {
      const list = await evaluate(app(), "return window.__dorvaneStores.overlaysStore.listForSession(args[0]).map((o) => ({ overlayId: o.overlayId, locked: o.locked }));", job.sessionId);
      return list.length > 0 && list;
    }, "the added overlay");
    job.overlayId = overlay.overlayId;
    job.label = `ov-${job.sessionId}-${job.overlayId}`;
    assert.equal(overlay.locked, true);
    await waitFor(app(), `#overlay-lock-${job.overlayId}`, "the overlay's row");
    assert.equal(await evaluate(app(), "const lock = document.getElementById(args[0]); return lock.checked ?? lock.getAttribute('aria-checked') === 'true';", `overlay-lock-${job.overlayId}`), true);
    await until(async () => (await labels()).includes(job.label), `the window ${job.label}`);
  });

  it("goes live from Start Session", STEP, async () => {
    await click(app(), await present("xpath", inWorkspacePanel("session-workspace-live", "//button[normalize-space()='Start Session']")));
    await until(async () => /Live/.test(await statusText()), "the Live phase", 60_000);
    await until(
      () => standIn.control.audioStreams().some((stream) => stream.sessionId === job.sessionId && stream.blockCount >= 2),
      "the session's audio blocks at the stand-in",
    );
  });

  it("turns the spoken WAV into the known caption for the overlay's language", STEP, async () => {
    const wav = await speechWav(dir, SPOKEN);
    // One caption per second of speech: every one of them is the known text.
    standIn.control.audioCaptions({ texts: Array.from({ length: 12 }, () => ({ originalText: SPOKEN, translatedText: CAPTION })) });
    await until(
      () =>
        standIn.control
          .requests({ service: "realtime", operation: "OnViewerTranslationUpdate" })
          .some((entry) => entry.status === "ok" && entry.variables?.sessionId === job.sessionId && entry.variables?.language === job.language),
      "the overlay's caption subscription",
    );
    await mic.play(wav);
    const [stream] = standIn.control.audioStreams({ blocks: true }).filter((entry) => entry.sessionId === job.sessionId);
    assert.ok(stream, "the session's audio stream");
    // The capture's own rate, as WebKit's audio graph runs it (not necessarily the microphone's).
    assert.ok([44100, 48000].includes(stream.sampleRate), `sample rate ${stream.sampleRate}`);
    assert.ok(stream.blocks.length >= 10, `${stream.blocks.length} blocks`);
    assert.ok(stream.blocks.every((block) => block.size === 8192), JSON.stringify([...new Set(stream.blocks.map((block) => block.size))]));
    assert.ok(Math.max(...stream.blocks.map((block) => block.level)) > 0.02, "the speech is heard");
    const made = standIn.control.audioStreams().filter((entry) => entry.sessionId === job.sessionId).flatMap((entry) => entry.captions);
    assert.ok(made.some((caption) => caption.translatedText === CAPTION && caption.languages.includes(job.language)), JSON.stringify(made));
  });

  it("shows it in the always-on-top overlay window, which lets a click through while locked", STEP, async () => {
    const windowId = await until(() => xWindowNamed(job.label), "the mapped overlay window");
    await until(async () => /_NET_WM_STATE_ABOVE/.test(await netWmState(windowId)), "the overlay window kept above");

    const mainHandle = await app().currentHandle();
    const handle = await overlayHandle(app(), mainHandle, job.label);
    await until(async () => (await inPage(app(), handle, lineTexts)).includes(CAPTION), "the caption in the overlay window", 30_000);

    // The main window (maximised, under the overlay) counts the clicks it gets and keeps them
    // from its controls.
    await evaluate(
      app(),
      `window.__clicks = 0;
       window.__stopClick = (event) => { event.stopPropagation(); event.preventDefault(); if (event.type === "click") window.__clicks += 1; };
       for (const name of ["mousedown", "mouseup", "click"]) window.addEventListener(name, window.__stopClick, true);
       return true;`,
    );
    try {
      const area = await geometry(windowId);
      const middle = { x: area.x + Math.round(area.width / 2), y: area.y + Math.round(area.height / 2) };
      await until(async () => {
        await x("xdotool", "mousemove", middle.x, middle.y, "click", "1");
        return evaluate(app(), "return window.__clicks > 0;");
      }, "a click through the locked overlay window");
    } finally {
      await evaluate(app(), `for (const name of ["mousedown", "mouseup", "click"]) window.removeEventListener(name, window.__stopClick, true); return true;`);
    }
  });

  it("shows the same caption in the composite browser source opened from the OBS / vMix panel", STEP, async () => {
    const value = await present("xpath", inWorkspacePanel("session-workspace-obs", "//div[contains(@class,'ui-copyable')][h4[normalize-space()='Composite URL']]//code"));
    const address = (await textOf(value)).trim();
    assert.equal(new URL(address).hostname, "127.0.0.1");
    chromium = await launchChromium({ extraArgs: ["--password-store=basic"] });
    const { page } = await openPage(chromium.context, address);
    job.page = page;
    await until(
      () => page.evaluate(() => [...document.querySelectorAll(".obs-browser-source-root__layer .caption-viewport__line")].map((line) => line.textContent)).then((texts) => texts.includes(CAPTION)),
      "the caption in the browser source",
      30_000,
    );
  });

  it("End session closes the overlay window and the browser source's layer", STEP, async () => {
    await click(app(), await present("xpath", inWorkspacePanel("session-workspace-live", "//button[normalize-space()='End session']")));
    await until(async () => !(await labels()).includes(job.label), `the window ${job.label} closed`, 30_000);
    await until(() => job.page.evaluate(() => document.querySelector(".obs-browser-source-root__layer") === null), "no browser-source layer left", 30_000);
    assert.equal(standIn.control.session({ sessionId: job.sessionId }).sessionStatus, "TERMINATED");
  });
});
