// The sessions screens in Chromium against the stand-in: the list, the create dialog and form,
// the workspace going live with a spoken WAV as the fake microphone, sharing, ending, and the
// host-viewer workspace; in English and Arabic at 1440 and 1280 pixels.
// Screenshots go to $SCREENSHOT_DIR (default: a temporary folder).
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, it } from "node:test";

import { browserFixture, signInThroughStores, spokenWav } from "./fixture.mjs";
import { until } from "./harness.mjs";

const SHOTS = process.env.SCREENSHOT_DIR ?? mkdtempSync(join(tmpdir(), "dorvane-sessions-"));
mkdirSync(SHOTS, { recursive: true });
const HOST = { email: "host@demo.test", password: "demo-pass-1" };

const fixture = browserFixture({
  standIn: { hostMonitorOutputs: true },
  microphone: spokenWav("Good evening and welcome to the service. Tonight we speak about the harbour."),
  permissions: ["clipboard-read", "clipboard-write", "microphone"],
});

const shot = (page, name) => page.screenshot({ path: join(SHOTS, `${name}.png`) });

async function signedIn(language, width = 1440) {
  const opened = await fixture.openMainWindow(language);
  await opened.page.setViewportSize({ width, height: 900 });
  await signInThroughStores(opened.page, HOST);
  return opened;
}

function assertClean(record) {
  assert.deepEqual(record.errors, [], "page errors");
  assert.deepEqual(record.violations, [], "security-policy violations");
}

