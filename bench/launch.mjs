// Launch times of the test variant against the stand-in, through WebKitWebDriver: to a usable
// e-mail field with nothing stored, and to the frame with a session stored in the keyring.
// Median of five launches each. Run under Xvfb, a session bus and the machine-wide lock:
//   flock /tmp/dorvane-fixed-ports.lock xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node bench/launch.mjs
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { startApp, until } from "../source/overlay/tests/app/harness.mjs";
import { evaluate, requireVariant, startSecretService, startVariantStandIn, stores, VARIANT_BINARY } from "../source/overlay/tests/app/variant.mjs";

const LAUNCHES = 5;
const TARGETS = { emailField: 1000, frame: 1500 };
const EMAIL_READY = `const field = document.querySelector("input[type=email]"); return field !== null && !field.disabled;`;
const FRAME_READY = `return document.querySelector("[data-testid=app-shell]") !== null;`;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Milliseconds from asking for the session (which starts the application) to `ready` in the page.
async function timeLaunch(options, ready) {
  const app = await startApp({ binary: VARIANT_BINARY, ...options });
  try {
    await until(() => evaluate(app, ready).catch(() => false), "the launch", 30_000);
    return performance.now() - app.launchedAt;
  } finally {
    await app.stop();
  }
}

// Prints the median of `values` against `target`; answers whether the target is met.
function report(what, values, target) {
  const value = median(values);
  const met = value <= target;
  console.log(`${what}: median ${value.toFixed(0)} ms (runs ${values.map((v) => v.toFixed(0)).join(", ")}), target ${target} ms: ${met ? "met" : "NOT met"}`);
  return met;
}

requireVariant();
const standIn = await startVariantStandIn();
const home = mkdtempSync(join(tmpdir(), "dorvane-bench-launch-"));
let secrets;
try {
  const email = [];
  for (let i = 0; i < LAUNCHES; i++) email.push(await timeLaunch({}, EMAIL_READY));
  if (!report("launch to a usable e-mail field", email, TARGETS.emailField)) process.exitCode = 1;

  for (const dir of ["data", "run", "config", "state", "cache"]) mkdirSync(join(home, dir), { recursive: true, mode: 0o700 });
  secrets = await startSecretService(home);
  const stored = { home, env: secrets.env, keychainMemory: false };
  const first = await startApp({ binary: VARIANT_BINARY, ...stored });
  try {
    await stores(first);
    await evaluate(first, `const s = window.__dorvaneStores; await s.authStore.initiateAuth("host@demo.test"); await s.authStore.signInWithPassword("host@demo.test", "demo-pass-1"); return true;`);
    await until(() => evaluate(first, FRAME_READY), "the frame after signing in", 30_000);
  } finally {
    await first.stop();
  }
  const frame = [];
  for (let i = 0; i < LAUNCHES; i++) frame.push(await timeLaunch(stored, FRAME_READY));

  process.exitCode = report("launch to the frame, session stored", frame, TARGETS.frame) ? process.exitCode : 1;
} finally {
  await secrets?.stop();
  await standIn.close();
  rmSync(home, { recursive: true, force: true, maxRetries: 5 });
}
