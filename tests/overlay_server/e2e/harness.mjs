// Runs the test-only feed server (FEED_SERVER names its executable) on 127.0.0.1 and talks to it
// one command line at a time. The npm clients come from the front-end's node_modules.

import { execFile, spawn } from "node:child_process";
import { createRequire } from "node:module";
import { join } from "node:path";
import { createServer } from "node:net";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const MODULES =
  process.env.OVERLAY_NODE_MODULES ?? fileURLToPath(new URL("../../../source/overlay/node_modules/", import.meta.url));
const require = createRequire(join(MODULES, "noop.js"));
export const WebSocket = require("ws");

const LINE_TIMEOUT_MS = 5000;

// With `directory`, the server serves the files under it instead of its fixed ones; with `port`
// it listens there (and stays there across LAN rebinds) instead of on a free port.
export async function startServer({ directory, port: wantedPort } = {}) {
  const executable = process.env.FEED_SERVER;
  if (!executable) throw new Error("FEED_SERVER is not set");
  const args = [...(wantedPort ? ["--port", String(wantedPort)] : []), ...(directory ? [directory] : [])];
  const child = spawn(executable, args, { stdio: ["pipe", "pipe", "inherit"] });
  const queued = [];
  const waiting = [];
  createInterface({ input: child.stdout }).on("line", (line) => {
    const waiter = waiting.shift();
    if (waiter) waiter(line);
    else queued.push(line);
  });
  const nextLine = () =>
    new Promise((resolve, reject) => {
      if (queued.length > 0) return resolve(queued.shift());
      const timer = setTimeout(() => reject(new Error("feed server did not answer")), LINE_TIMEOUT_MS);
      waiting.push((line) => {
        clearTimeout(timer);
        resolve(line);
      });
    });
  const ready = await nextLine();
  const match = /^ready (\d+)$/.exec(ready);
  if (!match) throw new Error(`feed server failed: ${ready}`);
  const port = Number(match[1]);
  const exited = new Promise((resolve) => child.on("exit", resolve));
  return {
    port,
    base: `http://127.0.0.1:${port}`,
    async command(line) {
      child.stdin.write(`${line}\n`);
      return nextLine();
    },
    async publish(frame) {
      const answer = await this.command(`publish ${JSON.stringify(frame)}`);
      if (answer !== "ok") throw new Error(answer);
    },
    async lan(on) {
      return JSON.parse(await this.command(`lan ${on ? "on" : "off"}`));
    },
    async stop() {
      child.stdin.end();
      const timer = setTimeout(() => child.kill("SIGKILL"), LINE_TIMEOUT_MS);
      await exited;
      clearTimeout(timer);
    },
  };
}

// A port that was free a moment ago, for a server that must keep its port.
export async function freePort() {
  const probe = createServer();
  await new Promise((resolve) => probe.listen(0, "127.0.0.1", resolve));
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

// curl's view of one exchange: the answer exactly as received, head and body.
export function curl(...args) {
  return new Promise((resolve, reject) => {
    execFile("curl", ["-s", "-i", "--max-time", "5", ...args], { encoding: "latin1" }, (error, stdout) => {
      if (error && error.code !== 0 && !stdout) reject(error);
      else resolve(stdout);
    });
  });
}

// A feed client; `messages` collects text messages, `closed` resolves with the close code.
export function connectFeed(url, options = {}) {
  const socket = new WebSocket(url, options);
  const messages = [];
  const waiters = [];
  socket.on("message", (data, isBinary) => {
    messages.push({ text: data.toString("utf8"), isBinary });
    for (const waiter of waiters.splice(0)) waiter();
  });
  const opened = new Promise((resolve, reject) => {
    socket.once("open", resolve);
    socket.once("unexpected-response", (request, response) => reject(new Error(`status ${response.statusCode}`)));
    socket.once("error", reject);
  });
  const closed = new Promise((resolve) => socket.once("close", (code) => resolve(code)));
  return {
    socket,
    opened,
    closed,
    messages,
    // The close code, or a failure naming the wait when the server never closes the feed.
    waitForClose(timeoutMs = LINE_TIMEOUT_MS) {
      let timer;
      const late = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`the feed did not close within ${timeoutMs} ms`)), timeoutMs);
      });
      return Promise.race([closed, late]).finally(() => clearTimeout(timer));
    },
    async waitForMessages(count, timeoutMs = LINE_TIMEOUT_MS) {
      const deadline = Date.now() + timeoutMs;
      while (messages.length < count) {
        if (Date.now() > deadline) throw new Error(`only ${messages.length} of ${count} messages arrived`);
        await new Promise((resolve) => {
          waiters.push(resolve);
          setTimeout(resolve, 50);
        });
      }
      return messages.slice(0, count).map((message) => message.text);
    },
  };
}

// Debian's Chromium with the flags every browser test of the project uses.
export { launchChromium } from "../../../source/overlay/tests/browser/harness.mjs";
