// The sessions screens in the real application (test variant) against the stand-in, driven by
// WebDriver clicks under a window manager with the test microphone: create from the dialog, go
// live, the picker's meter, share (clipboard and QR file), edit, stop, end and back, and
// exit_app while hosting. Runs under the machine-wide lock: the stand-in's ports are fixed.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { ensureWindowManager } from "./desktop.mjs";
import { removeAppHome, startApp, until } from "./harness.mjs";
import { speechWav, startTestMicrophone } from "./testMicrophone.mjs";
import { evaluate, requireVariant, startVariantStandIn, stores, VARIANT_BINARY } from "./variant.mjs";

const STEP = { timeout: 120_000 };
const SHOTS = process.env.SCREENSHOT_DIR ?? mkdtempSync(join(tmpdir(), "dorvane-sessions-shots-"));
mkdirSync(SHOTS, { recursive: true });
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

let stopWindowManager;
let standIn;
let mic;
let home;
let app;

// A home whose download folder is named by user-dirs.dirs, as a desktop session names it.
function prepareHome() {
  const made = mkdtempSync(join(tmpdir(), "dorvane-sessions-app-"));
  for (const dir of ["config", "state", "run", "cache", "data", "Downloads"]) mkdirSync(join(made, dir), { recursive: true, mode: 0o700 });
  writeFileSync(join(made, "config/user-dirs.dirs"), 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n');
  // The variant behind a wrapper that writes its exit status.
  writeFileSync(
    join(made, "dorvane-status.sh"),
    `#!/bin/sh\n'${VARIANT_BINARY}' "$@" &\nchild=$!\ntrap 'kill $child' TERM INT\nwait $child\necho $? > '${join(made, "status.tmp")}'\nmv '${join(made, "status.tmp")}' '${join(made, "status.txt")}'\n`,
    { mode: 0o755 },
  );
  return made;
}

before(async () => {
  requireVariant();
  stopWindowManager = await ensureWindowManager();
  mic = await startTestMicrophone();
  standIn = await startVariantStandIn();
  home = prepareHome();
});

after(async () => {
  await app?.stop().catch(() => {});
  await standIn?.close();
  await mic?.close();
  await stopWindowManager?.();
  await removeAppHome(home);
});

const find = async (using, value) => {
  let element;
  await until(async () => {
    element = (await app.command("POST", "/element", { using, value }).catch(() => null))?.[ELEMENT];
    return Boolean(element);
  }, value);
  return element;
};
const byText = (text, scope = "") => find("xpath", `${scope}//button[normalize-space()='${text}']`);
const click = async (element) => app.command("POST", `/element/${element}/click`, {});
const clickButton = async (text, scope) => click(await byText(text, scope));
const typeInto = async (selector, text) => app.command("POST", `/element/${await find("css selector", selector)}/value`, { text });
const shown = (selector) => until(() => evaluate(app, "return document.querySelector(args[0]) !== null;", selector), selector);
const textOf = (selector) => evaluate(app, "return document.querySelector(args[0])?.textContent ?? '';", selector);
const fieldFor = (label) => evaluate(app, "return [...document.querySelectorAll('label')].find((l) => l.textContent === args[0])?.htmlFor ?? null;", label);
// The real window's rendering, as WebKit's WebDriver takes it.
const snap = async (name) => writeFileSync(join(SHOTS, `app-${name}.png`), Buffer.from(await app.command("GET", "/screenshot"), "base64"));
const chooseLanguage = async (code) => click(await find("css selector", `.app-shell .language-picker option[value=${code}]`));
const clipboard = () => {
  try {
    return execFileSync("xclip", ["-o", "-selection", "clipboard"], { encoding: "utf8", timeout: 3000 });
  } catch {
    return "";
  }
};

describe("sessions in the application", { concurrency: false }, () => {
  it("creates from the dialog, goes live, shares, edits, stops, ends and returns to the list", STEP, async () => {
    standIn.control.reset();
    standIn.control.addVenue({ email: "host@demo.test", venueName: "Annex" });
    standIn.control.setWorkers({ desiredCount: 1, runningCount: 1, pendingCount: 0 });
    app = await startApp({ binary: join(home, "dorvane-status.sh"), home, env: mic.env, acceptInsecureCerts: true });
    await stores(app);
    await evaluate(app, "await window.__dorvaneStores.authStore.signInWithPassword('host@demo.test', 'demo-pass-1'); return true;");
    await shown("[data-testid=hosted-session-list]");
    await snap("list-en");

    await clickButton("Create session", "//div[@class='hosted-session-list-welcome']");
    await shown("[data-testid=venue-list]");
    await snap("venues-en");
    await clickButton("Demo Chapel");
    await shown("[data-testid=create-session-form]");
    // A refused submit names its field and puts the focus there, wherever the field is.
    await clickButton("Create session", "//div[@role='dialog']");
    await shown(".ui-field-error");
    const nameId = await fieldFor("Session name");
    assert.equal(await evaluate(app, "return document.activeElement?.id ?? null;"), nameId);
    assert.equal(await textOf(`#${nameId}-error`), "Session name is required");
    await snap("form-error-en");
    await typeInto(`#${nameId}`, "Evening {date}");
    await click(await find("css selector", `#${await fieldFor("Source language")} option[value=en]`));
    // The demo venue gives the e-mails; the Wi-Fi update is held, and the form stays busy meanwhile.
    assert.equal(await evaluate(app, "return document.getElementById(args[0]).value;", await fieldFor("Stats email")), "office@demo-chapel.test");
    await click(await find("xpath", "//label[.//span[normalize-space()='Also update venue Wi-Fi defaults']]"));
    standIn.control.delayNext({ operation: "UpdateMyVenueWifi", ms: 6000 });
    await snap("form-en");
    await clickButton("Create session", "//div[@role='dialog']");
    // The stand-in logs an answer when it sends it: the creation is answered, the Wi-Fi update held.
    await until(() => standIn.control.requests({ operation: "CreateHostSession" }).length === 1, "the creation");
    assert.equal(await evaluate(app, "return document.querySelector('.session-form-body button[type=submit]').disabled;"), true);
    await clickButton("Create session", "//div[@role='dialog']").catch(() => {});
    await app.command("POST", `/element/${await find("css selector", `#${await fieldFor("Preset name")}`)}/value`, { text: "\uE007" });
    await shown("[data-testid=session-workspace]");
    assert.equal(standIn.control.requests({ operation: "UpdateMyVenueWifi" }).length, 1);
    assert.equal(standIn.control.requests({ operation: "CreateHostSession" }).length, 1);
    await snap("workspace-idle-en");
    const sessionId = await evaluate(app, "return window.__dorvaneStores.hostStore.createdSession.sessionId;");
    assert.match(await textOf(".session-workspace-heading p"), /^Session: Evening \d{4}-\d\d-\d\d$/);

    // The picker lists the test source and previews it.
    await shown("[data-testid=mic-picker-waveform]");
    const options = await evaluate(app, "return [...document.querySelectorAll('.mic-picker option')].map((o) => o.textContent);");
    assert.ok(options.length >= 1, JSON.stringify(options));

    await clickButton("Start Session");
    await until(async () => (await textOf(".session-workspace-status")).includes("Live"), "the Live phase", 60_000);
    const dir = mkdtempSync(join(tmpdir(), "dorvane-sessions-wav-"));
    await mic.play(await speechWav(dir, "Good evening and welcome to the service at the harbour."));
    rmSync(dir, { recursive: true, force: true });
    const streamed = standIn.control.audioStreams().filter((stream) => stream.sessionId === sessionId);
    assert.ok(streamed.reduce((sum, stream) => sum + stream.blockCount, 0) >= 5, "PCM of the test source at the stand-in");
    const levels = await evaluate(app, "return document.querySelector('[role=meter]').getAttribute('aria-valuenow');");
    assert.notEqual(levels, null);
    await snap("workspace-live-en");

    await clickButton("Share session");
    await shown("[data-testid=share-session-qr]");
    await snap("share-en");
    await click(await find("css selector", "[aria-label='Copy join link']"));
    await until(() => clipboard().includes(`/join/${sessionId}`), "the join link in the clipboard");
    const qr = join(home, "Downloads", `session-${sessionId}-qr.png`);
    const second = join(home, "Downloads", `session-${sessionId}-qr (2).png`);
    await click(await find("css selector", "[aria-label='Download join QR code']"));
    await until(() => existsSync(qr) && readFileSync(qr).subarray(1, 4).toString() === "PNG", "the QR file");
    await click(await find("css selector", "[aria-label='Download join QR code']"));
    await until(() => existsSync(second), "the second QR file");
    await clickButton("Close", "//div[@role='dialog']");

    await clickButton("Save delay");
    await until(() => standIn.control.requests({ operation: "UpdateSessionEndpointDelay" }).length === 1, "the edit at the stand-in");

    await clickButton("Stop recording");
    await until(async () => (await textOf(".session-workspace-status")).includes("Ready"), "the Ready phase");
    await until(() => standIn.control.audioStreams().filter((stream) => stream.sessionId === sessionId).every((stream) => stream.disconnectReason), "the audio socket closed");
    await clickButton("End session");
    await until(async () => (await evaluate(app, "return document.body.textContent.includes('Ended');")), "Ended");
    await snap("workspace-ended-en");
    assert.equal(standIn.control.session({ sessionId }).sessionStatus, "TERMINATED");
    await shown("[data-testid=hosted-session-list]");

    await chooseLanguage("ar");
    await until(() => evaluate(app, "return document.documentElement.dir === 'rtl';"), "the Arabic layout");
    // The list starts again from Active and This week: All and All time, by their places.
    await click(await find("css selector", ".filter-segment:nth-of-type(1) button:nth-of-type(1)"));
    await click(await find("css selector", ".filter-segment:nth-of-type(2) button:nth-of-type(4)"));
    await shown(".ui-list-row");
    await snap("list-ar");
    await click(await find("xpath", "//li[.//bdi[normalize-space()='Demo service']]//div[@class='ui-list-actions']/button"));
    await shown("[data-testid=mic-picker-waveform]");
    await snap("workspace-idle-ar");
    await click(await find("css selector", ".session-workspace [role=toolbar] button"));
    await shown("[data-testid=hosted-session-list]");
    await chooseLanguage("en");
    await until(() => evaluate(app, "return document.documentElement.dir === 'ltr';"), "the English layout");
  });

  it("exit_app while hosting opens the quit dialog; Exit hosting & quit ends with status 0", STEP, async () => {
    standIn.control.setWorkers({ desiredCount: 1, runningCount: 1, pendingCount: 0 });
    await click(await find("css selector", ".filter-segment:nth-of-type(1) button:nth-of-type(1)"));
    await click(await find("css selector", ".filter-segment:nth-of-type(2) button:nth-of-type(4)"));
    await clickButton("Open", "//li[.//bdi[normalize-space()='Demo service']]");
    await shown("[data-testid=session-workspace]");
    await clickButton("Start Session");
    await until(async () => (await textOf(".session-workspace-status")).includes("Live"), "the Live phase", 60_000);
    await app.run("window.__DORVANE_IPC__.invoke('exit_app'); return true;");
    await clickButton("Exit hosting & quit");
    const statusFile = join(home, "status.txt");
    await until(() => existsSync(statusFile), "the application's exit", 30_000);
    assert.equal(readFileSync(statusFile, "utf8").trim(), "0");
  });
});
