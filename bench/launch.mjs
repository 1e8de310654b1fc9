// Launch times under a window manager, read from the X server's pixels (bench/screen_probe.py).
// The application binary is started directly, as a user starts it: without a GPU its web views
// draw without accelerated compositing. With nothing stored (the shipped build, a fresh profile
// each launch, an empty keyring): to the first frame on screen that is not all black, to the first
// frame of the settled sign-in screen, and to the first frame that shows keys typed from launch
// on in the e-mail field. With a session stored (the test variant against the stand-in): to the
// first frame that is not all black and to the first frame of the settled control panel. Beside
// them, the sign-in screen of the test variant started through WebKitWebDriver, whose views keep
// compositing. Every launch of ours is paired with a launch of the floor (bench/launch_floor.cpp,
// one window on the same GTK and WebKitGTK showing a static page through the same scheme), the
// two taken one after the other, their order alternating, and each row is read as ours ÷ floor.
// Median and p95 of LAUNCHES launches each; writes bench/results/launch.md and .json, whatever
// launch failed (it is marked). Run under Xvfb, a session bus and the machine-wide lock (port 4984, the stand-in's ports):
//   flock /tmp/dorvane-fixed-ports.lock xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node bench/launch.mjs
import { spawn, spawnSync } from "node:child_process";
import { accessSync, constants, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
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
// For short runs while iterating: any of signin, stored, webdriver.
const PHASES = (process.env.LAUNCH_PHASES ?? "signin,stored,webdriver").split(",");
const SHIPPED_BINARY = resolve(process.env.DORVANE_BIN ?? join(HERE, "../build/src/lib/dorvane"));
// The floor is built in the shipped build's directory unless given.
const BUILD_DIR = resolve(SHIPPED_BINARY, "../../..");
const FLOOR_BINARY = resolve(process.env.LAUNCH_FLOOR_BIN ?? join(BUILD_DIR, "bench/bench_launch_floor"));
// How long each direct launch is watched, and how long its screen must have been settled by then.
const WATCH_MS = Number(process.env.LAUNCH_WATCH_MS ?? 6000);
const SETTLE_MS = 1500;
// Keys typed from launch on, one every TYPE_DELAY_MS, for as long as the launch is watched.
const TYPE_DELAY_MS = 40;
// Targets of the medians of ours ÷ floor (the floor's figure of the same kind: its first painted
// frame, or its settled page), and of painted frames in a foreign colour (ms).
const TARGETS = { firstPainted: 1.5, signInPainted: 1.5, emailTyped: 1.5, frame: 2.25, foreignColour: 0 };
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
      // The web engine's helper processes may still be writing caches as they end: a directory
      // left in the temporary folder is no failed launch.
      if (!givenHome) {
        try {
          rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
        } catch {
          // Left behind.
        }
      }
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
    // On a busy machine the typed keys may take a while to show.
    let field;
    for (let tries = 1; !field; tries++) {
      await sleep(500);
      field = await probe.send("typed-field").catch((error) => {
        if (tries === 20) throw error;
      });
    }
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

// The page's own timeline of one WebDriver launch, in ms from launch: the document's request and
// answer, and the page's start-up marks ("startup:*").
const PAGE_TIMELINE = `const since = performance.timeOrigin;
  const [navigation] = performance.getEntriesByType("navigation");
  const marks = performance.getEntriesByType("mark").filter((entry) => entry.name.startsWith("startup:")).map((entry) => ({ name: entry.name, at: entry.startTime }));
  return { since, document: navigation ? navigation.responseEnd : null, marks };`;

async function pageTimeline(app) {
  const seen = await evaluate(app, PAGE_TIMELINE);
  const offset = seen.since - wallClock(app.launchedAt);
  const moments = { "page requested": offset, ...(seen.document === null ? {} : { "index.html received": offset + seen.document }) };
  for (const mark of seen.marks) moments[mark.name] ??= offset + mark.at;
  return moments;
}

// The floor: the first painted frame and the first frame of its settled page.
async function timeFloor(probe) {
  await probe.send("start");
  const floor = launch(FLOOR_BINARY);
  try {
    await sleep(WATCH_MS);
    return await finishWatch(probe, floor.launchedAt, { typed: false });
  } finally {
    await floor.stop();
  }
}

// One timed launch; one that fails (no settled frame, a WebDriver session that never had its
// field) is marked with its reason and the run goes on.
async function attempt(what, run) {
  try {
    return await run();
  } catch (error) {
    console.log(`${what}: marked as not settled: ${error.message}`);
    return { failed: error.message };
  }
}

// LAUNCHES pairs of a launch of ours and one of the floor, one right after the other, the floor
// first in every other pair: whatever the machine does meets both.
async function paired(probe, what, ours) {
  const pairs = [];
  for (let i = 0; i < LAUNCHES; i++) {
    const pair = {};
    for (const side of i % 2 === 0 ? ["floor", "ours"] : ["ours", "floor"]) {
      pair[side] = await attempt(`${what}, launch ${i + 1}, ${side}`, side === "floor" ? () => timeFloor(probe) : ours);
    }
    pairs.push(pair);
  }
  return pairs;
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
    return { ...(await finishWatch(probe, app.launchedAt, { typed: false })), emailField, page: await pageTimeline(app) };
  } finally {
    await app.stop().catch(() => {});
  }
}

