import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { installFakeHost } from "./fakeHost.mjs";
import { browserFixture } from "./fixture.mjs";
import { openPage, until } from "./harness.mjs";

const fixture = browserFixture();

function assertClean(record) {
  assert.deepEqual(record.errors, [], "page errors");
  assert.deepEqual(record.violations, [], "security-policy violations");
  assert.deepEqual(record.console.filter((line) => line.type === "error"), [], "console errors");
}

const themeVariable = (page) =>
  page.evaluate(() => document.documentElement.style.getPropertyValue("--color-brand-rgb"));

// A design token and a page-wide rule, as the page's own style sheets set them.
const pageStyles = (page) =>
  page.evaluate(() => [
    getComputedStyle(document.documentElement).getPropertyValue("--text-base").trim(),
    getComputedStyle(document.body).boxSizing,
  ]);

describe("entry router", () => {
  const routes = [
    ["/", ["appMain", "ControlPanel"], ["obsMain", "OverlayWindow"]],
    ["/index.html", ["appMain", "ControlPanel"], ["obsMain", "OverlayWindow"]],
    ["/?window=overlay&overlayId=o1", ["appMain", "OverlayWindow"], ["obsMain", "ControlPanel"]],
    ["/tab/abc", ["obsMain"], ["appMain", "ControlPanel", "OverlayWindow"]],
    ["/tab/a%20b/overlay/x%2Fy", ["obsMain"], ["appMain", "ControlPanel", "OverlayWindow"]],
    ["//tab//abc", ["obsMain"], ["appMain"]],
    ["/tab/a/b", ["appMain", "ControlPanel"], ["obsMain"]],
    ["/tab/abc/overlay", ["appMain", "ControlPanel"], ["obsMain"]],
    ["/tab/%E0%A4%A", ["appMain", "ControlPanel"], ["obsMain"]],
  ];
  for (const [path, loaded, notLoaded] of routes) {
    it(`${path} loads ${loaded.join(" + ")}`, async () => {
      const { page, record } = await openPage(fixture.browser.context, fixture.site.origin + path);
      try {
        // The chunks wanted and the ones refused are alternatives, so once the wanted ones are
        // in, a refused one can no longer follow.
        await until(() => loaded.every((chunk) => record.chunks.includes(chunk)), `${loaded} (got ${record.chunks})`);
        for (const chunk of notLoaded) assert.ok(!record.chunks.includes(chunk), `${chunk} loaded: ${record.chunks}`);
        assert.equal(record.chunks[0], "index", "the entry router runs first");
        assertClean(record);
      } finally {
        await page.close();
      }
    });
  }
});

