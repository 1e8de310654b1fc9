// The overlay window page in Chromium with the fake host bridge: real text measurement,
// segmentation and styles. Screenshots go to SCREENSHOT_DIR when it is set.

import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";

import { installFakeHost } from "./fakeHost.mjs";
import { browserFixture } from "./fixture.mjs";
import { openPage, until } from "./harness.mjs";

const fixture = browserFixture();

const SESSION = "s1";
const OVERLAY = "o1";

function record(extra = {}) {
  return {
    overlayId: OVERLAY,
    sessionId: SESSION,
    type: "translation",
    language: "en",
    appearance: {},
    position: { preset: "bottom-left", x: 80, y: 80, verticalAnchor: "bottom" },
    composition: { languages: ["en"], showCaptions: true },
    rtlLanguages: [],
    locked: true,
    demo: false,
    ...extra,
  };
}

// Opens the overlay window page as the overlays store addresses it, then sends its first
// configuration. The fake host answers the window queries; set_size resizes the page like the
// window manager would.
async function openOverlay(config = record(), { size = { width: 1280, height: 360 } } = {}) {
  const query = new URLSearchParams({
    window: "overlay",
    overlayId: config.overlayId,
    sessionId: config.sessionId,
    language: config.language,
    type: config.type,
  });
  const opened = await openPage(fixture.browser.context, `${fixture.site.origin}/?${query}`, {
    initScript: installFakeHost,
    initArg: {
      label: `ov-${SESSION}-${OVERLAY}`,
      refused: ["log|write"],
      answers: { "window|outer_position": { x: 300, y: 140 }, "window|scale_factor": 2 },
    },
  });
  const { page } = opened;
  await page.setViewportSize(size);
  await until(() => page.evaluate(() => window.__subscriberCount() >= 3), "the page's subscriptions");
  await deliver(page, `overlay-config:${OVERLAY}`, config);
  return opened;
}

const deliver = (page, name, payload) => page.evaluate(([n, p]) => window.__deliver(n, p), [name, payload]);
const hostCalls = (page, cmd) => page.evaluate((c) => window.__hostCalls.filter((call) => call.cmd === c).map((call) => call.args), cmd);
const lineTexts = (page) => page.$$eval(".caption-viewport__line", (lines) => lines.map((line) => line.textContent));

function caption(resultId, translatedText, isPartial = false, targetLanguage = "en") {
  return { sessionId: SESSION, resultId, translatedText, isPartial, targetLanguage, originalText: translatedText };
}

function assertClean(opened) {
  assert.deepEqual(opened.record.errors, [], "page errors");
  assert.deepEqual(opened.record.violations, [], "security-policy violations");
  assert.deepEqual(opened.record.console.filter((line) => line.type === "error"), [], "console errors");
}

async function screenshot(page, name) {
  const dir = process.env.SCREENSHOT_DIR;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, `${name}.png`) });
}

