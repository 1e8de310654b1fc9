// The OBS / vMix panel and the overlays panel in Chromium against the stand-in, in the hosted-session
// and the host-viewer workspace, their feed commands sent to the native feed server, which npm ws
// feed clients read. Screenshots in English and Arabic go to $SCREENSHOT_DIR (default: a
// temporary folder).
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { startStandIn } from "../service/index.mjs";
import { catalogue as text } from "../support/catalogue.mjs";
import { channelTo, feedFor, startFeedServer } from "../support/feedServer.mjs";
import { installFakeHost } from "./fakeHost.mjs";
import { signInThroughStores } from "./fixture.mjs";
import { launchChromium, openPage, until } from "./harness.mjs";
import { serveStandInPages } from "./standInPages.mjs";

const SHOTS = process.env.SCREENSHOT_DIR ?? mkdtempSync(join(tmpdir(), "dorvane-feed-panel-"));
mkdirSync(SHOTS, { recursive: true });
const HOST = { email: "host@demo.test", password: "demo-pass-1" };
const FEED_BINDING = "__feedCommand";

let feedServer;
let standIn;
let site;
let browser;

before(async () => {
  feedServer = await startFeedServer();
  standIn = await startStandIn({ hostMonitorOutputs: true });
  site = await serveStandInPages(standIn.regions);
  browser = await launchChromium({ extraArgs: ["--ignore-certificate-errors"] });
  await browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: site.origin });
  const command = channelTo(feedServer);
  await browser.context.exposeBinding(FEED_BINDING, async (_source, cmd, args) => {
    try {
      return { value: await command(cmd, args) };
    } catch (error) {
      return { error: error.message };
    }
  });
});

after(async () => {
  await browser?.close();
  await site?.close();
  await standIn?.close();
  await feedServer?.stop();
});

const shot = (target, name) => target.screenshot({ path: join(SHOTS, `${name}.png`) });
const serverInfo = async () => JSON.parse(await feedServer.command("info"));

// A signed-in main window on a fresh feed tab; `lanWish` is the stored LAN-mode wish (null: none,
// as on a fresh installation).
async function signedIn({ language = "en", lanWish = "false", refused = [] } = {}) {
  const tabId = randomUUID();
  const opened = await openPage(browser.context, `${site.origin}/`, {
    initScript: ([fake, options]) => {
      localStorage.setItem("i18nextLng", options.language);
      localStorage.setItem("obs_tab_id", options.tabId);
      localStorage.removeItem("obs_background_mode");
      if (options.lanWish === null) localStorage.removeItem("obs_lan_mode");
      else localStorage.setItem("obs_lan_mode", options.lanWish);
      new Function(`return (${fake})`)()({ label: "control", keychain: true, windows: true, feed: options.feed, refused: options.refused });
    },
    initArg: [installFakeHost.toString(), { language, tabId, lanWish, refused, feed: FEED_BINDING }],
  });
  const { page } = opened;
  await page.setViewportSize({ width: 1440, height: 900 });
  await signInThroughStores(page, HOST);
  return { ...opened, tabId, language };
}

// Each workspace answers its session id, the OBS / vMix panel and the panel that holds the
// overlay controls.
async function openHostedWorkspace({ page, language }) {
  await page.getByRole("button", { name: text(language, "sessions.filterAll"), exact: true }).click();
  await page.getByRole("button", { name: text(language, "sessions.filterAllTime") }).click();
  await page.getByRole("button", { name: text(language, "sessions.openAriaLabel", { name: "Demo service" }) }).click();
  await page.getByTestId("session-workspace").waitFor();
  return { sessionId: "session-demo", obs: page.getByTestId("session-workspace-obs").locator(".obs-panel"), overlays: page.getByTestId("session-workspace-overlays") };
}

async function openHostViewerWorkspace({ page, language }) {
  const sessionId = await page.evaluate(async () => {
    const s = window.__dorvaneStores;
    const created = await s.hostStore.createSession({ venueId: s.hostStore.venues[0].venueId, sessionName: "Elsewhere", inputLanguage: "en", sendStats: false, sendSummary: false, sendTranscription: false, shareWifi: false });
    await s.hostStore.startSession(created.sessionId, "elsewhere-connection");
    return created.sessionId;
  });
  await page.getByRole("button", { name: text(language, "sessions.filterActive"), exact: true }).click();
  await page.getByRole("button", { name: text(language, "sessions.filterAllTime") }).click();
  await page.getByRole("button", { name: text(language, "sessions.joinAsHostViewerAriaLabel", { name: "Elsewhere" }) }).click();
  await page.getByTestId("host-viewer-workspace").waitFor({ timeout: 20_000 });
  const overlays = page.getByTestId("host-viewer-workspace").getByRole("region", { name: text(language, "workspace.overlaysPanelTitle"), exact: true });
  return { sessionId, obs: overlays.locator(".obs-panel"), overlays };
}

