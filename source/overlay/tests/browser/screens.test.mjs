// The main window's screens in Chromium against the stand-in service: sign-in by code and by
// password, the host gates, the frame with its views and the quit dialog, in English and Arabic.
// Screenshots of every screen go to $SCREENSHOT_DIR (default: a temporary folder).
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, it } from "node:test";

import { browserFixture } from "./fixture.mjs";
import { until } from "./harness.mjs";

const SHOTS = process.env.SCREENSHOT_DIR ?? mkdtempSync(join(tmpdir(), "dorvane-screens-"));
mkdirSync(SHOTS, { recursive: true });

const fixture = browserFixture({ standIn: true });

async function mainWindow(language = "en", host = {}) {
  const opened = await fixture.openMainWindow(language, host);
  await opened.page.setViewportSize({ width: 1280, height: 800 });
  await opened.page.getByRole("button", { name: language === "en" ? "Sign in" : /./ }).first().waitFor();
  return opened;
}

const shot = (page, name) => page.screenshot({ path: join(SHOTS, `${name}.png`) });

function assertClean(record) {
  assert.deepEqual(record.errors, [], "page errors");
  assert.deepEqual(record.violations, [], "security-policy violations");
}

async function signInByCode(page, email) {
  await page.getByLabel("Email Address").fill(email);
  await page.getByRole("button", { name: "Sign in" }).click();
  await page.getByLabel("One-time code").waitFor();
  await until(() => fixture.standIn.control.lastCode({ email }), "the code sent");
  await page.getByLabel("One-time code").fill(fixture.standIn.control.lastCode({ email }));
  await page.getByRole("button", { name: "Verify code" }).click();
}

describe("sign-in screens", () => {
  it("signs in by code: the code step disables the e-mail field, a wrong code shows the store's text", async () => {
    const { page, record } = await mainWindow();
    await shot(page, "signin-identifier-en");
    await page.getByLabel("Email Address").fill("code@demo.test");
    await page.getByRole("button", { name: "Sign in" }).click();
    await page.getByLabel("One-time code").waitFor();
    assert.equal(await page.getByLabel("Email Address").isDisabled(), true);
    assert.equal(await page.getByRole("button", { name: "Sign in" }).count(), 0);
    await page.getByLabel("One-time code").fill("000000");
    await page.getByRole("button", { name: "Verify code" }).click();
    await page.getByRole("alert").waitFor();
    assert.equal(await page.getByRole("alert").textContent(), "Invalid code. Please try again.");
    await shot(page, "signin-code-en");
    await page.getByLabel("One-time code").fill(fixture.standIn.control.lastCode({ email: "code@demo.test" }));
    await page.getByRole("button", { name: "Verify code" }).click();
    await page.getByTestId("app-shell").waitFor({ timeout: 20_000 });
    assertClean(record);
    await page.close();
  });

  it("signs in by password and names an unknown account", async () => {
    const { page, record } = await mainWindow();
    await page.getByLabel("Email Address").fill("nobody@demo.test");
    await page.getByRole("button", { name: "Sign in" }).click();
    await until(async () => (await page.getByRole("alert").count()) > 0, "the error");
    assert.equal(await page.getByRole("alert").textContent(), "No account found");
    assert.equal(await page.getByLabel("Email Address").inputValue(), "nobody@demo.test");
    await page.getByLabel("Email Address").fill("host@demo.test");
    await page.getByRole("button", { name: "Sign in" }).click();
    await page.getByLabel("Password", { exact: true }).waitFor();
    await shot(page, "signin-password-en");
    await page.getByLabel("Password", { exact: true }).fill("demo-pass-1");
    await page.getByRole("button", { name: "Sign in" }).click();
    await page.getByTestId("app-shell").waitFor({ timeout: 20_000 });
    assertClean(record);
    await page.close();
  });

  for (const [language, notice, retry] of [
    ["en", "Your saved sign-in is kept in the system keyring, which was not unlocked. Unlock it and try again.", "Try again"],
    ["ar", "تسجيل الدخول المحفوظ لديك موجود في سلسلة مفاتيح النظام التي لم تُفتح. افتحها وحاول مرة أخرى.", "حاول مرة أخرى"],
  ]) {
    it(`says the saved sign-in stayed in a locked keyring and checks again once it opened (${language})`, async () => {
      const { page, record } = await mainWindow(language, { keychainLocked: true });
      const status = page.getByRole("status").filter({ hasText: notice });
      await status.waitFor();
      assert.equal(await page.evaluate(() => window.__dorvaneStores.authStore.storedSessionUnread), true);
      const [box, form] = await Promise.all([status.boundingBox(), page.locator(".auth-screen-form").first().boundingBox()]);
      assert.ok(box.y + box.height <= form.y, "the notice stands above the form");
      await shot(page, `signin-keyring-locked-${language}`);
      await page.evaluate(() => window.__unlockKeychain());
      await status.getByRole("button", { name: retry }).click();
      await until(async () => (await status.count()) === 0, "the notice to go");
      assert.equal(await page.evaluate(() => window.__dorvaneStores.authStore.storedSessionUnread), false);
      assert.equal(await page.locator(".auth-screen").count(), 1);
      assertClean(record);
      await page.close();
    });
  }

  it("brings back the first step when the region changes", async () => {
    const { page } = await mainWindow();
    await page.getByLabel("Email Address").fill("code@demo.test");
    await page.getByRole("button", { name: "Sign in" }).click();
    await page.getByLabel("One-time code").waitFor();
    const other = Object.keys(fixture.standIn.regions.regions).find((code) => code !== fixture.standIn.regions.primary);
    await page.getByLabel("Region").selectOption(other);
    await page.getByRole("button", { name: "Sign in" }).waitFor();
    assert.equal(await page.getByLabel("Email Address").isDisabled(), false);
    assert.equal(await page.getByLabel("One-time code").count(), 0);
    await page.close();
  });
});

