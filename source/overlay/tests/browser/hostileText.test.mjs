// Names chosen by others, in Chromium against the stand-in: a 100 kB name without a space as a
// venue, a session and a viewer leaves every control of the sessions list, the venue picker and
// both workspaces inside a 1280 px window; a right-to-left override inside a viewer's or a
// session's name leaves the disconnect and deadline dialogs' own words in order; and in Arabic,
// clocks read hours before minutes. Screenshots go to $SCREENSHOT_DIR (default: a temporary folder).
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, it } from "node:test";

import { browserFixture, signInThroughStores, spokenWav } from "./fixture.mjs";
import { until } from "./harness.mjs";

const SHOTS = process.env.SCREENSHOT_DIR ?? mkdtempSync(join(tmpdir(), "dorvane-hostile-text-"));
mkdirSync(SHOTS, { recursive: true });
const HOST = { email: "host@demo.test", password: "demo-pass-1" };
const WIDTH = 1280;
const LONG = "Longname".repeat(12_500);
const RLO = "\u202E";

const fixture = browserFixture({
  standIn: { hostMonitorOutputs: true },
  microphone: spokenWav("Good evening and welcome."),
  permissions: ["microphone"],
  extraArgs: ["--lang=en-US"],
});

const shot = (page, name) => page.screenshot({ path: join(SHOTS, `${name}.png`) });

async function signedIn(language) {
  const opened = await fixture.openMainWindow(language);
  await opened.page.setViewportSize({ width: WIDTH, height: 900 });
  await signInThroughStores(opened.page, HOST);
  return opened;
}

// Every visible button that reaches past either side of the window or whose label spills out of
// it, and every box that scrolls sideways.
async function outOfReach(page) {
  return page.evaluate(() => {
    const name = (element) => `${element.tagName.toLowerCase()}.${element.className} "${(element.getAttribute("aria-label") ?? element.textContent ?? "").slice(0, 30)}"`;
    const buttons = [...document.querySelectorAll("button")].filter((button) => button.getClientRects().length > 0);
    const outside = buttons
      .filter((button) => {
        const rect = button.getBoundingClientRect();
        const spills = getComputedStyle(button).overflowX === "visible" && button.scrollWidth > button.clientWidth + 1;
        return rect.left < 0 || rect.right > window.innerWidth || spills;
      })
      .map((button) => `${name(button)} @ ${Math.round(button.getBoundingClientRect().left)}..${Math.round(button.getBoundingClientRect().right)}`);
    const sideways = [document.documentElement, ...document.querySelectorAll("*")]
      .filter((element) => element === document.documentElement || ["auto", "scroll"].includes(getComputedStyle(element).overflowX))
      .filter((element) => element.scrollWidth > element.clientWidth + 1)
      .map((element) => `${name(element)} scrolls ${element.scrollWidth} px in ${element.clientWidth}`);
    return { buttons: buttons.length, outside, sideways };
  });
}

async function assertInReach(page, where) {
  const seen = await outOfReach(page);
  assert.ok(seen.buttons > 0, `${where}: buttons on screen`);
  assert.deepEqual(seen.outside, [], `${where}: buttons out of reach`);
  assert.deepEqual(seen.sideways, [], `${where}: boxes that scroll sideways`);
}

// The open dialog's header and closing buttons stay inside the window, and its names are cut.
async function assertDialogInReach(page, where) {
  await assertInReach(page, where);
  const seen = await page.evaluate(() => {
    const dialog = document.querySelector('[role="dialog"]');
    const box = dialog.getBoundingClientRect();
    const names = [...dialog.querySelectorAll(".ui-dialog-name")].map((name) => Math.round(name.getBoundingClientRect().height));
    const lineHeight = (name) => parseFloat(getComputedStyle(name).lineHeight) || 24;
    const limits = [...dialog.querySelectorAll(".ui-dialog-name")].map((name) => Math.ceil(3 * lineHeight(name)) + 1);
    const reachable = [...dialog.querySelectorAll(".ui-dialog-header button, .ui-dialog-actions button")].filter((button) => {
      const rect = button.getBoundingClientRect();
      return rect.top >= 0 && rect.bottom <= window.innerHeight;
    }).length;
    const buttons = dialog.querySelectorAll(".ui-dialog-header button, .ui-dialog-actions button").length;
    return { height: Math.round(box.height), names, limits, reachable, buttons };
  });
  assert.ok(seen.names.length > 0, `${where}: a cut name`);
  assert.ok(seen.names.every((height, at) => height <= seen.limits[at]), `${where}: names of at most three lines (${JSON.stringify(seen)})`);
  assert.equal(seen.reachable, seen.buttons, `${where}: the dialog's buttons on screen (${JSON.stringify(seen)})`);
}

