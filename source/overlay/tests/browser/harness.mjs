// Serves the built dist/ on 127.0.0.1 under the production security policy and drives Debian's
// Chromium through playwright-core. No browser is ever downloaded.

import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";

import { chromium } from "playwright-core";
import { WebSocketServer } from "ws";

import { productionPolicy } from "../support/securityPolicy.mjs";

export const DIST = resolve(fileURLToPath(new URL("../../dist", import.meta.url)));
const CHROMIUM = process.env.CHROMIUM_BIN ?? "/usr/bin/chromium";

// The application's own policy, as the native configuration defines it.
const POLICY = productionPolicy();
const MIME = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".json": "application/json" };

// Serves `root` on 127.0.0.1 under the production policy, or the given one. A path that names no
// file gets `fallback` (a file inside root), or an empty 204 answer when there is none. `server`
// is the HTTP server, for a caller that serves more on the same origin.
export async function serveDirectory(root, fallback = null, policy = POLICY) {
  const server = createServer((request, response) => {
    let file = resolve(root, `.${normalize(new URL(request.url, "http://x").pathname)}`);
    if (!file.startsWith(root + sep) || !existsSync(file) || !statSync(file).isFile()) {
      if (!fallback) {
        response.writeHead(204).end();
        return;
      }
      file = join(root, fallback);
    }
    response.writeHead(200, {
      "Content-Type": MIME[extname(file)] ?? "application/octet-stream",
      "Content-Security-Policy": policy,
    });
    response.end(readFileSync(file));
  });
  // Feed sockets ("/ws") are accepted and stay silent, as the overlay server's are for a feed
  // nobody publishes to. Other upgrades are refused unless a caller attached its own handler.
  const sockets = new WebSocketServer({ noServer: true });
  server.on("upgrade", (request, socket, head) => {
    if (new URL(request.url, "http://x").pathname !== "/ws") {
      if (server.listenerCount("upgrade") === 1) socket.destroy();
      return;
    }
    sockets.handleUpgrade(request, socket, head, () => {});
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address();
  const close = async () => {
    for (const client of sockets.clients) client.terminate();
    await new Promise((done) => sockets.close(done));
    await new Promise((done) => server.close(done));
  };
  return { origin: `http://127.0.0.1:${port}`, server, close };
}

// Any path that names no file gets the entry page, as the host and the overlay server answer.
export async function serveDist() {
  if (!existsSync(join(DIST, "index.html"))) throw new Error(`${DIST}/index.html is missing: run npm run build first`);
  return serveDirectory(DIST, "index.html");
}

const records = new WeakMap();

// The switches every test browser starts with: Debian's Chromium, headless, nothing fetched.
export const CHROMIUM_SWITCHES = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// `extraArgs` are added to the fixed switches (for example a fake capture device).
export async function launchChromium({ extraArgs = [] } = {}) {
  const profile = mkdtempSync(join(tmpdir(), "dorvane-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      ...CHROMIUM_SWITCHES,
      ...extraArgs,
    ],
  });
  await context.exposeBinding("__reportViolation", ({ page }, text) => records.get(page)?.violations.push(text));
  await context.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (event) => {
      window.__reportViolation(`${event.violatedDirective} ${event.blockedURI}`);
    });
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens `url` in a fresh page and records what a test looks at: script chunks fetched, console
// lines, page errors and security-policy violations.
export async function openPage(context, url, { initScript, initArg } = {}) {
  const page = await context.newPage();
  const record = { chunks: [], console: [], errors: [], violations: [] };
  records.set(page, record);
  page.on("request", (request) => {
    const match = /\/assets\/([^/]+?)-[\w-]{8}\.js$/.exec(new URL(request.url()).pathname);
    if (match) record.chunks.push(match[1]);
  });
  page.on("console", (message) => record.console.push({ type: message.type(), text: message.text() }));
  page.on("pageerror", (error) => record.errors.push(String(error)));
  if (initScript) await page.addInitScript(initScript, initArg);
  await page.goto(url);
  return { page, record };
}

export { until } from "../support/until.mjs";
