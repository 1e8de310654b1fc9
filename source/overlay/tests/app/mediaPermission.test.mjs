// The microphone permission of the application's windows: the main window ("control") may
// capture the test microphone and name its devices, an overlay window may do neither.
//
// Under WebDriver this cannot be seen: WebKit's automation session answers every capture request
// of a page it drives itself (allowed) before the application's permission handler is asked, and
// WebKitWebDriver has no command to change that answer. So this file starts the test variant
// without WebDriver. DORVANE_AUTOMATION=1 only turns the developer extras on; with no automation
// session the requests reach the application's rule, and WebKit's remote inspector
// (WEBKIT_INSPECTOR_HTTP_SERVER) runs the scripts in each window. Run under the machine-wide lock:
// the stand-in's ports and the overlay server's port are fixed.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { DEMO_SESSION_ID } from "../service/index.mjs";
import { freePort, removeAppHome, until } from "./harness.mjs";
import { inspectPage, inspectorTargets } from "./remoteWebKit.mjs";
import { startTestMicrophone } from "./testMicrophone.mjs";
import { requireVariant, startVariantStandIn, VARIANT_BINARY } from "./variant.mjs";

let mic;
let standIn;
let app;
let home;
let origin;
const pages = [];

// The page whose address `matches`, once the inspector lists it.
async function page(matches, what) {
  const target = await until(async () => (await inspectorTargets(origin).catch(() => [])).find((entry) => matches(entry.url)), `the inspector's ${what}`, 30_000);
  const inspected = await inspectPage(origin, target);
  pages.push(inspected);
  return inspected;
}

before(async () => {
  requireVariant();
  mic = await startTestMicrophone();
  standIn = await startVariantStandIn();
  home = mkdtempSync(join(tmpdir(), "dorvane-media-permission-"));
  origin = `http://127.0.0.1:${await freePort()}`;
  const env = { ...process.env, ...mic.env, HOME: home, DORVANE_AUTOMATION: "1", OVERLAY_KEYCHAIN_MEMORY: "1", WEBKIT_INSPECTOR_HTTP_SERVER: origin.slice("http://".length) };
  for (const [dir, variable] of Object.entries({ state: "XDG_STATE_HOME", run: "XDG_RUNTIME_DIR", data: "XDG_DATA_HOME", cache: "XDG_CACHE_HOME", config: "XDG_CONFIG_HOME" })) {
    mkdirSync(join(home, dir), { recursive: true, mode: 0o700 });
    env[variable] = join(home, dir);
  }
  // A process group of its own, so that its web engine's processes end with it.
  app = spawn(VARIANT_BINARY, [], { env, stdio: ["ignore", "ignore", "inherit"], detached: true });
});

after(async () => {
  for (const inspected of pages) inspected.close();
  if (app && app.exitCode === null && app.signalCode === null) {
    const ended = new Promise((done) => app.once("exit", done));
    process.kill(-app.pid, "SIGKILL");
    await ended;
  }
  await standIn?.close();
  await mic?.close();
  await removeAppHome(home);
});

const CAPTURE = "const stream = await navigator.mediaDevices.getUserMedia({ audio: true }); window.__stream = stream; return stream.getAudioTracks().length;";
const LABELS = "return (await navigator.mediaDevices.enumerateDevices()).filter((device) => device.kind === 'audioinput' && device.label !== '').length;";

describe("the microphone permission of the application's windows", { concurrency: false }, () => {
  it("the main window captures the test microphone and names its devices", async () => {
    const main = await page((url) => url.startsWith("dorvane://") && !url.includes("window=overlay"), "main window");
    await until(async () => (await main.run("return window.__dorvaneStores?.authStore?.hasChecked === true;")).value, "the main window's stores", 30_000);
    assert.deepEqual(await main.run(CAPTURE), { ok: true, value: 1 });
    await until(async () => (await mic.sourceOutputs()).length === 1, "the main window's capture");
    assert.ok((await main.run(LABELS)).value >= 1, "labelled microphones");
    await main.run("window.__stream.getTracks().forEach((track) => track.stop()); return true;");
    await until(async () => (await mic.sourceOutputs()).length === 0, "no capture after the stop");
  });

  it("an overlay window is refused the microphone and its devices' names", async () => {
    const main = pages[0];
    const opened = await main.run(
      `return (await window.__dorvaneStores.overlaysStore.create({ sessionId: ${JSON.stringify(DEMO_SESSION_ID)}, overlayId: "mic", geometry: { width: 400, height: 300 } })).overlayId;`,
    );
    assert.deepEqual(opened, { ok: true, value: "mic" });
    const overlay = await page((url) => url.includes("window=overlay") && url.includes("overlayId=mic"), "overlay window");
    const refused = await overlay.run(CAPTURE);
    assert.equal(refused.ok, false);
    assert.match(refused.error, /^NotAllowedError/);
    assert.deepEqual(await overlay.run(LABELS), { ok: true, value: 0 });
    assert.deepEqual(await mic.sourceOutputs(), []);
  });
});