const WORKSPACES = [
  ["the hosted-session workspace", openHostedWorkspace],
  ["the host-viewer workspace", openHostViewerWorkspace],
];

const valueIn = (locator) => locator.locator(".ui-copyable-value").textContent();
const lanSwitch = (obs) => obs.getByRole("checkbox", { name: "LAN mode" });
// The drawn track covers the transparent checkbox: a click lands on the label, as a user's does.
const toggleLan = (obs) => obs.locator("label.ui-switch", { hasText: "LAN mode" }).click();

// The first frame the feed client has received, from the `from`th on, that `matches`.
async function frameSeen(feed, matches, what, from = 0) {
  return until(() => feed.messages.slice(from).map((message) => JSON.parse(message.text)).find(matches), what);
}

async function addCaptionOverlay(overlays, language = "en") {
  await overlays.getByRole("button", { name: text(language, "workspace.addOverlay") }).click();
}

function assertClean(record) {
  assert.deepEqual(record.errors, [], "page errors");
  assert.deepEqual(record.violations, [], "security-policy violations");
}

for (const [workspace, openWorkspace] of WORKSPACES) {
  describe(`the OBS / vMix panel in ${workspace}`, () => {
    it("without a server answering shows only its title, Stopped and the host's refusal", async () => {
      standIn.control.reset();
      const opened = await signedIn({ refused: ["obs_get_server_info"] });
      const { obs } = await openWorkspace(opened);
      await obs.locator(".obs-panel-error").waitFor();
      assert.equal(await obs.locator(".obs-panel-title").textContent(), "OBS / vMix");
      assert.equal(await obs.locator(".obs-panel-status").textContent(), "Stopped");
      assert.equal(await obs.locator(".obs-panel-error").textContent(), "obs_get_server_info not allowed on window control");
      assert.equal(await obs.getByRole("alert").count(), 1);
      assert.deepEqual(await obs.locator(":scope > *").evaluateAll((nodes) => nodes.map((node) => node.className)), ["obs-panel-header", "obs-panel-error"]);
      assertClean(opened.record);
      await opened.page.close();
    });

    it("in loopback mode offers no LAN address; solid publishes #00FF00 and chroma keeps the picked colour", async () => {
      standIn.control.reset();
      await feedServer.lan(false);
      const { port } = await serverInfo();
      const opened = await signedIn({ lanWish: "false" });
      const { obs } = await openWorkspace(opened);
      await obs.locator(".obs-panel-status", { hasText: `Running on port ${port}` }).waitFor();
      assert.equal(await obs.locator(".obs-panel-lan-warning").count(), 0);
      assert.equal(await lanSwitch(obs).isChecked(), false);
      const composite = obs.locator(".obs-panel-section").first();
      assert.equal(await valueIn(composite), `http://127.0.0.1:${port}/tab/${opened.tabId}`);
      assert.equal(await obs.locator(".ui-copyable-value").count(), 1);
      assert.equal(await obs.locator(".obs-panel-hint").first().textContent(), "Browser Source size: 1920 x 1080 (composite)");

      const feed = feedFor(await valueIn(composite));
      await feed.opened;
      const background = obs.getByRole("combobox", { name: "Background" });
      const backgroundFrame = (hex) => (frame) => frame.type === "background" && frame.background === hex;
      await background.selectOption("solid");
      assert.deepEqual(await frameSeen(feed, backgroundFrame("#00FF00"), "the solid background frame"), {
        tabId: opened.tabId,
        type: "background",
        background: "#00FF00",
      });
      const colour = obs.getByLabel("Background color");
      assert.equal(await colour.inputValue(), "#00ff00");
      assert.equal(new URL(await valueIn(composite)).searchParams.get("bg"), "solid=00FF00");

      await colour.fill("#3366cc");
      await frameSeen(feed, backgroundFrame("#3366CC"), "the picked colour's frame");
      let seen = feed.messages.length;
      await background.selectOption("chroma");
      await frameSeen(feed, backgroundFrame("#3366CC"), "the chroma frame", seen);
      assert.equal(await colour.inputValue(), "#3366cc");
      assert.equal(new URL(await valueIn(composite)).searchParams.get("bg"), "chroma=3366CC");

      seen = feed.messages.length;
      await background.selectOption("transparent");
      await frameSeen(feed, backgroundFrame("transparent"), "the transparent frame", seen);
      assert.equal(await colour.count(), 0);
      assert.equal(await valueIn(composite), `http://127.0.0.1:${port}/tab/${opened.tabId}`);
      feed.socket.close(1000);
      await feed.closed;
      assertClean(opened.record);
      await opened.page.close();
    });

    it("on a fresh installation turns LAN mode on: the warning and addresses carrying a token; the switch turns it off", async () => {
      standIn.control.reset();
      await feedServer.lan(false);
      const opened = await signedIn({ lanWish: null });
      const { obs } = await openWorkspace(opened);
      const warning = obs.locator(".obs-panel-lan-warning");
      await warning.waitFor();
      assert.equal(await warning.getAttribute("role"), "alert");
      assert.equal(
        await warning.textContent(),
        "LAN mode allows anyone on your local network with the link to access live captions. Only enable on trusted networks.",
      );
      const info = await serverInfo();
      assert.equal(info.lanEnabled, true);
      assert.equal(await obs.locator(".obs-panel-status").textContent(), `Running on port ${info.port}`);
      assert.equal(await lanSwitch(obs).isChecked(), true);
      const lanSection = obs.locator(".obs-panel-section").last();
      const lanUrl = new URL(await valueIn(lanSection));
      assert.equal(lanUrl.searchParams.get("t"), info.lanToken);
      assert.ok(info.lanToken, "a LAN token");
      const composite = new URL(await valueIn(obs.locator(".obs-panel-section").first()));
      assert.equal(composite.searchParams.get("t"), info.lanToken);
      assert.equal(composite.pathname, `/tab/${opened.tabId}`);
      // The token opens the feed.
      const feed = feedFor(composite.toString());
      await feed.opened;
      feed.socket.close(1000);
      await feed.closed;

      await toggleLan(obs);
      await until(async () => (await warning.count()) === 0, "the warning gone");
      const loopback = await serverInfo();
      assert.equal(loopback.lanEnabled, false);
      assert.equal(await lanSwitch(obs).isChecked(), false);
      assert.equal(await valueIn(obs.locator(".obs-panel-section").first()), `http://127.0.0.1:${loopback.port}/tab/${opened.tabId}`);
      assert.equal(await opened.page.evaluate(() => localStorage.getItem("obs_lan_mode")), "false");
      assertClean(opened.record);
      await opened.page.close();
    });

    it("a refused LAN switch shows the host's text with the switch left off, until the next success", async () => {
      standIn.control.reset();
      await feedServer.lan(false);
      const opened = await signedIn({ lanWish: "false", refused: ["obs_set_lan_mode"] });
      const { obs, overlays } = await openWorkspace(opened);
      await obs.locator(".obs-panel-status", { hasText: "Running on port" }).waitFor();
      await toggleLan(obs);
      const error = obs.locator(".obs-panel-error");
      await error.waitFor();
      assert.equal(await error.textContent(), "obs_set_lan_mode not allowed on window control");
      assert.equal(await error.getAttribute("role"), "alert");
      assert.equal(await lanSwitch(obs).isChecked(), false);
      assert.equal(await obs.locator(".obs-panel-lan-warning").count(), 0);
      assert.equal((await serverInfo()).lanEnabled, false);
      // Registering the new overlay's topic succeeds and clears the line.
      await addCaptionOverlay(overlays);
      await obs.locator(".obs-panel-overlay-item").waitFor();
      await until(async () => (await error.count()) === 0, "the error line gone");
      assertClean(opened.record);
      await opened.page.close();
    });

    it("an overlay added from the panel registers its feed, takes the dialog's changes, copies its address and is removed", async () => {
      standIn.control.reset();
      await feedServer.lan(false);
      const opened = await signedIn({ lanWish: "false" });
      const { page } = opened;
      const { sessionId, obs, overlays } = await openWorkspace(opened);
      await obs.locator(".obs-panel-status", { hasText: "Running on port" }).waitFor();
      assert.equal(await obs.locator(".obs-panel-overlay-list").count(), 0);
      await addCaptionOverlay(overlays);
      const item = obs.locator(".obs-panel-overlay-item");
      await item.waitFor();
      assert.equal(await obs.locator(".obs-panel-section-title").textContent(), "Overlay URLs");
      const [overlay] = await page.evaluate((id) => window.__dorvaneStores.overlaysStore.listForSession(id).map((entry) => ({ ...entry })), sessionId);
      assert.equal(await item.locator(".obs-panel-overlay-name").textContent(), overlay.language);
      assert.equal(await item.locator(".obs-panel-hint").textContent(), `Browser Source size: ${overlay.obsSize.width} x ${overlay.obsSize.height} (lower-third)`);
      const overlayUrl = await valueIn(item);
      assert.equal(overlayUrl, `http://127.0.0.1:${(await serverInfo()).port}/tab/${opened.tabId}/overlay/${overlay.overlayId}`);

      const feed = feedFor(overlayUrl);
      await feed.opened;
      const config = await frameSeen(feed, (frame) => frame.type === "config", "the overlay's config frame");
      assert.deepEqual(
        [config.tabId, config.overlayId, config.sessionId, config.overlayType, config.language],
        [opened.tabId, overlay.overlayId, sessionId, "translation", overlay.language],
      );
      assert.equal(config.appearance.fontSizePx, overlay.appearance.fontSizePx);

      const row = overlays.getByTestId(`overlay-row-${overlay.overlayId}`);
      await row.getByRole("button", { name: "Configure" }).click();
      const dialog = page.getByRole("dialog", { name: "Configure" });
      await dialog.waitFor();
      const seen = feed.messages.length;
      await dialog.getByRole("button", { name: "Increase font size" }).click();
      const larger = await frameSeen(feed, (frame) => frame.type === "config", "the config frame after +", seen);
      assert.equal(larger.appearance.fontSizePx, overlay.appearance.fontSizePx + 2);
      await dialog.getByRole("button", { name: "Close" }).click();
      await until(async () => (await dialog.count()) === 0, "the dialog closed");

      const clipboardHolds = (value) => until(async () => (await page.evaluate(() => navigator.clipboard.readText())) === value, `the clipboard holding ${value}`);
      await item.getByRole("button", { name: "Copy URL" }).click();
      await clipboardHolds(overlayUrl);
      await page.evaluate(() => navigator.clipboard.writeText(""));
      await row.getByRole("button", { name: "Copy OBS/vMix URL" }).click();
      await clipboardHolds(overlayUrl);

      await row.getByRole("button", { name: "Remove" }).click();
      assert.equal(await feed.closed, 1001);
      await until(async () => (await obs.locator(".obs-panel-overlay-list").count()) === 0, "the overlay list gone");
      assertClean(opened.record);
      await page.close();
    });
  });
}

