// The main window's pages built against a stand-in service and served under the application's
// production security policy (the harness's default), for Chromium tests of the real cloud clients.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { serveDirectory } from "./harness.mjs";

const OVERLAY = resolve(fileURLToPath(new URL("../..", import.meta.url)));

// Builds the test variant's pages with `regions` and serves them; `close` removes the build.
export async function serveStandInPages(regions) {
  const workDir = mkdtempSync(join(tmpdir(), "dorvane-standin-pages-"));
  const regionsFile = join(workDir, "regions.json");
  writeFileSync(regionsFile, JSON.stringify(regions));
  const dist = join(workDir, "dist");
  execFileSync(join(OVERLAY, "node_modules/.bin/vite"), ["build", "--logLevel", "error"], {
    cwd: OVERLAY,
    env: { ...process.env, DORVANE_REGIONS_FILE: regionsFile, DORVANE_TEST_VARIANT: "1", DORVANE_DIST_DIR: dist },
    stdio: ["ignore", "ignore", "inherit"],
  });
  const site = await serveDirectory(dist, "index.html");
  return {
    origin: site.origin,
    async close() {
      await site.close();
      rmSync(workDir, { recursive: true, force: true });
    },
  };
}
