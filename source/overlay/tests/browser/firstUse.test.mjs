// What a new host meets first, in Chromium against the stand-in service: the messages panel above
// every view, one request per sign-in step however often Enter is pressed, English text that keeps
// its own direction in the Arabic interface, the focus at start, after an error and in modals, the
// messages of one account gone for the next, and an account without a profile meeting its gate.
// Screenshots go to $SCREENSHOT_DIR (default: a temporary folder).
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, it } from "node:test";

import { browserFixture } from "./fixture.mjs";
import { until } from "./harness.mjs";

const SHOTS = process.env.SCREENSHOT_DIR ?? mkdtempSync(join(tmpdir(), "dorvane-first-use-"));
mkdirSync(SHOTS, { recursive: true });

const EMAIL = "input[type=email]";
const CODE = "input[autocomplete=one-time-code]";
const PASSWORD = "input[autocomplete=current-password]";

const fixture = browserFixture({ standIn: true });

async function mainWindow(language = "en") {
  const opened = await fixture.openMainWindow(language);
  await opened.page.setViewportSize({ width: 1280, height: 800 });
  await opened.page.locator(EMAIL).waitFor();
  return opened;
}

const shot = (page, name) => page.screenshot({ path: join(SHOTS, `${name}.png`) });
const activeMatches = (page, selector) => page.evaluate((wanted) => document.activeElement?.matches(wanted) ?? false, selector);
const loading = (page) => page.evaluate(() => window.__dorvaneStores.authStore.isLoading);
const lastSeq = () => fixture.standIn.control.requests({}).at(-1)?.seq ?? 0;

let accounts = 0;
function newAccount(fields = {}) {
  accounts += 1;
  const email = `first-use-${accounts}@demo.test`;
  fixture.standIn.control.createAccount({ email, name: `First ${accounts}`, ...fields });
  return email;
}

async function signInByPassword(page, email, password) {
  await page.evaluate(
    async ([address, secret]) => {
      const s = window.__dorvaneStores;
      await s.authStore.initiateAuth(address);
      await s.authStore.signInWithPassword(address, secret);
    },
    [email, password],
  );
}

// The screen positions of the first and the last character of the element's text: an English
// sentence drawn in its own direction has its full stop to the right of its first letter.
const textEnds = (locator) =>
  locator.evaluate((element) => {
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    let node = walker.nextNode();
    while (node && node.data.trim() === "") node = walker.nextNode();
    const at = (offset) => {
      const range = document.createRange();
      range.setStart(node, offset);
      range.setEnd(node, offset + 1);
      return range.getBoundingClientRect().left;
    };
    return { text: node.data, first: at(0), last: at(node.data.length - 1) };
  });

async function assertReadsLeftToRight(locator, what) {
  const ends = await textEnds(locator);
  assert.ok(ends.first < ends.last, `${what} "${ends.text}" is drawn from its end (${JSON.stringify(ends)})`);
}

describe("the messages panel", () => {
  for (const language of ["en", "ar"]) {
    it(`opens above Settings and Reports, and its Dismiss is pressed there (${language})`, async () => {
      const { page, record } = await mainWindow(language);
      await signInByPassword(page, "host@demo.test", "demo-pass-1");
      await page.getByTestId("app-shell").waitFor({ timeout: 20_000 });
      await page.evaluate(() => {
        const { messagesStore } = window.__dorvaneStores;
        messagesStore.push("Live updates disrupted — reconnecting…");
        messagesStore.push("Sunday service did not start: No venue selected.");
      });
      const rail = page.locator(".app-shell-rail-button");
      for (const [index, view] of [[3, "settings"], [2, "reports"]]) {
        await rail.nth(index).click();
        await page.getByTestId(`${view}-view`).waitFor();
        if (view === "settings") await assertReadsLeftToRight(page.locator(".settings-alerts-list li").first(), "an alert of the settings");
        await page.locator(".app-shell-bell").click();
        const panel = page.locator(".app-shell-messages-panel");
        await panel.waitFor();
        // The panel's own middle is the topmost thing there, not the view's panel.
        const topmost = await panel.evaluate((element) => {
          const box = element.getBoundingClientRect();
          return element.contains(document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2));
        });
        assert.equal(topmost, true, `the messages panel is covered on ${view}`);
        await assertReadsLeftToRight(panel.locator("li").first(), "a message");
        await shot(page, `messages-over-${view}-${language}`);
        const before = await panel.locator("li").count();
        // A real press at the button's place: Playwright refuses when something else covers it.
        await panel.locator("li").first().locator("button").click({ timeout: 5000 });
        await until(async () => (await page.locator(".app-shell-messages-panel li").count()) === before - 1, "the message dismissed");
        await page.locator(".app-shell-bell").click();
        await until(async () => (await panel.count()) === 0, "the panel closed");
      }
      assert.equal(await page.evaluate(() => window.__dorvaneStores.messagesStore.count), 0);
      await page.locator(".app-shell-bell").click();
      await assertReadsLeftToRight(page.locator(".app-shell-messages-panel p"), "the empty text");
      await shot(page, `messages-empty-${language}`);
      assert.deepEqual(record.errors, [], "page errors");
      await page.close();
    });
  }
});

