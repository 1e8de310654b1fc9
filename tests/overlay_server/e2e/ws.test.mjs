// The caption feed as the npm ws client sees it.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { connectFeed, startServer } from "./harness.mjs";

let server;
before(async () => {
  server = await startServer();
});
after(async () => {
  await server?.stop();
});

// A feed is open at the client before the server has joined it to its topic.
async function waitForClients(topic, count) {
  for (let attempt = 0; attempt < 200; attempt++) {
    if (Number(await server.command(`clients ${topic}`)) === count) return;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  throw new Error(`${topic} never had ${count} clients`);
}

test("a new client gets the replay, then live frames in order, as text", async () => {
  await server.publish({ tabId: "t1", type: "background", background: "#112233" });
  await server.publish({ tabId: "t1", overlayId: "o1", type: "config", locked: false, demo: true });
  await server.publish({ tabId: "t1", overlayId: "o1", type: "translation", resultId: "r1", translatedText: "Hallo" });
  const feed = connectFeed(`ws://127.0.0.1:${server.port}/ws?tab=t1`);
  await feed.opened;
  assert.deepEqual(await feed.waitForMessages(3), [
    '{"tabId":"t1","type":"background","background":"#112233"}',
    '{"tabId":"t1","overlayId":"o1","type":"config","demo":true,"locked":false}',
    '{"tabId":"t1","overlayId":"o1","type":"translation","resultId":"r1","translatedText":"Hallo"}',
  ]);
  await waitForClients("t1", 1);
  for (let n = 0; n < 10; n++) await server.publish({ tabId: "t1", type: "translation", n });
  const texts = await feed.waitForMessages(13);
  assert.deepEqual(texts.slice(3).map((text) => JSON.parse(text).n), [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
  assert.ok(feed.messages.every((message) => !message.isBinary));
  feed.socket.close(1000);
  assert.equal(await feed.waitForClose(), 1000);
  await waitForClients("t1", 0);
});

test("unregistering an overlay ends its feed with 1001 after a clear to the tab", async () => {
  const overlay = connectFeed(`ws://127.0.0.1:${server.port}/ws?tab=t2&overlay=o7`);
  const tab = connectFeed(`ws://127.0.0.1:${server.port}/ws?tab=t2`);
  await Promise.all([overlay.opened, tab.opened]);
  await waitForClients("t2", 1);
  await waitForClients("t2 o7", 1);
  assert.equal(await server.command("unregister t2 o7"), "ok");
  assert.equal(await overlay.waitForClose(), 1001);
  assert.deepEqual(await tab.waitForMessages(1), ['{"tabId":"t2","overlayId":"o7","type":"clear"}']);
  tab.socket.close();
  await tab.waitForClose();
});

test("Origin and Host follow the mode; a LAN switch closes feeds with 1001", async () => {
  const url = `ws://127.0.0.1:${server.port}/ws?tab=t3`;
  await assert.rejects(connectFeed(url, { origin: "http://studio.example" }).opened, /status 403/);
  const local = connectFeed(url, { origin: `http://localhost:${server.port}` });
  await local.opened;

  const info = await server.lan(true);
  assert.equal(await local.waitForClose(), 1001);
  const lanUrl = `ws://127.0.0.1:${info.port}/ws?tab=t3`;
  await assert.rejects(connectFeed(lanUrl).opened, /status 403/);
  await assert.rejects(connectFeed(`${lanUrl}&t=${info.lanToken}`, { origin: "http://studio.example" }).opened, /status 403/);
  const lan = connectFeed(`${lanUrl}&t=${info.lanToken}`, { origin: `http://127.0.0.1:3000` });
  await lan.opened;

  const back = await server.lan(false);
  assert.equal(await lan.waitForClose(), 1001);
  assert.equal(back.lanToken, null);
});
