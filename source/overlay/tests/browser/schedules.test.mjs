// The schedules view in Chromium against the stand-in: a schedule saved through the editor, run by
// hand, creates its session at the stand-in, opens it, and its history shows the run.
import assert from "node:assert/strict";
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
});
