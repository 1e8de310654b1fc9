// The front-end's browser-source page (the built dist/, OVERLAY_DIST) in Chromium against the
// real overlay server: it follows its feed's frames and survives reconnections. Screenshots go to
// SCREENSHOT_DIR when it is set.

import assert from "node:assert/strict";
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";

import { until } from "../../../source/overlay/tests/support/until.mjs";
import { freePort, launchChromium, startServer } from "./harness.mjs";

const DIST = process.env.OVERLAY_DIST ?? fileURLToPath(new URL("../../../source/overlay/dist", import.meta.url));

let server;
let browser;
before(async () => {
  if (!existsSync(join(DIST, "index.html"))) throw new Error(`${DIST}/index.html is missing: build source/overlay first`);
  // A fixed port, so the page finds the server again after a LAN rebind.
  server = await startServer({ directory: DIST, port: await freePort() });
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

function config(tabId, overlayId, extra = {}) {
  return {
    tabId,
    overlayId,
    type: "config",
    sessionId: "s1",
    overlayType: "translation",
    language: "en",
    appearance: { maxLines: 2 },
    position: { preset: "bottom-left", x: 80, y: 80, verticalAnchor: "bottom" },
    composition: { languages: ["en"], showCaptions: true },
    rtlLanguages: [],
    locked: true,
    demo: false,
    ...extra,
  };
}

const caption = (tabId, overlayId, resultId, translatedText, extra = {}) => ({
  tabId,
  overlayId,
  type: "translation",
  sessionId: "s1",
  resultId,
  translatedText,
  isPartial: false,
  targetLanguage: "en",
  ...extra,
});

async function openPage(path) {
  const page = await browser.context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(String(error)));
  const response = await page.goto(`${server.base}${path}`);
  assert.equal(response.status(), 200);
  return { page, problems };
}

// Each layer's caption lines, joined by "|".
const layers = (page) =>
  page.$$eval(".obs-browser-source-root__layer", (all) =>
    all.map((layer) => [...layer.querySelectorAll(".caption-viewport__line")].map((line) => line.textContent).join("|")),
  );
const clients = async (tab, overlay = "") => Number(await server.command(`clients ${tab} ${overlay}`.trim()));

async function screenshot(page, name) {
  const dir = process.env.SCREENSHOT_DIR;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, `${name}.png`) });
}

test("a single-overlay page shows only its overlay, starts with its bg colour and follows background frames", async () => {
  assert.equal(await server.command('register {"tabId":"t1","overlayId":"o1"}'), "ok");
  assert.equal(await server.command('register {"tabId":"t1","overlayId":"o2"}'), "ok");
  await server.publish(config("t1", "o1"));
  await server.publish(config("t1", "o2"));
  await server.publish(caption("t1", "o1", "r1", "Welcome, everyone, to this evening's service."));
  await server.publish(caption("t1", "o2", "r1", "the other overlay"));
  const { page, problems } = await openPage("/tab/t1/overlay/o1?bg=solid=00FF00");
  try {
    const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    await until(async () => (await background()) === "rgb(0, 255, 0)", "the address background");
    await until(async () => (await layers(page)).join("").includes("Welcome"), "the replayed caption");
    assert.deepEqual(await layers(page), ["Welcome, everyone, to this evening's service."]);
    assert.equal(await page.$$eval(".obs-browser-source-root__layer", (all) => all.length), 1);
    await screenshot(page, "browser-source-english");
    await server.publish({ tabId: "t1", type: "background", background: "#112233" });
    await until(async () => (await page.evaluate(() => getComputedStyle(document.body).backgroundColor)) === "rgb(17, 34, 51)", "the background frame");
    // Not one of the background forms: ignored.
    await server.publish({ tabId: "t1", type: "background", background: "url(x)" });
    await server.publish(caption("t1", "o1", "r2", "Next."));
    await until(async () => (await layers(page)).join("").includes("Next."), "the live caption");
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), "rgb(17, 34, 51)");
    assert.deepEqual(problems, []);
  } finally {
    await page.close();
  }
});