describe("overlay window page", () => {
  it("fits its window to the caption bar and wraps final text by measured width", async () => {
    const opened = await openOverlay();
    const { page } = opened;
    try {
      await until(async () => (await hostCalls(page, "window|set_size")).length > 0, "the auto-resize");
      // A full-width bar is min(1200, 1280 - 48) wide at x 80, hanging 80 px above the bottom.
      assert.deepEqual((await hostCalls(page, "window|set_size"))[0], { width: 1296, height: 233 });
      await page.setViewportSize({ width: 1296, height: 233 });

      const text =
        "Grace and peace to you from God our Father. We read John 3:16 today, and then 1 Corinthians 13:4–7 together.";
      await deliver(page, `overlay-translation:${OVERLAY}`, caption("r1", text));
      await until(async () => (await lineTexts(page)).length === 2, "two lines");
      const fit = await page.evaluate(() => {
        const box = document.querySelector(".caption-viewport");
        const inner = box.clientWidth - 80;
        return [...document.querySelectorAll(".caption-viewport__line")].map((line) => {
          const range = document.createRange();
          range.selectNodeContents(line);
          return { width: range.getBoundingClientRect().width, inner, height: line.getBoundingClientRect().height };
        });
      });
      for (const line of fit) {
        assert.ok(line.width <= line.inner + 0.5, `line ${line.width} px in ${line.inner} px`);
        assert.ok(line.height < 42 * 1.2 + 1, "one visual line per layout line");
      }
      const shown = (await lineTexts(page)).join(" ");
      assert.ok(text.endsWith(shown.slice(-20)), shown);
      const bold = await page.$$eval(".caption-viewport__reference", (runs) => runs.map((run) => run.textContent));
      assert.ok(bold.includes("1 Corinthians 13:4–7"), bold.join("|"));
      assert.equal(await page.$eval(".caption-viewport", (box) => getComputedStyle(box).height), "137px");
      await screenshot(page, "overlay-window-english");
      assertClean(opened);
    } finally {
      await opened.page.close();
    }
  });

  it("types a partial with a caret, breaks an overlong word between graphemes, and shows Arabic right to left", async () => {
    const opened = await openOverlay(
      record({ language: "ar", composition: { languages: ["ar"], showCaptions: true }, appearance: { maxLines: 3 } }),
      { size: { width: 900, height: 300 } },
    );
    const { page } = opened;
    try {
      const arabic = "نرحب بكم جميعا في هذا اللقاء المبارك ونبدأ بقراءة من الكتاب المقدس";
      await deliver(page, `overlay-translation:${OVERLAY}`, caption("r1", arabic, true, "ar-SA"));
      await until(async () => (await page.$(".caption-viewport__caret")) !== null, "the caret");
      await until(async () => (await lineTexts(page)).join("").length >= arabic.length, "the typed text");
      const line = await page.$eval(".caption-viewport__line", (element) => ({
        direction: getComputedStyle(element).direction,
        align: getComputedStyle(element).textAlign,
      }));
      assert.deepEqual(line, { direction: "rtl", align: "right" });
      await deliver(page, `overlay-translation:${OVERLAY}`, caption("r1", arabic, false, "ar-SA"));
      await until(async () => (await page.$(".caption-viewport__caret")) === null, "the final without caret");
      await screenshot(page, "overlay-window-arabic");

      // One word of flags far wider than the box: broken between whole clusters.
      const word = "🇸🇦🇧🇷🇪🇸".repeat(30);
      await deliver(page, `overlay-translation:${OVERLAY}`, caption("r2", word, false, "ar"));
      await until(async () => (await lineTexts(page)).some((text) => text.includes("🇸")), "the long word");
      const pieces = await lineTexts(page);
      assert.ok(pieces.length >= 2, pieces.join("\n"));
      for (const piece of pieces) {
        assert.equal([...piece].length % 2, 0, "every flag kept whole");
        assert.ok(word.includes(piece));
      }
      await screenshot(page, "overlay-window-flags");
      assertClean(opened);
    } finally {
      await opened.page.close();
    }
  });

  it("warns once per result for a language the overlay does not show", async () => {
    const opened = await openOverlay(record({ composition: { languages: ["en", "pt"], showCaptions: true } }));
    const { page } = opened;
    try {
      await deliver(page, `overlay-translation:${OVERLAY}`, caption("r1", "olá a todos", false, "pt-BR"));
      for (const text of ["guten", "guten Morgen"]) await deliver(page, `overlay-translation:${OVERLAY}`, caption("r2", text, false, "de"));
      await until(async () => (await page.$$(".caption-viewport")).length === 2, "two boxes");
      await until(async () => (await lineTexts(page)).includes("guten Morgen"), "the fallback box");
      const boxes = await page.$$eval(".caption-viewport", (all) => all.map((box) => box.textContent));
      assert.deepEqual(boxes, ["guten Morgen", "olá a todos"]);
      const warnings = opened.record.console.filter((line) => line.text.includes("did not match"));
      assert.equal(warnings.length, 1);
      assertClean(opened);
    } finally {
      await opened.page.close();
    }
  });

  it("moves the unlocked window with the mouse and reports where the window manager dropped it", async () => {
    const opened = await openOverlay(record({ locked: false }));
    const { page } = opened;
    try {
      await deliver(page, `overlay-translation:${OVERLAY}`, caption("r1", "drag me"));
      const placement = await page.$(".overlay-window__placement");
      const box = await placement.boundingBox();
      await page.mouse.move(box.x + 20, box.y + 20);
      await page.mouse.down();
      await until(async () => (await hostCalls(page, "window|start_dragging")).length === 1, "the move drag");
      await page.mouse.up();
      // The window manager moves the window after the call has returned.
      for (let step = 0; step < 4; step += 1) {
        await deliver(page, "dorvane://window-moved", { label: `ov-${SESSION}-${OVERLAY}`, x: 100 + step, y: 60 });
        await page.waitForTimeout(100);
      }
      assert.deepEqual(await hostCalls(page, "event|emit_to"), [], "nothing reported while the window still moves");
      await until(async () => (await hostCalls(page, "event|emit_to")).length === 1, "the report");
      // To the main window only: the one event an overlay window may send, with the window's size.
      const size = await page.evaluate(() => ({ width: window.innerWidth, height: window.innerHeight }));
      assert.deepEqual(await hostCalls(page, "event|emit_to"), [
        { target: "control", event: "overlay-moved", payload: { overlayId: OVERLAY, x: 150, y: 70, ...size } },
      ]);
      assert.deepEqual(await hostCalls(page, "event|emit"), []);

      // Hovering 2 s shows the handles; a corner starts a resize drag.
      await page.mouse.move(box.x + 30, box.y + 30);
      await page.waitForSelector(".overlay-window__resize-handle--nw", { timeout: 4000 });
      const corner = await (await page.$(".overlay-window__resize-handle--nw")).boundingBox();
      await page.mouse.move(corner.x + 7, corner.y + 7);
      await page.mouse.down();
      await page.mouse.up();
      await until(async () => (await hostCalls(page, "window|start_resize_dragging")).length === 1, "the resize drag");
      assert.deepEqual(await hostCalls(page, "window|start_resize_dragging"), [{ direction: "NorthWest" }]);
      assert.equal((await hostCalls(page, "window|start_dragging")).length, 1, "the corner's press is not a move");
      await screenshot(page, "overlay-window-handles");
      assertClean(opened);
    } finally {
      await opened.page.close();
    }
  });

  it("loads the QR encoder on first use and shows the join link's code with its caption", async () => {
    const opened = await openOverlay(
      record({ type: "qr", composition: { showQr: true, customText: "Scan to follow along" }, stats: { joinUrl: "https://join.example.invalid/s1" } }),
    );
    const { page } = opened;
    try {
      await page.waitForSelector(".overlay-window__qr img");
      const image = await page.$eval(".overlay-window__qr img", (img) => ({ src: img.src.slice(0, 22), width: img.naturalWidth, alt: img.alt }));
      assert.deepEqual(image, { src: "data:image/png;base64,", width: 256, alt: "Join link" });
      assert.equal(await page.$eval(".overlay-window__qr .overlay-window__custom-text", (p) => p.textContent), "Scan to follow along");
      assert.ok(opened.record.chunks.includes("qrcode"), opened.record.chunks.join(","));
      assertClean(opened);
    } finally {
      await page.close();
    }
  });

  it("does not load the QR encoder for a caption overlay", async () => {
    const opened = await openOverlay();
    try {
      await deliver(opened.page, `overlay-translation:${OVERLAY}`, caption("r1", "hello"));
      await until(async () => (await lineTexts(opened.page)).includes("hello"), "the caption");
      assert.ok(!opened.record.chunks.includes("qrcode"), opened.record.chunks.join(","));
    } finally {
      await opened.page.close();
    }
  });
});