// The screen in English and then in Arabic, each shot and checked, and back to English.
async function assertInReachBothWays(page, where, name) {
  for (const language of ["en", "ar"]) {
    await page.locator(".language-picker select").selectOption(language);
    await page.waitForFunction((dir) => document.documentElement.dir === dir, language === "ar" ? "rtl" : "ltr");
    await shot(page, `${name}-${language}-${WIDTH}`);
    await assertInReach(page, `${where} (${language})`);
  }
  await page.locator(".language-picker select").selectOption("en");
  await page.waitForFunction(() => document.documentElement.dir === "ltr");
}

// The 15-minute warning of a deadline of the signed-in user's.
async function openDeadlineWarning(page, deadline) {
  await page.evaluate((deadline) => {
    const s = window.__dorvaneStores;
    const scope = { environment: s.regionStore.environment, region: s.regionStore.currentRegionCode, userId: s.profileStore.profile.cognitoUsername ?? "" };
    s.sessionDeadlinesStore.track({ ...deadline, ...scope });
    s.sessionDeadlinesStore.openWarning(deadline.sessionId);
  }, deadline);
}

// Where each of `words` is drawn, found in `selector`'s text after the previous one, as
// [line top, left edge]; in a left-to-right sentence these grow in reading order.
async function drawnAt(page, selector, words) {
  return page.evaluate(
    ({ selector, words }) => {
      const element = document.querySelector(selector);
      const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
      const nodes = [];
      let text = "";
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        nodes.push({ node, start: text.length });
        text += node.data;
      }
      const locate = (offset) => {
        const found = nodes.findLast((entry) => entry.start <= offset);
        return [found.node, offset - found.start];
      };
      let from = 0;
      return words.map((word) => {
        const at = text.indexOf(word, from);
        if (at < 0) return null;
        from = at + word.length;
        const range = document.createRange();
        range.setStart(...locate(at));
        range.setEnd(...locate(at + word.length - 1));
        const rect = range.getBoundingClientRect();
        return [Math.round(rect.top), rect.left];
      });
    },
    { selector, words },
  );
}

function assertReadingOrder(places, words, where) {
  assert.ok(!places.includes(null), `${where}: every word is shown (${JSON.stringify(places)})`);
  for (let i = 1; i < places.length; i += 1) {
    const [top, left] = places[i];
    const [previousTop, previousLeft] = places[i - 1];
    assert.ok(top > previousTop || (top === previousTop && left > previousLeft), `${where}: "${words[i]}" is drawn after "${words[i - 1]}" (${JSON.stringify(places)})`);
  }
}