// The median and p95 of one kind of figure over the launches that settled, and of ours ÷ floor
// over the pairs where both did; without `floorKey` the row has no ratio.
const settledOf = (launches, key) => launches.map((run) => (run.failed ? null : run[key]));

function summary(what, pairs, key, { floorKey = null, target = null } = {}) {
  const values = settledOf(pairs.map((pair) => pair.ours), key);
  const settled = values.filter((value) => value !== null);
  const floors = floorKey ? settledOf(pairs.map((pair) => pair.floor), floorKey) : [];
  const ratios = floorKey ? values.map((value, i) => (value === null || floors[i] === null ? null : value / floors[i])).filter((r) => r !== null) : [];
  const median = settled.length ? quantile(settled, 0.5) : null;
  const ratio = ratios.length ? quantile(ratios, 0.5) : null;
  const judged = floorKey ? ratio : median;
  return {
    what,
    median,
    p95: settled.length ? quantile(settled, 0.95) : null,
    ratio,
    ratioP95: ratios.length ? quantile(ratios, 0.95) : null,
    floor: floorKey,
    target,
    met: target === null ? null : judged !== null && judged <= target,
    unsettled: values.length - settled.length,
    runs: values.map((v) => (v === null ? null : Math.round(v))),
  };
}

function floorRows(phase, pairs) {
  const floorPairs = pairs.map((pair) => ({ ours: pair.floor }));
  return [
    summary(`floor (${phase}): to the first frame that is not all black`, floorPairs, "firstPainted"),
    summary(`floor (${phase}): to the first frame of the settled page`, floorPairs, "settled"),
  ];
}

// Per page moment of the WebDriver launches, the median over the launches that had it.
function timelineRows(pairs) {
  const timelines = pairs.map((pair) => pair.ours.page).filter(Boolean);
  const names = [...new Set(timelines.flatMap((timeline) => Object.keys(timeline)))];
  return names
    .map((name) => {
      const values = timelines.map((timeline) => timeline[name]).filter((value) => value !== undefined);
      return { name, median: quantile(values, 0.5), launches: values.length };
    })
    .sort((a, b) => a.median - b.median);
}

requireVariant();
accessSync(SHIPPED_BINARY, constants.X_OK);
if (!process.env.LAUNCH_FLOOR_BIN) {
  const built = spawnSync("cmake", ["--build", BUILD_DIR, "--target", "bench_launch_floor"], { stdio: "inherit" });
  if (built.status !== 0 || !existsSync(FLOOR_BINARY)) throw new Error(`the floor could not be built in ${BUILD_DIR}`);
}
accessSync(FLOOR_BINARY, constants.X_OK);
const stopWindowManager = await ensureWindowManager();
const probe = await startProbe();
const keyringHome = mkdtempSync(join(tmpdir(), "dorvane-bench-keyring-"));
const storedHome = mkdtempSync(join(tmpdir(), "dorvane-bench-stored-"));
let secrets;
let standIn;
let secretsEnv;
const rows = [];
const phases = {};
const notes = [];
let timeline = [];
const loadBefore = loadavg()[0];
// A phase that fails as a whole leaves a note; the rows of the others are still written.
const phase = async (name, key, run) => {
  if (!PHASES.includes(key)) return;
  try {
    await run();
  } catch (error) {
    notes.push(`${name}: ${error.message}`);
    console.log(`${name} ended early: ${error.message}`);
  }
};
try {
  await phase("nothing stored", "signin", async () => {
    // An empty keyring on a bus of its own, as a new user has.
    for (const dir of ["data", "run", "config"]) mkdirSync(join(keyringHome, dir), { recursive: true, mode: 0o700 });
    const emptyKeyring = await startSecretService(keyringHome);
    secretsEnv = emptyKeyring.env;
    try {
      const expectedGeometry = await findEmailField(probe);
      const pairs = await paired(probe, "nothing stored", () => timeSignInDirect(probe, expectedGeometry));
      phases.signIn = pairs;
      rows.push(...floorRows("nothing stored", pairs));
      rows.push(summary("nothing stored: to the first frame that is not all black", pairs, "firstPainted", { floorKey: "firstPainted", target: TARGETS.firstPainted }));
      rows.push(summary("nothing stored: to the first frame of the settled sign-in screen", pairs, "settled", { floorKey: "settled", target: TARGETS.signInPainted }));
      rows.push(summary("nothing stored: to the first frame showing keys typed into the e-mail field", pairs, "typed", { floorKey: "settled", target: TARGETS.emailTyped }));
      rows.push(summary("nothing stored: painted frames in another main colour than the settled screen's, before it (ms)", pairs, "foreignColour", { target: TARGETS.foreignColour }));
    } finally {
      await emptyKeyring.stop();
    }
  });

  await phase("session stored", "stored", async () => {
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
    const pairs = await paired(probe, "session stored", () => timeFrameDirect(probe, stored));
    phases.stored = pairs;
    rows.push(...floorRows("session stored", pairs));
    rows.push(summary("session stored: to the first frame that is not all black", pairs, "firstPainted", { floorKey: "firstPainted", target: TARGETS.firstPainted }));
    rows.push(summary("session stored: to the first frame of the settled control panel", pairs, "settled", { floorKey: "settled", target: TARGETS.frame }));
    rows.push(summary("session stored: painted frames in another main colour than the settled screen's, before it (ms)", pairs, "foreignColour", { target: TARGETS.foreignColour }));
  });

  await phase("under WebDriver", "webdriver", async () => {
    const pairs = await paired(probe, "under WebDriver", () => timeSignInAutomated(probe));
    phases.automated = pairs;
    rows.push(...floorRows("under WebDriver", pairs));
    rows.push(summary("under WebDriver, nothing stored: to the first frame that is not all black", pairs, "firstPainted", { floorKey: "firstPainted" }));
    rows.push(summary("under WebDriver, nothing stored: to the first frame of the settled sign-in screen", pairs, "settled", { floorKey: "settled" }));
    rows.push(summary("under WebDriver, nothing stored: to a usable e-mail field (page)", pairs, "emailField", { floorKey: "settled" }));
    timeline = timelineRows(pairs);
  });
} finally {
  await secrets?.stop().catch(() => {});
  await standIn?.close().catch(() => {});
  await probe.stop();
  await stopWindowManager();
  for (const dir of [keyringHome, storedHome]) rmSync(dir, { recursive: true, force: true, maxRetries: 5 });
}