describe("Enter on the sign-in steps", () => {
  // Each row: the step's field, the request it sends, and how the step is reached and finished.
  const steps = [
    {
      step: "identifier",
      field: EMAIL,
      operation: "CheckUserExists",
      account: () => newAccount(),
      reach: async (page, email) => page.locator(EMAIL).fill(email),
      answer: null,
    },
    {
      step: "code",
      field: CODE,
      operation: "RespondToAuthChallenge",
      account: () => newAccount(),
      reach: async (page, email) => {
        await page.locator(EMAIL).fill(email);
        await page.getByRole("button", { name: "Sign in" }).click();
        await page.locator(CODE).waitFor();
      },
      wrong: "000000",
      answer: (email) => fixture.standIn.control.lastCode({ email }),
    },
    {
      step: "password",
      field: PASSWORD,
      operation: "InitiateAuth",
      account: () => newAccount({ password: "first-pass-1" }),
      reach: async (page, email) => {
        await page.locator(EMAIL).fill(email);
        await page.getByRole("button", { name: "Sign in" }).click();
        await page.locator(PASSWORD).waitFor();
      },
      wrong: "not-the-pass",
      answer: () => "first-pass-1",
    },
  ];

  for (const row of steps) {
    it(`sends one request for five presses on the ${row.step} step, and nothing for an empty field`, async () => {
      const { page, record } = await mainWindow();
      const email = row.account();
      await row.reach(page, email);
      const field = page.locator(row.field);
      if (row.answer) {
        const mark = lastSeq();
        await field.press("Enter");
        await field.press("Enter");
        assert.equal(await field.evaluate((input) => input.validity.valueMissing), true);
        assert.equal(await page.getByRole("alert").count(), 0);
        await new Promise((done) => setTimeout(done, 300));
        assert.deepEqual(fixture.standIn.control.requests({ since: mark, operation: row.operation }), []);
        await field.fill(row.wrong);
      }
      fixture.standIn.control.delayNext({ operation: row.operation, ms: 1500 });
      const mark = lastSeq();
      await field.focus();
      for (let press = 0; press < 5; press += 1) await page.keyboard.press("Enter");
      await until(async () => !(await loading(page)), "the request to end", 10_000);
      await new Promise((done) => setTimeout(done, 300));
      assert.equal(fixture.standIn.control.requests({ since: mark, operation: row.operation }).length, 1);
      if (row.answer) {
        // The one wrong attempt leaves the step usable: the right answer still signs in.
        await page.getByRole("alert").waitFor();
        await field.fill(row.answer(email));
        await field.press("Enter");
        await page.getByTestId("host-gate").or(page.getByTestId("app-shell")).waitFor({ timeout: 20_000 });
      }
      assert.deepEqual(record.errors, [], "page errors");
      await page.close();
    });
  }
});

describe("the keyboard", () => {
  it("starts on the e-mail field and comes back to it after an error", async () => {
    const { page } = await mainWindow();
    assert.equal(await activeMatches(page, EMAIL), true);
    fixture.standIn.control.delayNext({ operation: "CheckUserExists", ms: 500 });
    await page.locator(EMAIL).fill("nobody@demo.test");
    await page.keyboard.press("Enter");
    await page.getByRole("alert").waitFor();
    assert.equal(await page.getByRole("alert").textContent(), "No account found");
    assert.equal(await activeMatches(page, EMAIL), true);
    await page.close();
  });

  for (const language of ["en", "ar"]) {
    it(`rings every focused control of the quit dialog and focuses Session Expired's action (${language})`, async () => {
      const { page } = await mainWindow(language);
      await signInByPassword(page, "host@demo.test", "demo-pass-1");
      await page.getByTestId("app-shell").waitFor({ timeout: 20_000 });
      await page.evaluate(() => {
        window.__dorvaneStores.liveSessionControllers.all.set("held", { hasHostOwnership: true, status: { phase: "live", sessionId: "held" } });
        window.__deliver("quit-requested", null);
      });
      const dialog = page.getByRole("dialog");
      await dialog.waitFor();
      const buttons = dialog.locator(".ui-dialog-actions button");
      assert.equal(await buttons.first().evaluate((button) => button === document.activeElement), true);
      // The ring is the kit's focus shadow; the buttons ease into it.
      const ringed = () =>
        until(() => page.evaluate(() => getComputedStyle(document.activeElement).boxShadow.includes("0px 0px 0px 4px")), "the focus ring", 2000);
      // A press with the mouse first, so nothing counts as keyboard use; then the focus moves by
      // script, as the trapped Tab and a dialog's first focus move it.
      await dialog.locator("p").click();
      await buttons.nth(2).evaluate((button) => button.focus());
      await ringed();
      for (let press = 0; press < 4; press += 1) {
        await page.keyboard.press("Tab");
        await ringed();
      }
      assert.equal(await buttons.nth(2).evaluate((button) => button === document.activeElement), true);
      await shot(page, `quit-dialog-focus-${language}`);
      await page.keyboard.press("Escape");
      await until(async () => (await page.getByRole("dialog").count()) === 0, "the dialog to close");
      await page.evaluate(() => window.__dorvaneStores.liveSessionControllers.all.delete("held"));

      await page.evaluate(() => window.__dorvaneStores.authStore.markSessionExpired());
      const again = page.locator(".session-expired button");
      await again.waitFor();
      assert.equal(await again.evaluate((button) => button === document.activeElement), true);
      await ringed();
      assert.equal(await page.locator(".auth-drag-strip .titlebar-btn").count(), 3);
      await shot(page, `session-expired-${language}`);
      await page.close();
    });
  }
});