describe("the overlays and OBS / vMix panels in English and Arabic", () => {
  for (const language of ["en", "ar"]) {
    for (const [workspace, openWorkspace] of WORKSPACES) {
      it(`draws ${workspace}'s panels and the configure dialog in ${language}`, async () => {
        standIn.control.reset();
        await feedServer.lan(false);
        const opened = await signedIn({ language, lanWish: null });
        const { page } = opened;
        assert.equal(await page.evaluate(() => document.documentElement.dir), language === "ar" ? "rtl" : "ltr");
        const { obs, overlays } = await openWorkspace(opened);
        await obs.locator(".obs-panel-lan-warning").waitFor();
        assert.equal(await obs.locator(".obs-panel-lan-warning").textContent(), text(language, "obs.lanSecurityWarning"));
        assert.equal(await obs.locator(".obs-panel-status").textContent(), text(language, "obs.statusRunning", { port: (await serverInfo()).port }));
        await addCaptionOverlay(overlays, language);
        await obs.locator(".obs-panel-overlay-item").waitFor();
        await obs.getByRole("combobox", { name: text(language, "obs.backgroundLabel") }).selectOption("solid");
        await obs.getByLabel(text(language, "obs.backgroundColor")).waitFor();
        const name = workspace.includes("host-viewer") ? "host-viewer" : "hosted";
        // Tall enough that the workspace does not scroll inside the window, so each panel is drawn whole.
        await page.setViewportSize({ width: 1440, height: 2600 });
        await shot(page, `${name}-workspace-${language}`);
        await shot(overlays, `${name}-overlays-panel-${language}`);
        if (name === "hosted") await shot(obs, `${name}-obs-panel-${language}`);
        await page.setViewportSize({ width: 1440, height: 900 });
        await overlays.locator(".overlay-list-controls__row").getByRole("button", { name: text(language, "overlay.configure") }).click();
        const dialog = page.getByRole("dialog", { name: text(language, "overlay.configure") });
        await dialog.waitFor();
        await shot(page, `${name}-configure-dialog-${language}`);
        assertClean(opened.record);
        await page.close();
      });
    }
  }
});