describe("names from others", () => {
  it("a 100 kB name keeps every control in reach; an override in a name leaves the dialogs' words in order", async () => {
    const control = fixture.standIn.control;
    control.reset();
    control.addVenue({ email: HOST.email, venueName: LONG });
    control.setWorkers({ desiredCount: 1, runningCount: 1, pendingCount: 0 });
    const { page, record } = await signedIn("en");
    const [ownId, otherId] = await page.evaluate(async (name) => {
      const s = window.__dorvaneStores;
      const longVenue = s.hostStore.venues.find((venue) => venue.displayName === name || venue.venueName === name);
      const shortVenue = s.hostStore.venues.find((venue) => venue !== longVenue) ?? s.hostStore.venues[0];
      const input = { sessionName: name, inputLanguage: "en", sendStats: false, sendSummary: false, sendTranscription: false, shareWifi: false };
      const own = await s.hostStore.createSession({ ...input, venueId: longVenue.venueId });
      const other = await s.hostStore.createSession({ ...input, venueId: shortVenue.venueId });
      await s.hostStore.startSession(other.sessionId, "elsewhere-connection");
      return [own.sessionId, other.sessionId];
    }, LONG);
    control.audienceJoin({ sessionId: otherId, name: LONG, language: "es" });
    await page.getByRole("button", { name: "All", exact: true }).click();
    await page.getByRole("button", { name: "All time" }).click();
    await until(async () => (await page.locator(".ui-list-row", { hasText: "LongnameLongname" }).count()) === 2, "both long sessions listed");
    await assertInReachBothWays(page, "sessions list", "long-names-list");

    for (const language of ["ar", "en"]) {
      await page.locator(".language-picker select").selectOption(language);
      await page.locator(".hosted-session-list-welcome button").click();
      await page.getByTestId("venue-list").waitFor();
      await shot(page, `long-names-venues-${language}-${WIDTH}`);
      await assertInReach(page, `venue picker (${language})`);
      await page.getByTestId("venue-list").getByRole("button", { name: /LongnameLongname/ }).click();
      await page.getByTestId("create-session-form").waitFor();
      await shot(page, `long-names-create-dialog-${language}-${WIDTH}`);
      await assertDialogInReach(page, `create-session dialog (${language})`);
      await page.getByRole("dialog").locator(".ui-dialog-header-actions button").first().click();
      await page.getByTestId("venue-list").waitFor();
      await page.keyboard.press("Escape");
      await until(async () => (await page.getByRole("dialog").count()) === 0, "the venue picker closed");
    }

    await page.locator(".ui-list-row", { hasText: "LongnameLongname" }).getByRole("button", { name: /^Open / }).click();
    await page.getByTestId("session-workspace").waitFor();
    await page.getByRole("button", { name: "Start Session" }).click();
    await page.locator(".session-workspace-status", { hasText: "Live" }).waitFor({ timeout: 30_000 });
    control.audienceJoin({ sessionId: ownId, name: LONG, language: "es" });
    control.audienceJoin({ sessionId: ownId, name: `Eve${RLO}lyn`, language: "ar" });
    await until(async () => (await page.locator(".live-panel-viewers tbody tr").count()) === 2, "both viewers listed");
    await assertInReachBothWays(page, "session workspace", "long-names-workspace");
    await page.locator(".live-panel-viewers").scrollIntoViewIfNeeded();
    await shot(page, `long-names-viewers-en-${WIDTH}`);

    await page.locator(".live-panel-viewers tbody tr", { hasText: "LongnameLongname" }).getByRole("button").click();
    await page.getByRole("dialog").waitFor();
    await shot(page, "long-names-disconnect-dialog-en-1280");
    await assertDialogInReach(page, "disconnect dialog");
    await page.keyboard.press("Escape");
    await openDeadlineWarning(page, { sessionId: ownId, sessionName: LONG, endsAt: Date.now() + 10 * 60_000 });
    await page.locator(".deadline-dialog__body").waitFor();
    await shot(page, "long-names-deadline-dialog-en-1280");
    await assertDialogInReach(page, "deadline dialog");
    await page.getByRole("dialog").getByRole("button", { name: /^Close at/ }).click();

    await page.locator(".live-panel-viewers tbody tr", { hasText: "lyn" }).getByRole("button").click();
    const body = ["will", "be", "removed", "from", "the", "session", "and", "will", "need", "to", "rejoin."];
    await page.getByRole("dialog").waitFor();
    await shot(page, "override-disconnect-dialog-en-1280");
    assertReadingOrder(await drawnAt(page, ".ui-dialog-body p", body), body, "disconnect dialog");
    await page.keyboard.press("Escape");

    await openDeadlineWarning(page, { sessionId: ownId, sessionName: `Vespers${RLO} at dusk`, endsAt: Date.now() + 10 * 60_000 });
    await page.locator(".deadline-dialog__body").waitFor();
    await shot(page, "override-deadline-dialog-en-1280");
    const deadline = ["will", "close", "automatically", "at"];
    assertReadingOrder(await drawnAt(page, ".deadline-dialog__body", deadline), deadline, "deadline dialog");
    await page.getByRole("dialog").getByRole("button", { name: /^Close at/ }).click();

    await page.getByRole("button", { name: "End session" }).click();
    // The workspace goes back by itself 3 s after the end; on a slow machine that may come first.
    const list = page.getByTestId("hosted-session-list");
    await page.getByRole("button", { name: "Back to sessions" }).or(list).first().waitFor({ timeout: 20_000 });
    if (!(await list.isVisible())) await page.getByRole("button", { name: "Back to sessions" }).click().catch(() => {});
    await list.waitFor({ timeout: 20_000 });
    await page.getByRole("button", { name: "Active", exact: true }).click();
    await page.locator(".ui-list-row", { hasText: "LongnameLongname" }).getByRole("button", { name: /^Join as Host Viewer/ }).click();
    await page.getByTestId("host-viewer-workspace").waitFor({ timeout: 20_000 });
    await assertInReachBothWays(page, "host-viewer workspace", "long-names-host-viewer");
    assert.deepEqual(record.errors, [], "page errors");
    await page.close();
  });

  it("in Arabic, time fields and clock readings in sentences read hours first", async () => {
    fixture.standIn.control.reset();
    const { page, record } = await signedIn("ar");
    const endsAt = await page.evaluate(() => {
      const at = new Date();
      at.setHours(17, 1, 0, 0);
      if (at.getTime() < Date.now()) at.setDate(at.getDate() + 1);
      return at.getTime();
    });
    await openDeadlineWarning(page, { sessionId: "session-demo", sessionName: "Demo service", endsAt });
    await page.locator(".deadline-dialog__body").waitFor();
    await shot(page, "clock-deadline-dialog-ar-1280");
    const text = await page.locator(".deadline-dialog__body").textContent();
    const [time, clock, half] = /(\d{1,2}:\d\d)\s*([AP]M)/.exec(text) ?? [];
    assert.ok(time, `a 12-hour time in "${text}"`);
    assertReadingOrder(await drawnAt(page, ".deadline-dialog__body", [clock, half]), [clock, half], "time in the deadline sentence");
    await page.keyboard.press("Escape");

    await page.locator(".app-shell-rail-button").nth(1).click();
    await page.getByTestId("schedules-view").waitFor();
    const fields = page.locator('input[type="time"]');
    await fields.first().waitFor();
    await shot(page, "clock-schedule-fields-ar-1280");
    // WebKit lays a time field's parts out in the field's direction, so it must be left to right.
    assert.deepEqual(await fields.evaluateAll((inputs) => inputs.map((input) => getComputedStyle(input).direction)), ["ltr", "ltr"]);
    // The fields of a time input live in its own shadow tree; the protocol reaches them.
    const cdp = await page.context().newCDPSession(page);
    const { root } = await cdp.send("DOM.getDocument", { depth: -1, pierce: true });
    const inputs = [];
    const visit = (node) => {
      if (node.nodeName === "INPUT" && (node.attributes ?? []).join("\u0000").includes("type\u0000time")) inputs.push(node);
      for (const child of [...(node.children ?? []), ...(node.shadowRoots ?? [])]) visit(child);
    };
    visit(root);
    assert.equal(inputs.length, 2, "the schedule form's time fields");
    for (const input of inputs) {
      const part = (pseudo) => {
        let found = null;
        const search = (node) => {
          if ((node.attributes ?? []).join("\u0000").includes(`pseudo\u0000${pseudo}`)) found ??= node;
          for (const child of [...(node.children ?? []), ...(node.shadowRoots ?? [])]) search(child);
        };
        search(input);
        return found;
      };
      const [hour, minute, half] = await Promise.all(
        ["-webkit-datetime-edit-hour-field", "-webkit-datetime-edit-minute-field", "-webkit-datetime-edit-ampm-field"].map(async (pseudo) => {
          const node = part(pseudo);
          assert.ok(node, `the ${pseudo} of a time field`);
          const { model } = await cdp.send("DOM.getBoxModel", { backendNodeId: node.backendNodeId });
          return model.content[0];
        }),
      );
      assert.ok(hour < minute && minute < half, `hours (${hour}), minutes (${minute}) and AM/PM (${half}) drawn from left to right`);
    }
    assert.deepEqual(record.errors, [], "page errors");
    await page.close();
  });
});
