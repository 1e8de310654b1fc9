// Launch times under a window manager, read from the X server's pixels (bench/screen_probe.py).
// The application binary is started directly, as a user starts it: without a GPU its web views
// draw without accelerated compositing. With nothing stored (the shipped build, a fresh profile
// each launch, an empty keyring): to the first frame on screen that is not all black, to the first
// frame of the settled sign-in screen, and to the first frame that shows keys typed from launch
// on in the e-mail field. With a session stored (the test variant against the stand-in): to the
// first frame that is not all black and to the first frame of the settled control panel. Beside
// them, the sign-in screen of the test variant started through WebKitWebDriver, whose views keep
// compositing. Median and p95 of LAUNCHES launches each; writes bench/results/launch.md and
// .json. Run under Xvfb, a session bus and the machine-wide lock (port 4984, the stand-in's ports):
//   flock /tmp/dorvane-fixed-ports.lock xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node bench/launch.mjs
import { spawn } from "node:child_process";
import { accessSync, constants, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { availableParallelism, loadavg, tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

import { ensureWindowManager, geometry, visibleWindows } from "../source/overlay/tests/app/desktop.mjs";
import { startApp, until } from "../source/overlay/tests/app/harness.mjs";
import { evaluate, requireVariant, startSecretService, startVariantStandIn, stores, VARIANT_BINARY } from "../source/overlay/tests/app/variant.mjs";

const HERE = dirname(fileURLToPath(import.meta.url));
const RESULTS = process.env.BENCH_RESULTS ?? join(HERE, "results");
const LAUNCHES = Number(process.env.LAUNCHES ?? 20);
const SHIPPED_BINARY = resolve(process.env.DORVANE_BIN ?? join(HERE, "../build/src/lib/dorvane"));
// How long each direct launch is watched, and how long its screen must have been settled by then.
const WATCH_MS = Number(process.env.LAUNCH_WATCH_MS ?? 6000);
const SETTLE_MS = 1500;
// Keys typed from launch on, one every TYPE_DELAY_MS, for as long as the launch is watched.
const TYPE_DELAY_MS = 40;
const TARGETS = { firstPainted: 1000, signInPainted: 1000, emailTyped: 1000, frame: 1500, foreignColour: 0 };
const EMAIL_READY = `const field = document.querySelector("input[type=email]"); return field !== null && !field.disabled;`;

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
};
const wallClock = (performanceTime) => performance.timeOrigin + performanceTime;
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// The screen probe as a child process answering one JSON line per command.
async function startProbe() {
  const child = spawn("/usr/bin/python3", [join(HERE, "screen_probe.py")], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const answer = async () => {
    const { value, done } = await lines.next();
    if (done) throw new Error("the screen probe ended");
    const reply = JSON.parse(value);
    if (reply.error) throw new Error(`screen probe: ${reply.error}`);
    return reply;
  };
  await answer();
  return {
    send: (command) => {
      child.stdin.write(`${command}\n`);
      return answer();
    },
    stop: () => new Promise((done) => (child.exitCode !== null ? done() : (child.once("exit", done), child.stdin.end("quit\n")))),
  };
}

const ended = (child) => child.exitCode !== null || child.signalCode !== null;

async function stopChild(child) {
  if (ended(child)) return;
  const exited = new Promise((done) => child.once("exit", done));
  child.kill();
  const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
  await exited;
  clearTimeout(timer);
}

// Starts `binary` as a user would, without automation, with the XDG directories under `home`
// (a fresh one, removed at stop, unless given). `env` is added to the environment.
function launch(binary, { home: givenHome, env: extraEnv = {} } = {}) {
  const home = givenHome ?? mkdtempSync(join(tmpdir(), "dorvane-bench-launch-"));
  const env = { ...process.env, HOME: home, ...extraEnv };
  delete env.DORVANE_AUTOMATION;
  delete env.OVERLAY_KEYCHAIN_MEMORY;
  const dirs = { state: "XDG_STATE_HOME", run: "XDG_RUNTIME_DIR", data: "XDG_DATA_HOME", cache: "XDG_CACHE_HOME", config: "XDG_CONFIG_HOME" };
  for (const [dir, variable] of Object.entries(dirs)) {
    mkdirSync(join(home, dir), { recursive: true, mode: 0o700 });
    env[variable] = join(home, dir);
  }
  const launchedAt = performance.now();
  const child = spawn(binary, [], { env, stdio: "ignore" });
  return {
    launchedAt,
    child,
    windowGeometry: async () => {
      const [id] = await visibleWindows({ pid: child.pid });
      return id === undefined ? null : geometry(id);
    },
    stop: async () => {
      await stopChild(child);
      // The web engine's helper processes may still be writing caches as they end.
      if (!givenHome) rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    },
  };
}

// Types W once every TYPE_DELAY_MS into whatever window has the focus, for about `ms`.
const typeKeys = (ms) => spawn("xdotool", ["type", "--delay", String(TYPE_DELAY_MS), "W".repeat(Math.ceil(ms / TYPE_DELAY_MS))], { stdio: "ignore" });

// Milliseconds from `launchedAt` to each moment the probe saw; fails when the screen was still
// changing SETTLE_MS before the watch ended.
async function finishWatch(probe, launchedAt, { typed }) {
  const seen = await probe.send(typed ? "finish typed" : "finish");
  const launched = wallClock(launchedAt);
  if (seen.firstPainted === null || seen.firstComplete === null) throw new Error(`no settled frame among ${seen.frames} frames`);
  if (typed && seen.firstTyped === null) throw new Error(`no frame showed the typed keys among ${seen.frames} frames`);
  const last = typed ? seen.firstTyped : seen.firstComplete;
  if (seen.lastFrame - last < SETTLE_MS) throw new Error(`the screen was still changing ${Math.round(seen.lastFrame - last)} ms before the watch ended (raise LAUNCH_WATCH_MS)`);
  return {
    firstPainted: seen.firstPainted - launched,
    settled: seen.firstComplete - launched,
    foreignColour: seen.foreignColourMs,
    ...(typed ? { typed: seen.firstTyped - launched } : {}),
  };
}

// A warm-up launch of the shipped build that finds the e-mail field on screen: the box of the
// pixels that keys typed into the settled sign-in screen change. Answers the window's geometry,
// which every timed launch must share.
async function findEmailField(probe) {
  await probe.send("start");
  const app = launch(SHIPPED_BINARY, { env: secretsEnv });
  try {
    await sleep(WATCH_MS);
    await probe.send("finish");
    const { caretPixels } = await probe.send("empty-field");
    await new Promise((done) => typeKeys(4 * TYPE_DELAY_MS).once("exit", done));
    await sleep(500);
    const field = await probe.send("typed-field");
    // A frame shows typing once a quarter of these pixels changed: far more than a caret.
    if (field.typedPixels / 4 <= 2 * caretPixels) throw new Error(`typed keys changed ${field.typedPixels} pixels, the caret ${caretPixels}`);
    console.log(`e-mail field at ${field.field.join(", ")} (x, y, width, height): typing changed ${field.typedPixels} pixels, the caret ${caretPixels}`);
    return await app.windowGeometry();
  } finally {
    await app.stop();
  }
}

async function timeSignInDirect(probe, expectedGeometry) {
  await probe.send("start");
  const app = launch(SHIPPED_BINARY, { env: secretsEnv });
  const typing = typeKeys(WATCH_MS);
  try {
    await sleep(WATCH_MS);
    const shown = await app.windowGeometry();
    if (JSON.stringify(shown) !== JSON.stringify(expectedGeometry)) throw new Error(`the window was at ${JSON.stringify(shown)}, not ${JSON.stringify(expectedGeometry)}`);
    return await finishWatch(probe, app.launchedAt, { typed: true });
  } finally {
    await stopChild(typing);
    await app.stop();
  }
}

async function timeFrameDirect(probe, stored) {
  await probe.send("start");
  const app = launch(VARIANT_BINARY, stored);
  try {
    await sleep(WATCH_MS);
    return await finishWatch(probe, app.launchedAt, { typed: false });
  } finally {
    await app.stop();
  }
}

// The test variant under WebKitWebDriver: the pixels as above, and the e-mail field usable in the
// page, timed from asking for the session (which starts the application).
async function timeSignInAutomated(probe) {
  await probe.send("start");
  const app = await startApp({ binary: VARIANT_BINARY, acceptInsecureCerts: true });
  try {
    await until(() => evaluate(app, EMAIL_READY).catch(() => false), "the e-mail field", 30_000);
    const emailField = performance.now() - app.launchedAt;
    await sleep(WATCH_MS - emailField);
    return { ...(await finishWatch(probe, app.launchedAt, { typed: false })), emailField };
  } finally {
    await app.stop();
  }
}

// Without a target the row is for comparison only.
function summary(what, values, target = null) {
  const median = quantile(values, 0.5);
  const p95 = quantile(values, 0.95);
  return { what, median, p95, target, met: target === null ? null : median <= target, runs: values.map((v) => Math.round(v)) };
}

requireVariant();
accessSync(SHIPPED_BINARY, constants.X_OK);
const stopWindowManager = await ensureWindowManager();
const probe = await startProbe();
const keyringHome = mkdtempSync(join(tmpdir(), "dorvane-bench-keyring-"));
const storedHome = mkdtempSync(join(tmpdir(), "dorvane-bench-stored-"));
let secrets;
let standIn;
let secretsEnv;
const rows = [];
const loadBefore = loadavg()[0];
try {
  // An empty keyring on a bus of its own, as a new user has.
  for (const dir of ["data", "run", "config"]) mkdirSync(join(keyringHome, dir), { recursive: true, mode: 0o700 });
  const emptyKeyring = await startSecretService(keyringHome);
  secretsEnv = emptyKeyring.env;
  try {
    const expectedGeometry = await findEmailField(probe);
    const signIn = [];
    for (let i = 0; i < LAUNCHES; i++) signIn.push(await timeSignInDirect(probe, expectedGeometry));
    rows.push(summary("nothing stored: to the first frame that is not all black", signIn.map((r) => r.firstPainted), TARGETS.firstPainted));
    rows.push(summary("nothing stored: to the first frame of the settled sign-in screen", signIn.map((r) => r.settled), TARGETS.signInPainted));
    rows.push(summary("nothing stored: to the first frame showing keys typed into the e-mail field", signIn.map((r) => r.typed), TARGETS.emailTyped));
    rows.push(summary("nothing stored: painted frames in another main colour than the settled screen's, before it (ms)", signIn.map((r) => r.foreignColour), TARGETS.foreignColour));
  } finally {
    await emptyKeyring.stop();
  }

  standIn = await startVariantStandIn();
  for (const dir of ["data", "run", "config", "state", "cache"]) mkdirSync(join(storedHome, dir), { recursive: true, mode: 0o700 });
  secrets = await startSecretService(storedHome);
  const stored = { home: storedHome, env: secrets.env };
  const first = await startApp({ binary: VARIANT_BINARY, acceptInsecureCerts: true, ...stored, keychainMemory: false });
  try {
    await stores(first);
    await evaluate(first, `const s = window.__dorvaneStores; await s.authStore.initiateAuth("host@demo.test"); await s.authStore.signInWithPassword("host@demo.test", "demo-pass-1"); return true;`);
    await until(() => evaluate(first, `return document.querySelector("[data-testid=app-shell]") !== null;`), "the frame after signing in", 30_000);
  } finally {
    await first.stop();
  }
  const frame = [];
  for (let i = 0; i < LAUNCHES; i++) frame.push(await timeFrameDirect(probe, stored));
  rows.push(summary("session stored: to the first frame that is not all black", frame.map((r) => r.firstPainted), TARGETS.firstPainted));
  rows.push(summary("session stored: to the first frame of the settled control panel", frame.map((r) => r.settled), TARGETS.frame));
  rows.push(summary("session stored: painted frames in another main colour than the settled screen's, before it (ms)", frame.map((r) => r.foreignColour), TARGETS.foreignColour));

  const automated = [];
  for (let i = 0; i < LAUNCHES; i++) automated.push(await timeSignInAutomated(probe));
  rows.push(summary("under WebDriver, nothing stored: to the first frame that is not all black", automated.map((r) => r.firstPainted)));
  rows.push(summary("under WebDriver, nothing stored: to the first frame of the settled sign-in screen", automated.map((r) => r.settled)));
  rows.push(summary("under WebDriver, nothing stored: to a usable e-mail field (page)", automated.map((r) => r.emailField)));
} finally {
  await secrets?.stop();
  await standIn?.close();
  await probe.stop();
  await stopWindowManager();
  for (const dir of [keyringHome, storedHome]) rmSync(dir, { recursive: true, force: true, maxRetries: 5 });
}

const load = { before: loadBefore, after: loadavg()[0], cores: availableParallelism() };
const verdict = (r) => (r.met === null ? "—" : r.met ? "met" : "NOT met");
const lines = rows.map((r) => `| ${r.what} | ${r.median.toFixed(0)} | ${r.p95.toFixed(0)} | ${r.target ?? "—"} | ${verdict(r)} | ${r.runs.join(", ")} |`);
const markdown = [
  "# Launch times",
  "",
  `${LAUNCHES} launches each, Xvfb 1920×1080 without a GPU, openbox; milliseconds from starting the application binary (under WebDriver: from asking WebKitWebDriver for the session, which starts it). The target is the median's. Load average ${load.before.toFixed(1)} before the run and ${load.after.toFixed(1)} after it, ${load.cores} cores.`,
  "",
  "Nothing stored: the shipped build, a fresh profile every launch, an empty keyring. The e-mail field counts as usable at the first frame that shows the W keys typed with `xdotool`, one every 40 ms from launch on, inside the field (which has the focus when the sign-in screen shows). Session stored: the test variant against the stand-in. Under WebDriver (for comparison, no target): the test variant, whose views keep accelerated compositing, as the automation's typed keys need; its e-mail field is usable when the page has it enabled. See bench/README.md.",
  "",
  "| launch | median | p95 | target (median) | | runs |",
  "|---|---|---|---|---|---|",
  ...lines,
  "",
].join("\n");
mkdirSync(RESULTS, { recursive: true });
writeFileSync(join(RESULTS, "launch.md"), markdown);
writeFileSync(join(RESULTS, "launch.json"), `${JSON.stringify({ launches: LAUNCHES, load, rows }, null, 2)}\n`);
console.log(markdown);
if (rows.some((r) => r.met === false)) process.exitCode = 1;