describe("sessions", () => {
  it("lists, creates from the dialog, goes live with the microphone, shares, ends and returns", async () => {
    fixture.standIn.control.reset();
    fixture.standIn.control.addVenue({ email: HOST.email, venueName: "Annex" });
    fixture.standIn.control.setWorkers({ desiredCount: 1, runningCount: 1, pendingCount: 0 });
    const { page, record } = await signedIn("en");
    await page.getByRole("button", { name: "All", exact: true }).click();
    await page.getByRole("button", { name: "All time" }).click();
    await page.getByText("Demo service").waitFor();
    await shot(page, "sessions-list-en-1440");

    await page.getByRole("button", { name: "Create session" }).first().click();
    await page.getByTestId("venue-list").waitFor();
    await shot(page, "sessions-venues-en-1440");
    await page.getByRole("button", { name: "Demo Chapel" }).click();
    await page.getByTestId("create-session-form").waitFor();
    await page.getByRole("button", { name: "Back to venues" }).click();
    await page.getByRole("button", { name: "Demo Chapel" }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Create session" }).click();
    // The error stands at its field, which takes the focus.
    await page.locator(".ui-field-error").waitFor();
    assert.equal(await page.locator(".ui-field-error").textContent(), "Session name is required");
    assert.equal(await page.locator(".session-form-error").count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-invalid")), "true");
    assert.equal(await page.getByRole("textbox", { name: "Session name" }).evaluate((element) => element === document.activeElement), true);
    await shot(page, "sessions-form-error-en-1440");
    await page.getByRole("textbox", { name: "Session name" }).fill("Evening {date}");
    await page.getByLabel("Source language").selectOption("en");
    await page.getByRole("textbox", { name: "Stats email" }).fill("host@demo.test");
    // Enter moves to the next field; the form submits from its button.
    await page.getByRole("textbox", { name: "Session name" }).press("Enter");
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("type")), "text");
    await page.getByRole("dialog").getByRole("button", { name: "Create session" }).click();
    await page.getByTestId("session-workspace").waitFor({ timeout: 20_000 });
    const sessionId = await page.evaluate(() => window.__dorvaneStores.hostStore.createdSession.sessionId);
    await page.getByTestId("mic-picker-waveform").waitFor();
    await shot(page, "workspace-idle-en-1440");

    await page.getByRole("button", { name: "Start Session" }).click();
    await page.locator(".session-workspace-status", { hasText: "Live" }).waitFor({ timeout: 30_000 });
    const streamed = () => fixture.standIn.control.audioStreams().filter((stream) => stream.sessionId === sessionId).reduce((sum, stream) => sum + stream.blockCount, 0);
    await until(() => streamed() > 3, "PCM blocks at the stand-in");
    fixture.standIn.control.audienceJoin({ sessionId, name: "Rana", language: "ar" });
    await page.getByRole("table", { name: "Connected viewers" }).waitFor({ timeout: 20_000 });
    await shot(page, "workspace-live-en-1440");

    await page.getByRole("button", { name: "Share session" }).click();
    await page.getByTestId("share-session-qr").waitFor();
    await shot(page, "share-dialog-en-1440");
    await page.getByRole("button", { name: "Copy join link" }).click();
    const joinLink = await page.evaluate(() => navigator.clipboard.readText());
    assert.match(joinLink, new RegExp(`/join/${sessionId}(\\?region=[A-Z]+)?$`));
    const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Download join QR code" }).click()]);
    assert.equal(download.suggestedFilename(), `session-${sessionId}-qr.png`);
    assert.deepEqual([...readFileSync(await download.path()).subarray(1, 4)], [0x50, 0x4e, 0x47]);
    await page.keyboard.press("Escape");
    assert.equal(await page.getByTestId("share-session-qr").count(), 0);

    await page.getByRole("button", { name: "End session" }).click();
    await page.getByRole("button", { name: "Back to sessions" }).waitFor({ timeout: 20_000 });
    await shot(page, "workspace-ended-en-1440");
    assert.equal(fixture.standIn.control.session({ sessionId }).sessionStatus, "TERMINATED");
    await page.getByTestId("hosted-session-list").waitFor({ timeout: 10_000 });
    assertClean(record);
    await page.close();
  });

  for (const [language, width] of [
    ["ar", 1440],
    ["ar", 1280],
    ["en", 1280],
  ]) {
    it(`shows the list, form and workspace mirrored as the language asks (${language}, ${width})`, async () => {
      fixture.standIn.control.reset();
      const { page, record } = await signedIn(language, width);
      assert.equal(await page.evaluate(() => document.documentElement.dir), language === "ar" ? "rtl" : "ltr");
      await shot(page, `sessions-list-${language}-${width}`);
      await page.locator(".hosted-session-list-welcome button").click();
      await page.getByTestId("create-session-form").waitFor();
      await page.locator(".session-form-body button[type=submit]").click();
      await page.locator(".ui-field-error").waitFor();
      await shot(page, `sessions-form-error-${language}-${width}`);
      await page.keyboard.press("Escape");
      await page.locator(".filter-segment").nth(0).locator("button").nth(0).click();
      await page.locator(".filter-segment").nth(1).locator("button").nth(3).click();
      await page.locator(".ui-list-row", { hasText: "Demo service" }).locator(".ui-list-actions button").click();
      await page.getByTestId("session-workspace").waitFor();
      await page.getByTestId("mic-picker-waveform").waitFor();
      await shot(page, `workspace-idle-${language}-${width}`);
      const columns = await page.locator(".session-workspace-grid").evaluate((element) => getComputedStyle(element).gridTemplateColumns.split(" ").length);
      assert.equal(columns, width <= 1280 ? 1 : 2);
      const [live, overlays] = await Promise.all(["session-workspace-live", "session-workspace-overlays"].map((id) => page.getByTestId(id).boundingBox()));
      if (width > 1280) assert.equal(live.x < overlays.x, language === "en");
      assertClean(record);
      await page.close();
    });
  }

  it("holds Back to venues while a create runs (en, ar)", async () => {
    const labels = {
      en: { back: "Back to venues", name: "Session name", language: "Source language", stats: "Stats email" },
      ar: { back: "العودة إلى الأماكن", name: "اسم الجلسة", language: "لغة المصدر", stats: "بريد الإحصائيات" },
    };
    for (const language of ["en", "ar"]) {
      const label = labels[language];
      fixture.standIn.control.reset();
      fixture.standIn.control.addVenue({ email: HOST.email, venueName: "Annex" });
      const { page, record } = await signedIn(language);
      await page.locator(".hosted-session-list-welcome button").click();
      await page.getByRole("button", { name: "Demo Chapel" }).click();
      await page.getByTestId("create-session-form").waitFor();
      await page.getByRole("textbox", { name: label.name }).fill("Late evening");
      await page.getByLabel(label.language).selectOption("en");
      await page.getByRole("textbox", { name: label.stats }).fill(HOST.email);
      fixture.standIn.control.holdNext({ operation: "CreateHostSession" });
      await page.locator(".session-form-body button[type=submit]").click();
      const back = page.getByRole("button", { name: label.back });
      await until(() => back.isDisabled(), "Back to venues disabled");
      await back.scrollIntoViewIfNeeded();
      await shot(page, `sessions-form-creating-${language}-1440`);
      await page.keyboard.press("Escape");
      // The reset closes the held call's socket: the create fails after its dialog closed.
      fixture.standIn.control.reset();
      await page.getByTestId("hosted-session-list").waitFor();
      assert.equal(await page.getByTestId("session-workspace").count(), 0);
      assert.deepEqual(record.errors, [], "page errors");
      await page.close();
    }
  });

  it("shows that lost audio is being retried by itself (en, ar)", async () => {
    const retrying = { en: "Audio lost — retrying automatically…", ar: "انقطع الصوت — تجري إعادة المحاولة تلقائيًا…" };
    for (const language of ["en", "ar"]) {
      fixture.standIn.control.reset();
      fixture.standIn.control.setWorkers({ desiredCount: 1, runningCount: 1, pendingCount: 0 });
      const { page } = await signedIn(language);
      await page.locator(".filter-segment").nth(0).locator("button").nth(0).click();
      await page.locator(".filter-segment").nth(1).locator("button").nth(3).click();
      await page.locator(".ui-list-row", { hasText: "Demo service" }).locator(".ui-list-actions button").click();
      await page.getByTestId("session-workspace").waitFor();
      // The first of the live panel's controls is the go-live.
      await page.locator("[data-testid=session-workspace-live] [role=toolbar] button").first().click();
      await until(() => page.evaluate(() => [...window.__dorvaneStores.liveSessionControllers.all.values()].some((c) => c.status.phase === "live")), "live", 30_000);
      fixture.standIn.control.serviceOutage({ seconds: 60 });
      await page.getByText(retrying[language]).waitFor({ timeout: 30_000 });
      await shot(page, `workspace-audio-retrying-${language}-1440`);
      fixture.standIn.control.reset();
      await page.close();
    }
  });

  it("works by keyboard: the list by Tab, dialogs close by Escape with the focus back, copy by Enter", async () => {
    fixture.standIn.control.reset();
    const { page } = await signedIn("en");
    const create = page.locator(".hosted-session-list-welcome button");
    await create.focus();
    const order = [];
    for (let i = 0; i < 9; i += 1) {
      await page.keyboard.press("Tab");
      order.push(await page.evaluate(() => document.activeElement?.textContent));
    }
    assert.deepEqual(order.slice(0, 8), ["All", "Active", "Created", "Terminated", "Today", "This week", "This month", "All time"]);
    await create.focus();
    await page.keyboard.press("Enter");
    await page.getByTestId("create-session-form").waitFor();
    await page.keyboard.press("Escape");
    await until(async () => (await page.getByRole("dialog").count()) === 0, "the dialog closed");
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Create session");

    await page.getByRole("button", { name: "All", exact: true }).click();
    await page.getByRole("button", { name: "All time" }).click();
    await page.getByRole("button", { name: "Open \u2068Demo service\u2069" }).focus();
    await page.keyboard.press("Enter");
    await page.getByTestId("session-workspace").waitFor();
    await page.getByRole("button", { name: "Copy session ID" }).focus();
    await page.keyboard.press("Enter");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "session-demo");
    await page.close();
  });

  it("joins an active session as host viewer", async () => {
    fixture.standIn.control.reset();
    const { page, record } = await signedIn("en");
    const sessionId = await page.evaluate(async () => {
      const s = window.__dorvaneStores;
      const created = await s.hostStore.createSession({ venueId: s.hostStore.venues[0].venueId, sessionName: "Elsewhere", inputLanguage: "en", sendStats: false, sendSummary: false, sendTranscription: false, shareWifi: false });
      return created.sessionId;
    });
    await page.evaluate((id) => window.__dorvaneStores.hostStore.startSession(id, "elsewhere-connection"), sessionId);
    await page.getByRole("button", { name: "Active", exact: true }).click();
    await page.getByRole("button", { name: "All time" }).click();
    const join = page.getByRole("button", { name: "Join as Host Viewer \u2068Elsewhere\u2069" });
    await join.click();
    await page.getByTestId("host-viewer-workspace").waitFor({ timeout: 20_000 });
    await shot(page, "host-viewer-en-1440");
    await page.getByRole("button", { name: "Back" }).click();
    await page.getByTestId("hosted-session-list").waitFor();
    assertClean(record);
    await page.close();
  });
});
