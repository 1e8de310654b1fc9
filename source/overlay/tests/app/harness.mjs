// Starts the real application under WebKitWebDriver with automation allowed (DORVANE_AUTOMATION=1)
// and private XDG directories, and speaks the W3C WebDriver protocol to it.

import { spawn, spawnSync } from "node:child_process";
import { accessSync, constants, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before } from "node:test";

import { until } from "../support/until.mjs";

const REPOSITORY = resolve(fileURLToPath(new URL("../../../..", import.meta.url)));
export const APP_BINARY = resolve(process.env.DORVANE_BIN ?? join(REPOSITORY, "build/src/lib/dorvane"));
const DRIVER = process.env.WEBKIT_WEBDRIVER ?? "/usr/bin/WebKitWebDriver";
const IDENTIFIER = "com.kestrevo.dorvane";

// `pid` and its descendants, parents before their children.
function processTree(pid) {
  const tree = [pid];
  for (let index = 0; index < tree.length; index += 1) {
    const { stdout } = spawnSync("pgrep", ["-P", String(tree[index])], { encoding: "utf8" });
    tree.push(...stdout.split("\n").filter(Boolean).map(Number));
  }
  return tree;
}

// Why the in-app tests cannot run here, or null when they can.
export function unavailableReason() {
  for (const [path, what] of [
    [APP_BINARY, "the application binary (set DORVANE_BIN or build with make)"],
    [DRIVER, "WebKitWebDriver"],
  ]) {
    try {
      accessSync(path, constants.X_OK);
    } catch {
      return `${what} is not available at ${path}`;
    }
  }
  if (!process.env.DISPLAY) return "no X display (run through npm run test:app, which starts Xvfb)";
  return null;
}

export function freePort() {
  return new Promise((done, fail) => {
    const probe = createServer();
    probe.once("error", fail);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => done(port));
    });
  });
}

export { until };

// Removes a home the application ran in. The web engine's helper processes may still be writing
// their caches as they end: a home still not removable after a few seconds is left in the
// temporary folder, which is no test failure.
export async function removeAppHome(home) {
  if (!home) return;
  const deadline = Date.now() + 5000;
  for (;;) {
    try {
      rmSync(home, { recursive: true, force: true });
      return;
    } catch {
      if (Date.now() > deadline) return;
      await new Promise((done) => setTimeout(done, 200));
    }
  }
}

// A WebDriver command to the driver at `base`: its answer's value, or an error naming the command.
// Longer than any command's own limit in the driver (a script's is 30 s): a request still
// unanswered then hangs, and fails naming itself instead of running out the test's time.
const WEBDRIVER_REQUEST_LIMIT_MS = 90_000;

export function webDriverRequest(base) {
  return async (method, path, body) => {
    const response = await fetch(base + path, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(WEBDRIVER_REQUEST_LIMIT_MS),
    }).catch((error) => {
      throw error.name === "TimeoutError" ? new Error(`${method} ${path}: no answer within ${WEBDRIVER_REQUEST_LIMIT_MS / 1000} s`) : error;
    });
    const reply = await response.json();
    if (!response.ok) throw new Error(`${method} ${path}: ${reply.value?.error}: ${reply.value?.message}`);
    return reply.value;
  };
}

export class AutomationUnavailable extends Error {}