test("the composite page shows Arabic right to left, and a cleared overlay goes and comes back without old captions", async () => {
  assert.equal(await server.command('register {"tabId":"t2","overlayId":"en"}'), "ok");
  assert.equal(await server.command('register {"tabId":"t2","overlayId":"ar"}'), "ok");
  await server.publish(config("t2", "en", { appearance: { fullWidthBackground: false } }));
  await server.publish(
    config("t2", "ar", {
      language: "ar",
      composition: { languages: ["ar"], showCaptions: true },
      position: { preset: "top-right", x: 80, y: 80, verticalAnchor: "top" },
      rtlLanguages: ["ar"],
    }),
  );
  const { page, problems } = await openPage("/tab/t2");
  try {
    await server.publish(caption("t2", "en", "r1", "Peace be with you."));
    await server.publish(caption("t2", "ar", "r1", "السلام عليكم ورحمة الله", { targetLanguage: "ar" }));
    // Discovered in the replay's order: overlay ids ascending.
    await until(async () => (await layers(page)).join("#") === "السلام عليكم ورحمة الله#Peace be with you.", "both layers");
    const direction = await page.$eval(".obs-browser-source-root__layer:nth-child(1) .caption-viewport__line", (line) => getComputedStyle(line).direction);
    assert.equal(direction, "rtl");
    // A card hugs its short text.
    const card = await page.$eval(".obs-browser-source-root__layer:nth-child(2) .caption-viewport", (box) => box.getBoundingClientRect().width);
    assert.ok(card < 600, `card ${card} px`);
    await screenshot(page, "browser-source-arabic");

    await server.publish({ tabId: "t2", overlayId: "en", type: "clear" });
    await until(async () => (await layers(page)).length === 1, "the cleared layer gone");
    await server.publish(config("t2", "en"));
    await until(async () => (await layers(page)).length === 2, "the layer back");
    assert.equal((await layers(page))[1], "");
    assert.deepEqual(problems, []);
  } finally {
    await page.close();
  }
});

test("after a LAN switch drops every feed the page reconnects without duplicating captions", async () => {
  assert.equal(await server.command('register {"tabId":"t3","overlayId":"o1"}'), "ok");
  await server.publish(config("t3", "o1", { appearance: { maxLines: 5 } }));
  await server.publish(caption("t3", "o1", "r1", "one"));
  await server.publish(caption("t3", "o1", "r2", "two"));
  const { page, problems } = await openPage("/tab/t3");
  try {
    await until(async () => (await layers(page)).join("") === "one|two", "the first captions");
    await until(async () => (await clients("t3")) === 1, "the feed client");
    // Each switch rebinds and drops every feed.
    await server.lan(true);
    await server.lan(false);
    await until(async () => (await clients("t3")) === 0, "the dropped feed");
    await until(async () => (await clients("t3")) === 1, "the reconnection", 5000);
    await server.publish(caption("t3", "o1", "r3", "three"));
    await until(async () => (await layers(page)).join("") === "one|two|three", "the live caption after the reconnection");
    assert.deepEqual(problems, []);
  } finally {
    await page.close();
  }
});

test("an overlay removed while its single-overlay page was away is cleared after the reconnection", async () => {
  assert.equal(await server.command('register {"tabId":"t4","overlayId":"o1"}'), "ok");
  await server.publish(config("t4", "o1"));
  await server.publish(caption("t4", "o1", "r1", "still here?"));
  const { page, problems } = await openPage("/tab/t4/overlay/o1");
  try {
    await until(async () => (await layers(page)).join("") === "still here?", "the caption");
    await until(async () => (await clients("t4", "o1")) === 1, "the feed client");
    assert.equal(await server.command("unregister t4 o1"), "ok");
    await until(async () => (await layers(page)).length === 0, "the layer gone", 5000);
    assert.deepEqual(problems, []);
  } finally {
    await page.close();
  }
});

test("a path that is no feed draws nothing and opens no socket", async () => {
  const page = await browser.context.newPage();
  const sockets = [];
  page.on("websocket", (socket) => sockets.push(socket.url()));
  await page.goto(`${server.base}/tab/t1/extra`);
  await page.waitForTimeout(500);
  assert.deepEqual(sockets, []);
  assert.equal(await page.$$eval(".obs-browser-source-root", (all) => all.length), 0);
  await page.close();
});
