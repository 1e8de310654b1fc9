// WebDriver helpers of the in-app tests of the test variant's screens: elements, clicks and
// typing, a home of the test's own, and starting and ending the application in it.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { visibleWindows, windowPid } from "./desktop.mjs";
import { removeAppHome, startApp, until } from "./harness.mjs";
import { evaluate, stores, VARIANT_BINARY } from "./variant.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

// A home of the test's own with a recording handler for https links, and the variant behind a
// wrapper that writes the application's exit status to `status` (whole: written beside it, then
// renamed, so a reader never finds it empty).
export function prepareHome() {
  const home = mkdtempSync(join(tmpdir(), "dorvane-screens-"));
  for (const dir of ["data/applications", "config", "state", "run", "cache"]) mkdirSync(join(home, dir), { recursive: true, mode: 0o700 });
  const files = { opened: join(home, "opened.txt"), status: join(home, "status.txt") };
  const recorder = join(home, "record-url.sh");
  writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${files.opened}'\n`);
  chmodSync(recorder, 0o755);
  writeFileSync(
    join(home, "data/applications/report-recorder.desktop"),
    `[Desktop Entry]\nType=Application\nName=Report recorder\nExec=${recorder} %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n`,
  );
  writeFileSync(join(home, "config/mimeapps.list"), "[Default Applications]\nx-scheme-handler/https=report-recorder.desktop\n");
  const wrapper = join(home, "dorvane-status.sh");
  writeFileSync(
    wrapper,
    `#!/bin/sh
'${VARIANT_BINARY}' "$@" &
child=$!
trap 'kill $child' TERM INT
wait $child
status=$?
if kill -0 $child 2>/dev/null; then wait $child; status=$?; fi
echo $status > '${files.status}.tmp'
mv '${files.status}.tmp' '${files.status}'
exit $status
`,
  );
  chmodSync(wrapper, 0o755);
  return { home, wrapper, ...files };
}

// `env` is added to the application's environment.
export async function launch({ env } = {}) {
  const place = prepareHome();
  const app = await startApp({ binary: place.wrapper, home: place.home, env });
  try {
    await stores(app);
    const [windowId] = await until(() => visibleWindows().then((ids) => ids.length === 1 && ids), "the main window");
    return { app, place, windowId, pid: await windowPid(windowId) };
  } catch (failure) {
    // The driver would keep the test process from ending.
    await app.stop().catch(() => {});
    throw failure;
  }
}

export async function finish(opened) {
  if (!opened) return;
  await opened.app.stop();
  if (existsSync(`/proc/${opened.pid}`)) process.kill(opened.pid);
  await removeAppHome(opened.place.home);
}

export const find = async (app, using, value) => (await app.command("POST", "/element", { using, value }))[ELEMENT];
export const findAll = async (app, using, value) => (await app.command("POST", "/elements", { using, value })).map((element) => element[ELEMENT]);
export const waitFor = (app, selector, what) => until(() => evaluate(app, "return document.querySelector(args[0]) !== null;", selector), what);
export const css = async (app, selector) => {
  await waitFor(app, selector, selector);
  return find(app, "css selector", selector);
};
export const button = (app, text) => find(app, "xpath", `//button[normalize-space()='${text}']`);
export const click = async (app, element) => app.command("POST", `/element/${element}/click`, {});
export const type = async (app, element, text) => app.command("POST", `/element/${element}/value`, { text });
export const frameShown = (app) => waitFor(app, "[data-testid=app-shell]", "the frame");

// Asks the application to exit and expects it to end with status 0.
export async function exitApp(app, pid, place) {
  await app.run(`window.__DORVANE_IPC__.invoke("exit_app"); return true;`).catch(() => {});
  await until(() => !existsSync(`/proc/${pid}`) && existsSync(place.status), "the application to end", 10_000).catch((error) => {
    const read = (file) => (existsSync(file) ? readFileSync(file, "utf8") : "(none)");
    const state = read(`/proc/${pid}/status`).match(/^State:.*$/m)?.[0] ?? "gone";
    const log = read(join(place.home, "state/com.kestrevo.dorvane/logs/Dorvane.log")).trim().split("\n").slice(-15).join("\n");
    throw new Error(`${error.message}; process ${state}; status ${read(place.status).trim()}; log:\n${log}`);
  });
  assert.equal(readFileSync(place.status, "utf8").trim(), "0");
}

// Runs `script` in the page of the window `handle`, then returns to the window it came from.
export async function inPage(app, handle, script, ...args) {
  const back = await app.currentHandle();
  await app.switchTo(handle);
  try {
    return await evaluate(app, script, ...args);
  } finally {
    await app.switchTo(back);
  }
}

// The script that answers the texts of a caption viewport's lines.
export const lineTexts = `return [...document.querySelectorAll(".caption-viewport__line")].map((line) => line.textContent);`;