describe("host gates", () => {
  for (const [name, account, texts] of [
    ["not-host", { canHost: false }, [/use the viewer app at https:\/\/[^\u2068\u2069]+\.$/]],
    ["no-venues", { canHost: true, venueId: null }, [/any venues assigned yet/, /assigned to a venue/]],
  ]) {
    it(`shows the ${name} gate and signs out from it`, async () => {
      const email = `${name}@demo.test`;
      fixture.standIn.control.createAccount({ email, name: "Gated", ...account });
      const { page } = await mainWindow();
      await signInByCode(page, email);
      const gate = page.getByTestId("host-gate");
      await gate.waitFor({ timeout: 20_000 });
      const paragraphs = await gate.locator("p").allTextContents();
      assert.equal(paragraphs.length, texts.length, JSON.stringify(paragraphs));
      texts.forEach((text, index) => assert.match(paragraphs[index], text));
      await shot(page, `gate-${name}-en`);
      await gate.getByRole("button", { name: "Sign out" }).click();
      await page.getByRole("button", { name: "Sign in" }).waitFor();
      await page.close();
    });
  }
});

describe("keyboard", () => {
  it("tabs through the title bar, then the rail, then the content; the rail answers Enter and Space", async () => {
    const { page } = await mainWindow();
    await page.evaluate(async () => {
      const s = window.__dorvaneStores;
      await s.authStore.initiateAuth("host@demo.test");
      await s.authStore.signInWithPassword("host@demo.test", "demo-pass-1");
    });
    await page.getByTestId("app-shell").waitFor({ timeout: 20_000 });
    await page.locator(".app-shell-rail-button").nth(3).click();
    await page.getByTestId("settings-view").waitFor();
    await page.evaluate(() => document.activeElement?.blur());
    const order = [];
    for (let i = 0; i < 14; i += 1) {
      await page.keyboard.press("Tab");
      order.push(
        await page.evaluate(() => {
          const element = document.activeElement;
          if (element.closest(".titlebar")) return "titlebar";
          if (element.closest(".app-shell-rail")) return "rail";
          if (element.closest(".app-shell-content")) return "content";
          return "other";
        }),
      );
    }
    // One pass through the window: the title bar, then the rail, then the shown view.
    assert.match(order.join(","), /other,(titlebar,)+(rail,)+content/);

    const rail = page.locator(".app-shell-rail-button");
    await rail.nth(3).focus();
    await page.keyboard.press("Enter");
    await page.getByTestId("settings-view").waitFor();
    await rail.nth(2).focus();
    await page.keyboard.press("Space");
    await page.getByTestId("reports-view").waitFor();

    await page.locator(".app-shell-bell").focus();
    await page.keyboard.press("Enter");
    await page.locator(".app-shell-messages-panel").waitFor();
    await page.keyboard.press("Escape");
    assert.equal(await page.locator(".app-shell-messages-panel").count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement?.className), "app-shell-bell");
    await page.close();
  });
});

