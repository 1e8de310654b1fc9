// The main window's pages built against a stand-in service and served under the application's
// production security policy, for Chromium tests of the real cloud clients.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { serveDirectory } from "./harness.mjs";

const OVERLAY = resolve(fileURLToPath(new URL("../..", import.meta.url)));

// production_policy() of src/app_config/context.cpp, as its test pins it.
export const PRODUCTION_POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self'; " +
  "media-src 'self' https://*.amazonaws.com blob:; img-src 'self' data: https://*.amazonaws.com; " +
  "font-src 'self' data:; connect-src 'self' https://*.dorvane.live wss://*.dorvane.live " +
  "https://*.merovia.live wss://*.merovia.live https://*.amazonaws.com ws://localhost:* " +
  "wss://localhost:* http://localhost:* https://localhost:*";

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
  const site = await serveDirectory(dist, "index.html", PRODUCTION_POLICY);
  return {
    origin: site.origin,
    async close() {
      await site.close();
      rmSync(workDir, { recursive: true, force: true });
    },
  };
}