const load = { before: loadBefore, after: loadavg()[0], cores: availableParallelism() };
const verdict = (r) => (r.met === null ? "—" : r.met ? "met" : "NOT met");
const ms = (value) => (value === null ? "—" : value.toFixed(0));
const times = (value) => (value === null ? "—" : `${value.toFixed(2)}×`);
const floorName = { firstPainted: "first painted", settled: "settled page" };
const lines = rows.map(
  (r) =>
    `| ${r.what} | ${ms(r.median)} | ${ms(r.p95)} | ${r.floor ? `${times(r.ratio)} (${times(r.ratioP95)}) ÷ ${floorName[r.floor]}` : "—"} | ${r.target === null ? "—" : r.floor ? `${r.target}×` : r.target} | ${verdict(r)} | ${r.unsettled} | ${r.runs.map((v) => v ?? "not settled").join(", ")} |`,
);
const markdown = [
  "# Launch times",
  "",
  `${LAUNCHES} launches each, Xvfb 1920×1080 without a GPU, openbox; milliseconds from starting the binary (under WebDriver: from asking WebKitWebDriver for the session, which starts it). Load average ${load.before.toFixed(1)} before the run and ${load.after.toFixed(1)} after it, ${load.cores} cores.`,
  "",
  "Each launch of ours is paired with a launch of the floor (bench/launch_floor.cpp: one window on the same GTK and WebKitGTK, made as the main window is, showing a static page of the main window's colour, as large as the application's page, through the same embedded application scheme), one right after the other in alternating order. A row's ratio is the median, over the pairs, of ours ÷ that pair's floor figure named beside it (p95 in brackets); the target is the ratio's (the foreign-colour rows: milliseconds). A launch that did not settle is marked and counted, and the run goes on.",
  "",
  "Nothing stored: the shipped build, a fresh profile every launch, an empty keyring. The e-mail field counts as usable at the first frame that shows the W keys typed with `xdotool`, one every 40 ms from launch on, inside the field (which has the focus when the sign-in screen shows). Session stored: the test variant against the stand-in. Under WebDriver (for comparison, no target): the test variant, whose views keep accelerated compositing, as the automation's typed keys need; its e-mail field is usable when the page has it enabled. See bench/README.md.",
  "",
  "| launch | median | p95 | ours ÷ floor, median (p95) | target | | not settled | runs |",
  "|---|---|---|---|---|---|---|---|",
  ...lines,
  "",
  ...(timeline.length
    ? [
        "## The page's start-up under WebDriver",
        "",
        "Median milliseconds from launch to each moment of the page, over the WebDriver launches: the document's answer (from the page's navigation timing) and the page's own start-up marks (`startup:*`, in the order they came).",
        "",
        "| moment | median | launches |",
        "|---|---|---|",
        ...timeline.map((entry) => `| ${entry.name} | ${entry.median.toFixed(0)} | ${entry.launches} |`),
        "",
      ]
    : []),
  ...(notes.length ? ["## Phases that ended early", "", ...notes.map((note) => `- ${note}`), ""] : []),
].join("\n");
mkdirSync(RESULTS, { recursive: true });
writeFileSync(join(RESULTS, "launch.md"), markdown);
writeFileSync(join(RESULTS, "launch.json"), `${JSON.stringify({ launches: LAUNCHES, load, rows, timeline, notes, phases }, null, 2)}\n`);
console.log(markdown);
if (notes.length || rows.some((r) => r.met === false)) process.exitCode = 1;
