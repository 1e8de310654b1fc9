import assert from "node:assert/strict";
import { after, before, beforeEach, describe, it } from "node:test";

import { buildGallery, serveGallery } from "./ui-gallery.mjs";
import { launchChromium, openPage, until } from "./harness.mjs";

let built;
let server;
let browser;
let page;
let record;

before(async () => {
  built = await buildGallery();
  server = await serveGallery(built.dir);
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await server?.close();
  built?.remove();
});

beforeEach(async () => {
  await page?.close();
  ({ page, record } = await openPage(browser.context, server.url));
  await page.waitForSelector(".gallery");
});

function assertClean() {
  assert.deepEqual(record.errors, [], "page errors");
  assert.deepEqual(record.violations, [], "security-policy violations");
  assert.deepEqual(record.console.filter((line) => line.type === "error"), [], "console errors");
}

// Where the focus is: the element's id, else its role and accessible label, and which dialog holds it.
const focusState = () =>
  page.evaluate(() => {
    const active = document.activeElement;
    const dialog = active?.closest('[role="dialog"]');
    const title = (element) => element && document.getElementById(element.getAttribute("aria-labelledby"))?.textContent;
    return {
      id: active?.id || active?.getAttribute("role") || active?.tagName,
      dialog: title(dialog) ?? null,
    };
  });

const modalState = () =>
  page.evaluate(() => ({
    dialogs: Array.from(document.querySelectorAll('[role="dialog"]'), (dialog) => ({
      title: document.getElementById(dialog.getAttribute("aria-labelledby")).textContent,
      inert: Boolean(dialog.closest("[inert]")),
    })),
    rootInert: document.getElementById("root").hasAttribute("inert"),
  }));

async function tabTimes(count, key = "Tab") {
  const seen = [];
  for (let step = 0; step < count; step += 1) {
    await page.keyboard.press(key);
    seen.push(await focusState());
  }
  return seen;
}

describe("nested dialogs", () => {
  it("Escape closes only the upper one, Tab stays inside it, and the focus comes back", async () => {
    await page.focus("#open-outer");
    await page.keyboard.press("Enter");
    await until(async () => (await focusState()).id === "outer-cancel", "the outer dialog's first focus");
    assert.deepEqual(await modalState(), { dialogs: [{ title: "Outer dialog", inert: false }], rootInert: true });

    const outerCycle = await tabTimes(8);
    assert.ok(outerCycle.every((state) => state.dialog === "Outer dialog"), JSON.stringify(outerCycle));
    assert.deepEqual(
      outerCycle.slice(0, 5).map((state) => state.id),
      // After Cancel: Open inner, then round to the header's Close button and the name field.
      ["open-inner", "BUTTON", "outer-name", "outer-cancel", "open-inner"],
    );

    await page.focus("#open-inner");
    await page.keyboard.press("Enter");
    await until(async () => (await focusState()).dialog === "Inner dialog", "the inner dialog");
    assert.deepEqual(await focusState(), { id: "dialog", dialog: "Inner dialog" }, "the box itself has the focus");
    assert.deepEqual(await modalState(), {
      dialogs: [
        { title: "Outer dialog", inert: true },
        { title: "Inner dialog", inert: false },
      ],
      rootInert: true,
    });

    const innerForward = await tabTimes(4);
    assert.deepEqual(
      innerForward.map((state) => [state.id, state.dialog]),
      [
        ["BUTTON", "Inner dialog"],
        ["inner-name", "Inner dialog"],
        ["inner-confirm", "Inner dialog"],
        ["BUTTON", "Inner dialog"],
      ],
    );
    const innerBackward = await tabTimes(2, "Shift+Tab");
    assert.deepEqual(innerBackward.map((state) => state.id), ["inner-confirm", "inner-name"]);

    await page.keyboard.press("Escape");
    await until(async () => (await modalState()).dialogs.length === 1, "the inner dialog to close");
    assert.deepEqual(await focusState(), { id: "open-inner", dialog: "Outer dialog" });
    assert.deepEqual(await modalState(), { dialogs: [{ title: "Outer dialog", inert: false }], rootInert: true });
    const stillTrapped = await tabTimes(5, "Shift+Tab");
    assert.ok(stillTrapped.every((state) => state.dialog === "Outer dialog"), JSON.stringify(stillTrapped));

    await page.focus("#open-inner");
    await page.keyboard.press("Escape");
    await until(async () => (await modalState()).dialogs.length === 0, "the outer dialog to close");
    assert.deepEqual(await focusState(), { id: "open-outer", dialog: null });
    assert.equal((await modalState()).rootInert, false);
    assertClean();
  });

  it("pressing the backdrop outside the dialog does nothing", async () => {
    await page.click("#open-outer");
    await page.waitForSelector('[role="dialog"]');
    await page.mouse.click(5, 5);
    assert.equal((await modalState()).dialogs.length, 1);
  });
});

describe("Enter navigation", () => {
  it("moves through the form's fields, leaves text areas and buttons alone, and submits from the last", async () => {
    await page.focus("#form-name");
    await page.keyboard.type("Sunday");
    await page.keyboard.press("Enter");
    assert.equal((await focusState()).id, "form-language", "the disabled and the hidden input are skipped");
    await page.keyboard.press("Enter");
    assert.equal((await focusState()).id, "form-notes");
    await page.keyboard.type("one");
    await page.keyboard.press("Enter");
    await page.keyboard.type("two");
    assert.equal(await page.inputValue("#form-notes"), "one\ntwo");

    await page.focus("#form-press");
    await page.keyboard.press("Enter");
    assert.equal(await page.textContent("#form-press"), "Pressed 1");

    await page.focus("#form-password");
    await page.keyboard.press("Enter");
    assert.equal(await page.textContent("#submit-count"), "Submitted 0", "the required password is empty");
    await page.keyboard.type("secret");
    await page.keyboard.press("Enter");
    assert.equal(await page.textContent("#submit-count"), "Submitted 1");
    assertClean();
  });
});

describe("right-to-left", () => {
  const iconTransforms = () =>
    page.evaluate(() =>
      ["signOut", "link"].map((name) => getComputedStyle(document.querySelector(`[data-icon="${name}"]`)).transform),
    );

  // The thumb's centre relative to its track's centre, in CSS pixels.
  const thumbOffset = (label) =>
    page.evaluate((text) => {
      const field = Array.from(document.querySelectorAll(".ui-switch")).find((element) => element.textContent === text);
      const track = field.querySelector(".ui-switch-track").getBoundingClientRect();
      const thumb = field.querySelector(".ui-switch-thumb").getBoundingClientRect();
      return Math.round(thumb.left + thumb.width / 2 - (track.left + track.width / 2));
    }, label);

  for (const [dir, mirrored, checkedSide] of [
    ["ltr", "none", 1],
    ["rtl", "matrix(-1, 0, 0, 1, 0, 0)", -1],
  ]) {
    it(`in ${dir} pages mirrors only marked icons and moves a checked thumb ${checkedSide > 0 ? "right" : "left"}`, async () => {
      await page.evaluate((value) => document.documentElement.setAttribute("dir", value), dir);
      assert.deepEqual(await iconTransforms(), [mirrored, "none"]);

      assert.equal(await thumbOffset("Share Wi-Fi with viewers"), -8 * checkedSide, "unchecked");
      await page.click("text=Share Wi-Fi with viewers");
      await until(async () => (await thumbOffset("Share Wi-Fi with viewers")) === 8 * checkedSide, "the thumb to move 16 px");
      assertClean();
    });
  }
});
