// A benchmark page of the front-end's own modules, built with Vite and opened in MiniBrowser
// under WebKitWebDriver (--automation, not headless), and the figures and results around it.

import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const HERE = fileURLToPath(new URL(".", import.meta.url));
const OVERLAY = resolve(HERE, "../../source/overlay");
const RESULTS = process.env.BENCH_RESULTS ?? resolve(HERE, "../results");
const MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const DRIVER = "/usr/bin/WebKitWebDriver";
const require = createRequire(join(OVERLAY, "package.json"));
const { build } = await import(require.resolve("vite"));
const { serveDirectory } = await import(join(OVERLAY, "tests/browser/harness.mjs"));
const { freePort, until, webDriverRequest } = await import(join(OVERLAY, "tests/app/harness.mjs"));

export const percentile = (values, share) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(share * sorted.length) - 1)];
};
export const summary = (values) => ({
  count: values.length,
  p50: percentile(values, 0.5),
  p95: percentile(values, 0.95),
  max: Math.max(...values),
});

// The page's packages come from the front-end, since its sources live beside the front-end's.
export async function reactPlugins() {
  const react = (await import(require.resolve("@vitejs/plugin-react"))).default;
  const packages = ["react", "react-dom", "mobx", "mobx-react-lite", "i18next", "react-i18next"];
  return {
    plugins: [react()],
    resolve: { alias: Object.fromEntries(packages.map((name) => [name, join(OVERLAY, "node_modules", name)])) },
  };
}

// Builds `page` (an HTML file beside this one), opens it, waits for its `window.__bench`, and
// hands `run` the driver's calls: `sync` and `async` run a script in the page, `userAgent` is
// the browser's. Everything started is stopped again, whatever `run` does.
export async function withBenchPage({ page, viteOptions = {}, scriptTimeout }, run) {
  const outDir = mkdtempSync(join(tmpdir(), "dorvane-bench-page-"));
  let server;
  let driver;
  let request;
  let sessionId;
  const execute = (kind) => (script, ...args) => request("POST", `/session/${sessionId}/execute/${kind}`, { script, args });
  const sync = execute("sync");
  try {
    await build({
      root: HERE,
      configFile: false,
      logLevel: "warn",
      ...viteOptions,
      build: { outDir, emptyOutDir: true, modulePreload: { polyfill: false }, rolldownOptions: { input: join(HERE, page) } },
    });
    server = await serveDirectory(outDir);
    const port = await freePort();
    driver = spawn(DRIVER, [`--port=${port}`, "--host=local"], { stdio: ["ignore", "ignore", "inherit"] });
    const base = `http://127.0.0.1:${port}`;
    request = webDriverRequest(base);
    await until(() => fetch(`${base}/status`).then(() => true, () => false), "WebKitWebDriver", 10_000);
    const session = await request("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: MINIBROWSER, args: ["--automation"] } } },
    });
    sessionId = session.sessionId;
    if (scriptTimeout) await request("POST", `/session/${sessionId}/timeouts`, { script: scriptTimeout });
    await request("POST", `/session/${sessionId}/url`, { url: `${server.origin}/${page}` });
    await until(() => sync("return window.__bench !== undefined;").catch(() => false), "the benchmark page", 20_000);
    const userAgent = await sync("return navigator.userAgent;");
    return await run({ sync, async: execute("async"), userAgent });
  } finally {
    if (sessionId) await request("DELETE", `/session/${sessionId}`).catch(() => {});
    driver?.kill();
    await server?.close?.();
    rmSync(outDir, { recursive: true, force: true });
  }
}

// Writes `name`.json and `name`.md into the results folder and prints the table.
export function writeResults(name, results, markdown) {
  mkdirSync(RESULTS, { recursive: true });
  writeFileSync(join(RESULTS, `${name}.json`), `${JSON.stringify(results, null, 2)}\n`);
  writeFileSync(join(RESULTS, `${name}.md`), markdown);
  console.log(markdown);
}
