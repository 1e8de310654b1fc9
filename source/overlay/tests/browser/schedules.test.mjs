// The schedules view in Chromium against the stand-in: a schedule saved through the editor, run by
// hand, creates its session at the stand-in, opens it, and its history shows the run.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, it } from "node:test";

import { browserFixture, signInThroughStores } from "./fixture.mjs";

const HOST = { email: "host@demo.test", password: "demo-pass-1" };

const fixture = browserFixture({
  standIn: true,
  permissions: ["microphone"],
  extraArgs: ["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream"],
});

describe("schedules view", () => {
  it("saves a schedule, creates its session by hand and records the run", async () => {
    const { page, record } = await fixture.openMainWindow("en");
    await page.setViewportSize({ width: 1440, height: 900 });
    await signInThroughStores(page, HOST);

    await page.getByRole("button", { name: "Schedules", exact: true }).click();
    await page.getByTestId("schedules-view").waitFor();
    await page.getByLabel("Session name template").fill("Harbour service");
    await page.getByLabel("Time", { exact: true }).fill("09:30");
    await page.getByLabel("Venue").selectOption({ label: "Demo Chapel" });
    await page.getByLabel("Source language").selectOption("en");
    await page.getByRole("textbox", { name: "Stats email" }).fill("stats@demo.test");
    await page.getByRole("button", { name: "Save schedule" }).click();

    const row = page.locator(".schedules-view-row", { hasText: "Harbour service" });
    await row.waitFor();
    await row.getByRole("button", { name: "Create session now" }).click();

    // Auto start is on: the session opens in the sessions view.
    await page.waitForFunction(() => window.__dorvaneStores.sessionSelectionStore.selectedSession !== null, null, { timeout: 20_000 });
    const created = fixture.standIn.control.sessions().filter((session) => session.sessionName === "Harbour service");
    assert.equal(created.length, 1);
    assert.equal(created[0].createInput.statsEmail, "stats@demo.test");
    assert.equal(await page.evaluate(() => window.__dorvaneStores.sessionSelectionStore.selectedSession.sessionId), created[0].sessionId);

    await page.getByRole("button", { name: "Schedules", exact: true }).click();
    await row.getByRole("button", { name: "Harbour service" }).click();
    const history = page.locator(".schedules-view-history li");
    await history.first().waitFor();
    assert.equal(await history.count(), 1);
    assert.match(await history.first().textContent(), new RegExp(`^Created.*${created[0].sessionId}$`));
    assert.deepEqual(record.errors, [], "page errors");
    assert.deepEqual(record.violations, [], "security-policy violations");
  });

  it("draws the name template's highlights exactly over the typed text", async () => {
    const shots = join(tmpdir(), "dorvane-schedules-shots");
    mkdirSync(shots, { recursive: true });
    for (const language of ["en", "ar"]) {
      const { page } = await fixture.openMainWindow(language);
      await page.setViewportSize({ width: 1280, height: 800 });
      await signInThroughStores(page, HOST);
      await page.locator(".app-shell-rail-button").nth(1).click();
      const field = page.locator(".template-text-input-field");
      await field.waitFor();
      await field.fill("{day} Harbour $date");
      const geometry = await page.evaluate(() => {
        const input = document.querySelector(".template-text-input-field");
        const layer = document.querySelector(".template-text-input-overlay");
        const style = getComputedStyle(input);
        const canvas = document.createElement("canvas").getContext("2d");
        canvas.font = style.font;
        const box = input.getBoundingClientRect();
        const segments = [...layer.children].map((span) => {
          // A run that bidi ordering splits has one box per piece.
          const rect = span.getBoundingClientRect();
          const width = [...span.getClientRects()].reduce((sum, piece) => sum + piece.width, 0);
          return { text: span.textContent, middle: rect.top + rect.height / 2, width, left: rect.left, right: rect.right };
        });
        return {
          rtl: style.direction === "rtl",
          middle: box.top + box.height / 2,
          start: box.left + parseFloat(style.borderLeftWidth) + parseFloat(style.paddingLeft),
          end: box.right - parseFloat(style.borderRightWidth) - parseFloat(style.paddingRight),
          segments,
          widths: segments.map((segment) => canvas.measureText(segment.text).width),
        };
      });
      const tolerance = 0.75;
      for (const [index, segment] of geometry.segments.filter((entry) => entry.text !== "").entries()) {
        assert.ok(Math.abs(segment.middle - geometry.middle) <= tolerance, `${language}: "${segment.text}" sits ${segment.middle - geometry.middle} px off the field's line`);
        assert.ok(Math.abs(segment.width - geometry.widths[index]) <= tolerance, `${language}: "${segment.text}" is ${segment.width} px wide, the field's text ${geometry.widths[index]} px`);
      }
      const drawn = geometry.segments.filter((entry) => entry.text !== "");
      if (geometry.rtl) assert.ok(Math.abs(Math.max(...drawn.map((entry) => entry.right)) - geometry.end) <= tolerance, `${language}: the text starts off the field's padding`);
      else assert.ok(Math.abs(drawn[0].left - geometry.start) <= tolerance, `${language}: the text starts off the field's padding`);
      await page.locator(".template-text-input").screenshot({ path: join(shots, `template-input-${language}.png`) });
      await page.screenshot({ path: join(shots, `schedules-${language}.png`) });
    }
  });
});
