// Pages built against a stand-in service and served under the application's production security
// policy, for Chromium tests of the real cloud and audio clients.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { build } from "vite";

import { productionPolicy } from "../support/securityPolicy.mjs";
import { serveDirectory } from "./harness.mjs";

const OVERLAY = resolve(fileURLToPath(new URL("../..", import.meta.url)));

// Serves the build `dist` inside `workDir`; `close` removes the build.
async function serveBuild(workDir, dist, policy) {
  const site = await serveDirectory(dist, "index.html", policy);
  return {
    origin: site.origin,
    dir: dist,
    async close() {
      await site.close();
      rmSync(workDir, { recursive: true, force: true });
    },
  };
}

// The main window's pages: the test variant's, built with the stand-in's `regions`.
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
  return serveBuild(workDir, dist);
}

// The audio test page (audio-page/: the application's capture graph, worklet and pipeline, built
// with its settings), allowed by the policy to connect to the stand-in's audio endpoint as well.
export async function serveAudioPage(standIn) {
  const workDir = mkdtempSync(join(tmpdir(), "dorvane-audio-page-"));
  const dist = join(workDir, "dist");
  await build({
    root: join(OVERLAY, "tests/browser/audio-page"),
    configFile: join(OVERLAY, "vite.config.ts"),
    logLevel: "warn",
    build: { outDir: dist, emptyOutDir: true },
  });
  const audioSocket = standIn.urls.audio.replace(/^https:/, "wss:");
  return serveBuild(workDir, dist, productionPolicy().replace("connect-src 'self'", `connect-src 'self' ${audioSocket}`));
}
