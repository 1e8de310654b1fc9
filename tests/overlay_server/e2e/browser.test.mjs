// What a real browser sends: the setup page, the browser-source page with its script, and a
// feed opened from a page, checked against the Host and Origin rules of both modes.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { launchChromium, startServer } from "./harness.mjs";

let server;
let browser;
before(async () => {
  server = await startServer();
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

// Opens a feed from the page; resolves with the first message, or "closed <code>" when the
// socket never opened.
function openFeedFromPage(page, url) {
  return page.evaluate(
    (address) =>
      new Promise((resolve) => {
        const socket = new WebSocket(address);
        socket.onmessage = (event) => {
          resolve(String(event.data));
          socket.close();
        };
        socket.onclose = (event) => resolve(`closed ${event.code}`);
      }),
    url,
  );
}

test("setup page renders its cards as text", async () => {
  assert.equal(await server.command('register {"tabId":"b1","venueName":"<img src=x onerror=alert(1)>"}'), "ok");
  const page = await browser.context.newPage();
  const response = await page.goto(`${server.base}/`);
  assert.equal(response.status(), 200);
  assert.equal(response.headers()["content-type"], "text/html; charset=utf-8");
  assert.equal(await page.title(), "OBS/vMix overlay");
  assert.equal(await page.locator(".card strong").first().textContent(), "<img src=x onerror=alert(1)>");
  assert.equal(await page.locator("img").count(), 0);
  await page.close();
});

test("browser-source page loads its script from /assets", async () => {
  const page = await browser.context.newPage();
  await page.goto(`${server.base}/tab/b1`);
  assert.equal(await page.evaluate(() => window.feedScriptLoaded), true);
  await page.goto(`${server.base}/tab/nobody?bg=solid=123456`);
  assert.equal(await page.locator("div").textContent(), "language not enabled - add it in the app");
  await page.close();
});

test("a page of this machine may open the feed in loopback mode, a foreign origin may not", async () => {
  await server.publish({ tabId: "b1", type: "clear" });
  const page = await browser.context.newPage();
  await page.goto(`${server.base}/`);
  assert.equal(await openFeedFromPage(page, `ws://127.0.0.1:${server.port}/ws?tab=b1`), '{"tabId":"b1","type":"clear"}');
  await page.goto(`http://localhost:${server.port}/`);
  assert.equal(await openFeedFromPage(page, `ws://127.0.0.1:${server.port}/ws?tab=b1`), '{"tabId":"b1","type":"clear"}');
  await page.goto("data:text/html,<p>elsewhere</p>");
  assert.equal(await openFeedFromPage(page, `ws://127.0.0.1:${server.port}/ws?tab=b1`), "closed 1006");
  await page.close();
});

test("in LAN mode the page and the feed need the token", async () => {
  const info = await server.lan(true);
  const base = `http://127.0.0.1:${info.port}`;
  const page = await browser.context.newPage();
  assert.equal((await page.goto(`${base}/`)).status(), 403);
  assert.equal((await page.goto(`${base}/?t=${info.lanToken}`)).status(), 200);
  const feed = `ws://127.0.0.1:${info.port}/ws?tab=b1`;
  assert.equal(await openFeedFromPage(page, `${feed}&t=${info.lanToken}`), '{"tabId":"b1","type":"clear"}');
  assert.equal(await openFeedFromPage(page, feed), "closed 1006");
  await page.close();
  await server.lan(false);
});