describe("the Arabic interface", () => {
  it("draws the pool's English error in its own direction", async () => {
    const { page } = await mainWindow("ar");
    assert.equal(await page.evaluate(() => document.documentElement.dir), "rtl");
    await page.locator(EMAIL).fill("host@demo.test");
    await page.locator(EMAIL).press("Enter");
    await page.locator(PASSWORD).waitFor();
    await page.locator(PASSWORD).fill("wrong-pass");
    await page.locator(PASSWORD).press("Enter");
    const alert = page.getByRole("alert");
    await alert.waitFor();
    assert.equal(await alert.textContent(), "Incorrect username or password.");
    await assertReadsLeftToRight(alert, "the error");
    await shot(page, "signin-error-ar");
    await page.close();
  });
});

describe("accounts one after another", () => {
  it("shows the next account none of the messages of the last", async () => {
    const { page } = await mainWindow();
    await signInByPassword(page, "host@demo.test", "demo-pass-1");
    await page.getByTestId("app-shell").waitFor({ timeout: 20_000 });
    await page.evaluate(() => {
      window.__dorvaneStores.messagesStore.push("Sunday service was closed automatically.");
      window.__dorvaneStores.messagesStore.push("Live updates disrupted — reconnecting…");
    });
    await until(async () => (await page.locator(".app-shell-bell-count").textContent()) === "2", "the count of 2");
    await page.evaluate(() => window.__dorvaneStores.authStore.markSessionExpired());
    await page.getByRole("button", { name: "Sign in again" }).click();
    await page.locator(EMAIL).waitFor();
    const next = newAccount({ password: "next-pass-1" });
    await signInByPassword(page, next, "next-pass-1");
    await page.getByTestId("app-shell").waitFor({ timeout: 20_000 });
    assert.equal(await page.locator(".app-shell-bell-count").textContent(), "0");
    await page.close();
  });
});

describe("a failed profile read", () => {
  for (const language of ["en", "ar"]) {
    it(`keeps checking under the window controls until a read is answered (${language})`, async () => {
      const { page } = await mainWindow(language);
      fixture.standIn.control.failNext({ operation: "GetMyProfile", mode: "graphql-error" });
      await signInByPassword(page, "host@demo.test", "demo-pass-1");
      await page.locator(".checking-session").waitFor();
      await until(() => page.evaluate(() => window.__dorvaneStores.profileStore.error !== ""), "the failed read");
      assert.equal(await page.getByTestId("host-gate").count(), 0);
      assert.equal(await page.locator(".auth-drag-strip .titlebar-btn").count(), 3);
      await shot(page, `checking-session-${language}`);
      await page.getByTestId("app-shell").waitFor({ timeout: 20_000 });
      await page.close();
    });
  }
});

describe("an account without a profile", () => {
  for (const language of ["en", "ar"]) {
    it(`meets the not-host gate and signs out from it (${language})`, async () => {
      const { page, record } = await mainWindow(language);
      const email = newAccount({ password: "no-profile-1", withoutProfile: true });
      await signInByPassword(page, email, "no-profile-1");
      const gate = page.getByTestId("host-gate");
      await gate.waitFor({ timeout: 20_000 });
      assert.equal(await page.evaluate(() => window.__dorvaneStores.profileStore.profile), null);
      if (language === "en") assert.match(await gate.textContent(), /Ask your venue admin to add you as a host/);
      await shot(page, `gate-no-profile-${language}`);
      await gate.locator(".ui-button").click();
      await page.locator(EMAIL).waitFor();
      assert.equal(await page.evaluate(() => window.__dorvaneStores.authStore.isAuthenticated), false);
      assert.deepEqual(record.errors, [], "page errors");
      await page.close();
    });
  }
});
