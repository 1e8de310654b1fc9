// The in-app runner against other runs on the same machine: runs wait for each other on the
// fixed-ports lock, and a fixed port held by another program fails a run before any test. These
// runs take a lock file of their own, since the run around this file holds the machine's.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, it } from "node:test";
import { fileURLToPath } from "node:url";

import { requireVariant } from "./variant.mjs";

const RUNNER = fileURLToPath(new URL("./run.mjs", import.meta.url));
const SHORT_RUN = fileURLToPath(new URL("./fixtures/variantRun.mjs", import.meta.url));
const WAITING = "waiting for the fixed ports";

const scratch = mkdtempSync(join(tmpdir(), "dorvane-lock-test-"));
after(() => rmSync(scratch, { recursive: true, force: true }));
const lock = join(scratch, "fixed-ports.lock");

// One in-app run of the short suite: its status and what it printed.
function inAppRun() {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [RUNNER, SHORT_RUN], {
      env: { ...process.env, DORVANE_FIXED_PORTS_LOCK: lock },
      stdio: ["ignore", "pipe", "pipe"],
    });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (chunk) => (stdout += chunk));
    child.stderr.on("data", (chunk) => (stderr += chunk));
    child.once("error", reject);
    child.once("close", (status) => resolve({ status, stdout, stderr }));
  });
}

const count = (text, part) => text.split(part).length - 1;

it("of two runs started together the second waits, says so once, and then passes", async () => {
  requireVariant();
  const runs = await Promise.all([inAppRun(), inAppRun()]);
  for (const run of runs) assert.equal(run.status, 0, `${run.stdout}\n${run.stderr}`);
  const waits = runs.map((run) => count(run.stderr, WAITING));
  assert.deepEqual(waits.toSorted(), [0, 1], runs.map((run) => run.stderr).join("\n---\n"));
  assert.match(runs[waits.indexOf(1)].stderr, new RegExp(`${WAITING}: another run holds ${lock}`));
});

it("a fixed port held by another program fails the run before any test, naming the port", async () => {
  const squatter = createServer();
  await new Promise((resolve, reject) => {
    squatter.once("error", reject);
    squatter.listen(47311, "127.0.0.1", resolve);
  });
  try {
    const run = await inAppRun();
    assert.equal(run.status, 1);
    assert.match(run.stderr, /fixed port 47311 \(the stand-in's ap-southeast-2 service\) is held by another program/);
    assert.doesNotMatch(run.stdout, /the variant starts/);
  } finally {
    await new Promise((resolve) => squatter.close(resolve));
  }
});
