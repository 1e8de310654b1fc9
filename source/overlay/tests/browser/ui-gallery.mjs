// Builds the kit's test-only gallery page into a temporary folder and serves it on 127.0.0.1
// under the production security policy. The shipped build never contains the gallery.

import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";

import react from "@vitejs/plugin-react";
import { build } from "vite";

const OVERLAY = resolve(fileURLToPath(new URL("../..", import.meta.url)));
export const GALLERY_PATH = "/src/ui/gallery/gallery.html";

const POLICY = "default-src 'self'; script-src 'self'; style-src 'self'";
const MIME = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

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
  const server = createServer((request, response) => {
    const file = resolve(dir, `.${normalize(new URL(request.url, "http://x").pathname)}`);
    // Nothing else is served; the browser's own favicon request gets an empty answer.
    if (!file.startsWith(dir + sep) || !existsSync(file) || !statSync(file).isFile()) {
      response.writeHead(204).end();
      return;
    }
    response.writeHead(200, {
      "Content-Type": MIME[extname(file)] ?? "application/octet-stream",
      "Content-Security-Policy": POLICY,
    });
    response.end(readFileSync(file));
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}${GALLERY_PATH}`, close: () => new Promise((done) => server.close(done)) };
}