describe("without the host bridge", () => {
  it("the main window runs its bootstrap and logs to the console", async () => {
    const { page, record } = await openPage(fixture.browser.context, `${fixture.site.origin}/`);
    try {
      await until(() => record.chunks.includes("ControlPanel"), "the control panel");
      assertClean(record);
      assert.equal(await themeVariable(page), "99 102 241");
      assert.deepEqual(await pageStyles(page), ["14px", "border-box"]);
      const texts = record.console.map((line) => line.text);
      assert.ok(texts.some((text) => /^#1 bootstrap: starting \(steps=\d+\)$/.test(text)), texts.join("\n"));
      assert.ok(texts.some((text) => /^#\d+ bootstrap: finished$/.test(text)), texts.join("\n"));
      assert.ok(texts.includes("quit-protection listeners are unavailable outside the desktop shell"));
      assert.ok(!texts.some((text) => text.includes("clockFormat")), "no clock warning outside the host");
    } finally {
      await page.close();
    }
  });

  it("the browser-source page writes the theme and runs no bootstrap", async () => {
    const { page, record } = await openPage(fixture.browser.context, `${fixture.site.origin}/tab/abc`);
    try {
      await until(() => page.evaluate(() => document.getElementById("root").childElementCount > 0), "the page root");
      assertClean(record);
      assert.equal(await themeVariable(page), "99 102 241");
      assert.deepEqual(await pageStyles(page), ["14px", "border-box"]);
      assert.ok(!record.console.some((line) => line.text.includes("bootstrap")));
    } finally {
      await page.close();
    }
  });

  it("an overlay window runs no bootstrap and leaves the theme alone", async () => {
    const { page, record } = await openPage(fixture.browser.context, `${fixture.site.origin}/?window=overlay`);
    try {
      await until(() => record.chunks.includes("OverlayWindow"), "the overlay window page");
      assertClean(record);
      assert.equal(await themeVariable(page), "");
      assert.deepEqual(record.console, []);
    } finally {
      await page.close();
    }
  });
});

describe("with a host bridge", () => {
  it("the control panel's calls reach the host, and host events reach its listeners", async () => {
    const { page, record } = await openPage(fixture.browser.context, `${fixture.site.origin}/`, {
      initScript: installFakeHost,
      initArg: { label: "control", answers: { system_clock_format: { locale: "en-GB", hour12: true } } },
    });
    try {
      const finished = () =>
        page.evaluate(() => window.__hostCalls.some((call) => /^#\d+ bootstrap: finished$/.test(call.args.message ?? "")));
      await until(finished, "the bootstrap");
      await until(() => record.chunks.includes("ControlPanel"), "the control panel");
      assertClean(record);
      const calls = await page.evaluate(() => window.__hostCalls);
      assert.ok(calls.some((call) => call.cmd === "system_clock_format"), JSON.stringify(calls));
      // The sign-in check read the stored session from the secret store.
      assert.ok(calls.some((call) => call.cmd === "keychain_get"), JSON.stringify(calls));
      const logLines = calls.filter((call) => call.cmd === "log|write").map((call) => call.args);
      const bootstrapLines = logLines.filter(({ message }) => message.includes("bootstrap:"));
      assert.deepEqual(
        bootstrapLines.map(({ level, message }) => [level, message.replace(/\(steps=\d+\)$/, "(steps=N)").replace(/^#\d+ /, "")]),
        [
          [3, "bootstrap: starting (steps=N)"],
          [3, "bootstrap: finished"],
        ],
      );
      assert.equal(bootstrapLines[0].message.startsWith("#1 "), true);
      for (const line of logLines) assert.match(line.location, /\/assets\/[\w-]+\.js:\d+:\d+$/);

      // The two host-event listeners, the overlay windows' move listener and the title bar's
      // resize listener.
      await until(() => page.evaluate(() => window.__subscriberCount() === 4), "the host-event listeners");
      await page.evaluate(() => window.__deliver("open-settings"));
      await until(
        () => record.console.some((line) => line.text === "open-settings received; navigating to settings"),
        "the open-settings line",
      );
    } finally {
      await page.close();
    }
  });

  it("an overlay window refused the log and the clock writes its warning to the console", async () => {
    const { page, record } = await openPage(fixture.browser.context, `${fixture.site.origin}/?window=overlay&overlayId=o1`, {
      initScript: installFakeHost,
      initArg: {
        label: "ov-s1-o1",
        refused: ["log|write", "system_clock_format"],
        answers: { "window|outer_position": { x: 0, y: 0 }, "window|scale_factor": 1 },
      },
    });
    try {
      await until(() => record.console.some((line) => line.type === "warning"), "the clock-format warning");
      await until(() => record.chunks.includes("OverlayWindow"), "the overlay window page");
      // The page fits its window to its content once it has drawn, keeping the sides its
      // placement is anchored to (the bottom, by default) where they were.
      const calls = () => page.evaluate(() => window.__hostCalls.map((call) => call.cmd));
      await until(async () => (await calls()).includes("window|set_size"), "the auto-resize");
      assertClean(record);
      assert.deepEqual(await calls(), [
        "system_clock_format",
        "log|write",
        "window|outer_position",
        "window|scale_factor",
        "window|set_position",
        "window|set_size",
      ]);
      assert.deepEqual(
        record.console.map(({ type, text }) => [type, text]),
        [["warning", "#1 clockFormat: reading the system clock format failed (error=system_clock_format not allowed on window ov-s1-o1)"]],
      );
    } finally {
      await page.close();
    }
  });
});
