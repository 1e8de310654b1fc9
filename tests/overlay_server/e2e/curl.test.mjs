// Exact answers of the overlay server as curl receives them.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { curl, startServer } from "./harness.mjs";

let server;
before(async () => {
  server = await startServer();
});
after(async () => {
  await server?.stop();
});

const plain = (status, reason, body) =>
  `HTTP/1.1 ${status} ${reason}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: ${body.length}\r\n` +
  `Connection: close\r\n\r\n${body}`;

test("refusals and missing files are exact plain-text answers", async () => {
  assert.equal(await curl(`${server.base}/nope`), plain(404, "Not Found", "Not found"));
  assert.equal(await curl("--path-as-is", `${server.base}/assets/../index.html`), plain(403, "Forbidden", "Forbidden"));
  assert.equal(await curl(`${server.base}/assets/`), plain(403, "Forbidden", "Forbidden"));
  assert.equal(await curl("-H", "Origin: http://studio.example", `${server.base}/`), plain(403, "Forbidden", "Forbidden"));
  assert.equal(await curl(`${server.base}/ws?tab=t1`), plain(400, "Bad Request", "Bad request"));
  assert.equal(await curl("-X", "DELETE", "-H", "Connection: Upgrade", "-H", "Upgrade: websocket", `${server.base}/ws`),
    plain(405, "Method Not Allowed", "Method not allowed"));
});

test("embedded files carry their content type", async () => {
  const body = "window.feedScriptLoaded = true;";
  assert.equal(
    await curl(`${server.base}/assets/feed.js`),
    `HTTP/1.1 200 OK\r\nContent-Type: application/javascript\r\nContent-Length: ${body.length}\r\n` +
      `Connection: close\r\n\r\n${body}`,
  );
});

test("setup page lists registered tabs, whatever the method", async () => {
  assert.equal(await server.command('register {"tabId":"tab-a","overlayId":"o1","overlayName":"Lower <third>","language":"en"}'), "ok");
  const answer = await curl("-d", "ignored=body", `${server.base}/`);
  assert.match(answer, /^HTTP\/1\.1 200 OK\r\nContent-Type: text\/html; charset=utf-8\r\nContent-Length: \d+\r\nConnection: close\r\n\r\n<!DOCTYPE html>/);
  assert.ok(answer.includes("<li><strong>Lower &lt;third&gt;</strong> (en)"));
  assert.ok(answer.includes(`<code>ws://127.0.0.1:${server.port}/ws?tab=tab-a&amp;overlay=o1</code>`));
});

test("browser-source routes answer the page or a placeholder", async () => {
  const placeholder = await curl(`${server.base}/tab/unknown?bg=chroma=00ff00`);
  assert.match(placeholder, /^HTTP\/1\.1 200 OK\r\n/);
  assert.ok(placeholder.includes("background:#00ff00;"));
  assert.ok(placeholder.includes(">language not enabled - add it in the app</div>"));
  const page = await curl(`${server.base}/tab/tab-a/overlay/o1`);
  assert.ok(page.endsWith("<body>browser source</body></html>"));
});

test("LAN mode asks for the token on pages and feeds only", async () => {
  const info = await server.lan(true);
  assert.equal(info.bindHost, "0.0.0.0");
  assert.equal(info.lanEnabled, true);
  assert.match(info.lanToken, /^[0-9a-f]{32}$/);
  const base = `http://127.0.0.1:${info.port}`;
  assert.equal(await curl(`${base}/`), plain(403, "Forbidden", "Forbidden"));
  assert.equal(await curl(`${base}/tab/tab-a?t=${info.lanToken.toUpperCase()}`), plain(403, "Forbidden", "Forbidden"));
  assert.equal(await curl("-H", "Host: 127.0.0.1:1", `${base}/?t=${info.lanToken}`), plain(403, "Forbidden", "Forbidden"));
  assert.match(await curl(`${base}/?t=${info.lanToken}`), /^HTTP\/1\.1 200 OK\r\n/);
  assert.match(await curl(`${base}/assets/feed.js`), /^HTTP\/1\.1 200 OK\r\n/);

  const renewed = await server.lan(true);
  assert.notEqual(renewed.lanToken, info.lanToken);
  const renewedBase = `http://127.0.0.1:${renewed.port}`;
  assert.equal(await curl(`${renewedBase}/?t=${info.lanToken}`), plain(403, "Forbidden", "Forbidden"));
  // The server runs on a port the OS picks, so every rebind lands on a new one.
  const back = await server.lan(false);
  assert.deepEqual(Object.keys(back), ["bindHost", "displayHost", "port", "lanEnabled", "lanToken"]);
  assert.deepEqual({ ...back, port: 0 }, {
    bindHost: "127.0.0.1",
    displayHost: "127.0.0.1",
    port: 0,
    lanEnabled: false,
    lanToken: null,
  });
  assert.match(await curl(`http://127.0.0.1:${back.port}/`), /^HTTP\/1\.1 200 OK\r\n/);
});
