// Launch times of the test variant against the stand-in, through WebKitWebDriver, under a window
// manager: with nothing stored, to the first frame on screen that is not all black, to the first
// frame that shows the settled sign-in screen (the X server's pixels, bench/screen_probe.py) and
// to a usable e-mail field in the page; with a session stored in the keyring, to the frame.
// Median and p95 of LAUNCHES launches each; writes bench/results/launch.md and .json. Run under
// Xvfb, a session bus and the machine-wide lock:
//   flock /tmp/dorvane-fixed-ports.lock xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node bench/launch.mjs
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

import { ensureWindowManager } from "../source/overlay/tests/app/desktop.mjs";
import { startApp, until } from "../source/overlay/tests/app/harness.mjs";
import { evaluate, requireVariant, startSecretService, startVariantStandIn, stores, VARIANT_BINARY } from "../source/overlay/tests/app/variant.mjs";

const HERE = dirname(fileURLToPath(import.meta.url));
const RESULTS = process.env.BENCH_RESULTS ?? join(HERE, "results");
const LAUNCHES = Number(process.env.LAUNCHES ?? 12);
// Time the sign-in screen is left to settle before its reference frame is taken.
const SETTLE_MS = 1500;
const TARGETS = { firstPainted: 1000, signInPainted: 1000, emailField: 1000, frame: 1500 };
const EMAIL_READY = `const field = document.querySelector("input[type=email]"); return field !== null && !field.disabled;`;
const FRAME_READY = `return document.querySelector("[data-testid=app-shell]") !== null;`;

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
};
const wallClock = (performanceTime) => performance.timeOrigin + performanceTime;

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

// One launch with nothing stored: milliseconds from asking for the session (which starts the
// application) to each of the three moments.
async function timeSignIn(probe) {
  await probe.send("start");
  const app = await startApp({ binary: VARIANT_BINARY, acceptInsecureCerts: true });
  try {
    await until(() => evaluate(app, EMAIL_READY).catch(() => false), "the e-mail field", 30_000);
    const emailField = performance.now() - app.launchedAt;
    await new Promise((done) => setTimeout(done, SETTLE_MS));
    const { firstPainted, firstComplete, frames } = await probe.send("finish");
    if (firstPainted === null || firstComplete === null) throw new Error(`no painted sign-in frame among ${frames} frames`);
    const launchedAt = wallClock(app.launchedAt);
    return { firstPainted: firstPainted - launchedAt, signInPainted: firstComplete - launchedAt, emailField };
  } finally {
    await app.stop();
  }
}

async function timeFrame(stored) {
  const app = await startApp({ binary: VARIANT_BINARY, acceptInsecureCerts: true, ...stored });
  try {
    await until(() => evaluate(app, FRAME_READY).catch(() => false), "the frame", 30_000);
    return performance.now() - app.launchedAt;
  } finally {
    await app.stop();
  }
}

function summary(what, values, target) {
  const median = quantile(values, 0.5);
  const p95 = quantile(values, 0.95);
  return { what, median, p95, target, met: median <= target, runs: values.map((v) => Math.round(v)) };
}

requireVariant();
const stopWindowManager = await ensureWindowManager();
const standIn = await startVariantStandIn();
const probe = await startProbe();
const home = mkdtempSync(join(tmpdir(), "dorvane-bench-launch-"));
let secrets;
const rows = [];
try {
  const signIn = [];
  for (let i = 0; i < LAUNCHES; i++) signIn.push(await timeSignIn(probe));
  rows.push(summary("to the first frame that is not all black", signIn.map((r) => r.firstPainted), TARGETS.firstPainted));
  rows.push(summary("to the first frame of the settled sign-in screen", signIn.map((r) => r.signInPainted), TARGETS.signInPainted));
  rows.push(summary("to a usable e-mail field (page)", signIn.map((r) => r.emailField), TARGETS.emailField));

  for (const dir of ["data", "run", "config", "state", "cache"]) mkdirSync(join(home, dir), { recursive: true, mode: 0o700 });
  secrets = await startSecretService(home);
  const stored = { home, env: secrets.env, keychainMemory: false };
  const first = await startApp({ binary: VARIANT_BINARY, acceptInsecureCerts: true, ...stored });
  try {
    await stores(first);
    await evaluate(first, `const s = window.__dorvaneStores; await s.authStore.initiateAuth("host@demo.test"); await s.authStore.signInWithPassword("host@demo.test", "demo-pass-1"); return true;`);
    await until(() => evaluate(first, FRAME_READY), "the frame after signing in", 30_000);
  } finally {
    await first.stop();
  }
  const frame = [];
  for (let i = 0; i < LAUNCHES; i++) frame.push(await timeFrame(stored));
  rows.push(summary("to the frame, session stored (page)", frame, TARGETS.frame));
} finally {
  await secrets?.stop();
  await probe.stop();
  await standIn.close();
  await stopWindowManager();
  rmSync(home, { recursive: true, force: true, maxRetries: 5 });
}

const lines = rows.map((r) => `| ${r.what} | ${r.median.toFixed(0)} | ${r.p95.toFixed(0)} | ${r.target} | ${r.met ? "met" : "NOT met"} | ${r.runs.join(", ")} |`);
const markdown = [
  "# Launch times",
  "",
  `Test variant, ${LAUNCHES} launches each, Xvfb 1920×1080 without a GPU, openbox; milliseconds from asking WebKitWebDriver for the session (which starts the application).`,
  "",
  "| launch | median | p95 | target (median) | | runs |",
  "|---|---|---|---|---|---|",
  ...lines,
  "",
].join("\n");
mkdirSync(RESULTS, { recursive: true });
writeFileSync(join(RESULTS, "launch.md"), markdown);
writeFileSync(join(RESULTS, "launch.json"), `${JSON.stringify({ launches: LAUNCHES, rows }, null, 2)}\n`);
console.log(markdown);
if (rows.some((r) => !r.met)) process.exitCode = 1;