describe("the frame", () => {
  for (const language of ["en", "ar"]) {
    it(`moves through the rail, opens the messages and the quit dialog (${language})`, async () => {
      const { page, record } = await mainWindow(language);
      const email = "host@demo.test";
      await page.evaluate(async (address) => {
        const s = window.__dorvaneStores;
        await s.authStore.initiateAuth(address);
        await s.authStore.signInWithPassword(address, "demo-pass-1");
      }, email);
      await page.getByTestId("app-shell").waitFor({ timeout: 20_000 });
      assert.equal(await page.evaluate(() => document.documentElement.dir), language === "ar" ? "rtl" : "ltr");
      // The rail and the brand stand on the start side: left in English, right in Arabic.
      const box = (selector) => page.locator(selector).first().boundingBox();
      const [railBox, content, brand, controls] = await Promise.all(
        [".app-shell-rail", ".app-shell-content", ".titlebar-brand", ".titlebar-controls"].map(box),
      );
      assert.equal(railBox.x < content.x, language === "en");
      assert.equal(brand.x < controls.x, language === "en");
      await page.evaluate(() => window.__dorvaneStores.messagesStore.push("Live updates disrupted — reconnecting…"));
      await page.locator(".app-shell-bell").click();
      await page.locator(".app-shell-messages-panel").waitFor();
      await shot(page, `frame-messages-${language}`);
      await page.keyboard.press("Escape");
      assert.equal(await page.locator(".app-shell-messages-panel").count(), 0);
      assert.equal(await page.evaluate(() => document.activeElement?.className), "app-shell-bell");

      const rail = page.locator(".app-shell-rail-button");
      await rail.nth(3).click();
      await page.getByTestId("settings-view").waitFor();
      await shot(page, `settings-${language}`);
      await rail.nth(2).click();
      await page.getByTestId("reports-view").waitFor();
      await until(async () => (await page.getByTestId("reports-list").count()) > 0 || (await page.locator(".empty-state").count()) > 0, "the reports");
      await shot(page, `reports-${language}`);

      // One owned session, as a live controller would hold it, makes the shell's refusal a dialog.
      await page.evaluate(() => {
        window.__dorvaneStores.liveSessionControllers.all.set("held", { hasHostOwnership: true, status: { phase: "live", sessionId: "held" } });
        window.__deliver("quit-requested", null);
      });
      await page.getByRole("dialog").waitFor();
      await shot(page, `quit-dialog-${language}`);
      await page.keyboard.press("Escape");
      await until(async () => (await page.getByRole("dialog").count()) === 0, "the dialog to close");
      const calls = await page.evaluate(() => window.__hostCalls.map((call) => call.cmd));
      assert.equal(calls.includes("exit_app"), false);
      assertClean(record);
      await page.close();
    });
  }
});