// Options: `binary` (default APP_BINARY); `home`, a directory kept after stop (default a fresh
// one, removed at stop); `env`, added to the environment; `keychainMemory` (default true:
// OVERLAY_KEYCHAIN_MEMORY=1); `acceptInsecureCerts` for the WebDriver session.
export async function startApp({ binary = APP_BINARY, home: givenHome, env: extraEnv = {}, keychainMemory = true, acceptInsecureCerts } = {}) {
  const home = givenHome ?? mkdtempSync(join(tmpdir(), "dorvane-app-test-"));
  const dirs = { state: "XDG_STATE_HOME", run: "XDG_RUNTIME_DIR", data: "XDG_DATA_HOME", cache: "XDG_CACHE_HOME", config: "XDG_CONFIG_HOME" };
  const env = { ...process.env, HOME: home, DORVANE_AUTOMATION: "1", ...extraEnv };
  if (keychainMemory) env.OVERLAY_KEYCHAIN_MEMORY = "1";
  else delete env.OVERLAY_KEYCHAIN_MEMORY;
  for (const [dir, variable] of Object.entries(dirs)) {
    mkdirSync(join(home, dir), { recursive: true, mode: 0o700 });
    env[variable] = join(home, dir);
  }
  const port = await freePort();
  const driver = spawn(DRIVER, [`--port=${port}`, "--host=local"], { env, stdio: ["ignore", "ignore", "pipe"] });
  let driverOutput = "";
  driver.stderr.on("data", (chunk) => (driverOutput += chunk));
  const base = `http://127.0.0.1:${port}`;

  const request = webDriverRequest(base);

  const stop = async (sessionId) => {
    if (sessionId) await request("DELETE", `/session/${sessionId}`).catch(() => {});
    // The application may refuse to quit (quit protection) or outlive its driver: end it first,
    // or it keeps its connections to the test's services open. The whole tree is listed before
    // any of it ends: an application started by a wrapper would otherwise be left to init.
    for (const pid of processTree(driver.pid).slice(1)) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // Ended meanwhile.
      }
    }
    driver.kill();
    // A driver that already ended (by a signal too) has sent its exit event.
    await new Promise((done) => (driver.exitCode === null && driver.signalCode === null ? driver.once("exit", done) : done()));
    if (!givenHome) await removeAppHome(home);
  };

  let sessionId;
  let launchedAt;
  try {
    await until(() => fetch(`${base}/status`).then(() => true, () => false), "WebKitWebDriver", 10_000);
    launchedAt = performance.now();
    const session = await request("POST", "/session", {
      capabilities: {
        alwaysMatch: {
          "webkitgtk:browserOptions": { binary, args: [] },
          ...(acceptInsecureCerts === undefined ? {} : { acceptInsecureCerts }),
        },
      },
    });
    sessionId = session.sessionId;
  } catch (error) {
    await stop(sessionId);
    throw new AutomationUnavailable(`automation session could not start: ${error.message} ${driverOutput.trim()}`);
  }

  const session = (method, path, body) => request(method, `/session/${sessionId}${path}`, body);
  const logFile = join(home, "state", IDENTIFIER, "logs", "Dorvane.log");
  return {
    // performance.now() just before the session was asked for, which starts the application.
    launchedAt,
    // Any WebDriver command of this session, e.g. ("POST", "/element", {using, value}).
    command: session,
    // Runs `script` as an async function body in the current window; its arguments are `args`.
    run: (script, ...args) =>
      session("POST", "/execute/async", {
        script: `const done = arguments[arguments.length - 1];
          (async (...args) => { ${script} })(...Array.prototype.slice.call(arguments, 0, -1)).then(
            (value) => done({ ok: true, value }),
            (error) => done({ ok: false, error: String(error && error.message || error) }));`,
        args,
      }),
    windowHandles: () => session("GET", "/window/handles"),
    switchTo: (handle) => session("POST", "/window", { handle }),
    currentHandle: () => session("GET", "/window"),
    logText: () => (existsSync(logFile) ? readFileSync(logFile, "utf8") : ""),
    // The processes under the driver (the application, its web engine's), by pid and name.
    processes: () =>
      processTree(driver.pid)
        .slice(1)
        .map((pid) => ({ pid, name: existsSync(`/proc/${pid}/comm`) ? readFileSync(`/proc/${pid}/comm`, "utf8").trim() : null })),
    stop: () => stop(sessionId),
  };
}

// The main window closes leftover overlay windows twice at start: in its bootstrap and when the
// control panel first shows with no session selected.
export function overlaysHydrated(app) {
  return until(() => (app.logText().match(/overlaysStore: hydrate\b/g) ?? []).length >= 2, "the start-up's closes of leftover overlay windows", 30_000);
}

// Starts one application for the calling test file and stops it at the end; `fixture.app` is
// set once it runs. A missing tool or an automation session that cannot start (a start-up
// crash looks the same) fails every test of the file, never skips it.
export function appFixture() {
  const fixture = { app: null };
  before(async () => {
    const reason = unavailableReason();
    if (reason) throw new Error(`the in-app tests cannot run: ${reason}`);
    fixture.app = await startApp();
    // The main window's start-up closes leftover overlay windows: tests open theirs after it.
    await until(() => fixture.app.logText().includes("bootstrap: finished"), "the main window's start-up", 30_000);
    await overlaysHydrated(fixture.app);
  });
  after(async () => {
    await fixture.app?.stop();
  });
  return fixture;
}
