// Builds the kit's test-only gallery page into a temporary folder and serves it on 127.0.0.1
// under the production security policy. The shipped build never contains the gallery.

import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import react from "@vitejs/plugin-react";
import { build } from "vite";

import { serveDirectory } from "./harness.mjs";

const OVERLAY = resolve(fileURLToPath(new URL("../..", import.meta.url)));
export const GALLERY_PATH = "/src/ui/gallery/gallery.html";

export async function buildGallery() {
  const outDir = mkdtempSync(join(tmpdir(), "dorvane-ui-gallery-"));
  await build({
    root: OVERLAY,
    configFile: false,
    logLevel: "warn",
    plugins: [react()],
    build: {
      outDir,
      emptyOutDir: true,
      assetsInlineLimit: 0,
      modulePreload: { polyfill: false },
      rolldownOptions: { input: join(OVERLAY, GALLERY_PATH) },
    },
  });
  return { dir: outDir, remove: () => rmSync(outDir, { recursive: true, force: true }) };
}

export async function serveGallery(dir) {
  const server = await serveDirectory(dir);
  return { url: `${server.origin}${GALLERY_PATH}`, close: server.close };
}
