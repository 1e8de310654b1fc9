// Weekly schedules and session deadlines in the real application (test variant) against the
// stand-in, with the main window closed to the tray: a schedule due at start creates and opens its
// session, a deadline rings (showing the window again) and closes its session, a due warning opens
// the dialog whose extension moves the end, auto turn-off set in an open workspace warns at once and
// its close ends that workspace, a close in flight cannot be extended and rings no more alarms,
// a nearer deadline's warning shows over an open one before its close, a creation answered after
// the call limit leaves one session for its occurrence, a warning found due after a restart rings
// once with its notification, the warning of a session the service ended goes, Save schedule
// refuses a schedule that could not run, and sign-out clears both alarm groups. The records go
// into local storage and the page is reloaded to read them. The computer's zone comes from TZ.
// Notifications go to python-dbusmock's notification daemon on a session bus of the test's own.
// Runs under the machine-wide lock: the stand-in's ports are fixed.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { DEMO_VENUE_ID } from "../service/index.mjs";
import { ensureWindowManager, visibleWindows } from "./desktop.mjs";
import { removeAppHome, startApp, until } from "./harness.mjs";
import { startTestMicrophone } from "./testMicrophone.mjs";
import { evaluate, requireVariant, startVariantStandIn, VARIANT_BINARY } from "./variant.mjs";
import { button, click, find, type, waitFor } from "./webdriver.mjs";

const ZONE = "America/New_York";
const STEP = { timeout: 60_000 };

let stopWindowManager;
let mic;
let standIn;
let app;
let scope;
let home;
let bus;
const children = [];

// A draft the session form would save: a language, and stats to an address of its own (the demo
// venue has no e-mail).
const DRAFT = {
  sessionName: "",
  sessionDescription: "",
  inputLanguage: "en",
  sendTranscription: false,
  sendSummary: false,
  reportsEmail: "",
  sendStats: true,
  statsEmail: "stats@demo.test",
  wifiNetworkName: "",
  wifiPassword: "",
  shareWifi: false,
  expectedStartAt: "",
  expectedEndAt: "",
  contextMode: "none",
  customContext: null,
  endpointDelayMs: 2000,
  inputDeviceId: "",
};

// Page calls that fail while the page reloads count as not yet.
const settled = (condition) => async () => {
  try {
    return await condition();
  } catch {
    return false;
  }
};

const ready = () =>
  evaluate(
    app,
    `const s = window.__dorvaneStores;
     return s?.authStore?.isAuthenticated === true && Boolean(s.profileStore.profile?.cognitoUsername) && s.hostStore.bootstrapLoading === false && s.hostStore.venues.length > 0;`,
  );

// Writes the records into local storage and reloads the page, which reads them at start.
async function storeAndReload({ schedules, deadlines }) {
  await evaluate(
    app,
    `localStorage.setItem("overlay.schedules", JSON.stringify(args[0]));
     localStorage.setItem("overlay.sessionDeadlines", JSON.stringify(args[1]));
     setTimeout(() => location.reload(), 50);
     return true;`,
    schedules,
    deadlines,
  );
  await new Promise((done) => setTimeout(done, 500));
  await until(settled(ready), "the reloaded page signed in with its venues", 30_000);
}

const messages = () => evaluate(app, "return window.__dorvaneStores.messagesStore.items.map((item) => item.message);");
const waitForMessage = (text) => until(settled(async () => (await messages()).includes(text)), `the message "${text}"`, 30_000);
const mainWindowShown = async () => (await visibleWindows()).length > 0;

async function closeToTray() {
  await evaluate(app, `document.querySelector(".titlebar-btn.close").click(); return true;`);
  await until(async () => !(await mainWindowShown()), "the main window hidden to the tray");
}

async function createSession(sessionName) {
  return evaluate(
    app,
    `const created = await window.__dorvaneStores.hostStore.createSession({ venueId: args[0], sessionName: args[1], inputLanguage: "en" });
     if (!created) throw new Error(window.__dorvaneStores.hostStore.error);
     return created.sessionId;`,
    DEMO_VENUE_ID,
    sessionName,
  );
}

// The weekday, hour and minute in `ZONE` of `instant`.
function zonedClock(instant) {
  const parts = Object.fromEntries(
    new Intl.DateTimeFormat("en-US", { timeZone: ZONE, weekday: "short", hour: "numeric", minute: "numeric", hourCycle: "h23" })
      .formatToParts(new Date(instant))
      .map((part) => [part.type, part.value]),
  );
  return { weekday: parts.weekday.toUpperCase(), hour: Number(parts.hour), minute: Number(parts.minute) };
}

// A session bus of the test's own with a notification daemon that logs every Notify.
async function startNotificationBus(logfile) {
  const daemon = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "inherit"] });
  children.push(daemon);
  let output = "";
  daemon.stdout.on("data", (chunk) => (output += chunk));
  await until(() => output.includes("\n"), "a private session bus", 10_000);
  const address = output.trim();
  const mock = spawn("/usr/bin/python3", ["-m", "dbusmock", "--template", "notification_daemon", "--logfile", logfile], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
    stdio: "ignore",
  });
  children.push(mock);
  await until(() => existsSync(logfile), "the notification daemon's mock", 15_000);
  return address;
}

// The notifications shown so far: when (ms since the epoch), title and body.
function notifications() {
  const file = join(home, "notifications.log");
  if (!existsSync(file)) return [];
  return readFileSync(file, "utf8")
    .split("\n")
    .map((line) => line.match(/^([\d.]+) Notify "[^"]*" \d+ "[^"]*" "([^"]*)" "([^"]*)"/))
    .filter(Boolean)
    .map((match) => ({ at: Number(match[1]) * 1000, title: match[2], body: match[3] }));
}

async function launch() {
  app = await startApp({ binary: VARIANT_BINARY, home, env: { ...mic.env, TZ: ZONE, DBUS_SESSION_BUS_ADDRESS: bus }, acceptInsecureCerts: true });
  await until(settled(() => evaluate(app, "return window.__dorvaneStores?.authStore?.hasChecked === true;")), "the first sign-in check", 30_000);
  await evaluate(app, "await window.__dorvaneStores.authStore.signInWithPassword('host@demo.test', 'demo-pass-1'); return true;");
  await until(settled(ready), "the signed-in profile and venues", 30_000);
}

before(async () => {
  requireVariant();
  stopWindowManager = await ensureWindowManager();
  mic = await startTestMicrophone();
  standIn = await startVariantStandIn();
  home = mkdtempSync(join(tmpdir(), "dorvane-schedules-"));
  bus = await startNotificationBus(join(home, "notifications.log"));
  await launch();
  scope = await evaluate(
    app,
    `const { regionStore, profileStore } = window.__dorvaneStores;
     return { environment: regionStore.environment, region: regionStore.currentRegionCode, userId: profileStore.profile.cognitoUsername };`,
  );
  assert.equal(await evaluate(app, "return Intl.DateTimeFormat().resolvedOptions().timeZone;"), ZONE);
});

after(async () => {
  await app?.stop();
  await standIn?.close();
  await mic?.close();
  await stopWindowManager?.();
  for (const child of children.reverse()) child.kill();
  if (home && !process.env.KEEP_HOME) await removeAppHome(home);
});

describe("schedules and deadlines in the application", { concurrency: false }, () => {
  let scheduledSessionId;

  it("a schedule due at start creates its session, says so and opens it", STEP, async () => {
    await closeToTray();
    const schedule = {
      id: "schedule-morning",
      ...scope,
      nameTemplate: "Morning service",
      venueId: DEMO_VENUE_ID,
      ...zonedClock(Date.now() - 60_000),
      draft: DRAFT,
      enabled: true,
      autoStart: true,
    };
    await storeAndReload({ schedules: [schedule], deadlines: [] });
    await waitForMessage("\u2068Morning service\u2069 created automatically — press Start Session to go live.");

    const created = standIn.control.sessions().filter((session) => session.sessionName === "Morning service");
    assert.equal(created.length, 1);
    assert.equal(created[0].venueId, DEMO_VENUE_ID);
    assert.equal(created[0].createInput.statsEmail, "stats@demo.test");
    assert.equal(created[0].inputLanguage, "en");
    scheduledSessionId = created[0].sessionId;
    await until(
      () => evaluate(app, "return window.__dorvaneStores.sessionSelectionStore.selectedSession?.sessionId === args[0];", scheduledSessionId),
      "the created session opened",
    );
    const [stored] = await evaluate(app, `return JSON.parse(localStorage.getItem("overlay.schedules"));`);
    assert.deepEqual(
      stored.runHistory.map((run) => [run.outcome, run.sessionId]),
      [["started", scheduledSessionId]],
    );
    assert.equal(await mainWindowShown(), false, "the window stays in the tray");
    assert.match(app.logText(), /set_schedule_alarms: schedule-start: 1 pending/);
  });

  it("a deadline 20 s ahead rings, shows the window again and closes its session", STEP, async () => {
    assert.equal(await mainWindowShown(), false);
    // Its warning dismissed: a warning due rings too, and would show the window first.
    const endsAt = Date.now() + 20_000;
    const deadline = { sessionId: scheduledSessionId, sessionName: "Morning service", ...scope, endsAt, warningDismissedFor: endsAt };
    const schedules = await evaluate(app, `return JSON.parse(localStorage.getItem("overlay.schedules"));`);
    await storeAndReload({ schedules, deadlines: [deadline] });
    assert.equal(await mainWindowShown(), false, "hidden until the alarm");

    await until(() => app.logText().includes(`schedule alarm: session-deadline/${scheduledSessionId}:end`), "the deadline's alarm", 40_000);
    await until(mainWindowShown, "the main window shown by the alarm");
    await waitForMessage("\u2068Morning service\u2069 was closed automatically.");
    assert.equal(standIn.control.session({ sessionId: scheduledSessionId }).sessionStatus, "TERMINATED");
    assert.deepEqual(await evaluate(app, `return JSON.parse(localStorage.getItem("overlay.sessionDeadlines"));`), []);
  });

  it("a deadline whose warning is due opens the dialog, and extending moves the end", STEP, async () => {
    const sessionId = await createSession("Evening service");
    const endsAt = Date.now() + 10 * 60_000;
    const schedules = await evaluate(app, `return JSON.parse(localStorage.getItem("overlay.schedules"));`);
    await storeAndReload({ schedules, deadlines: [{ sessionId, sessionName: "Evening service", ...scope, endsAt }] });

    const dialog = () =>
      evaluate(app, `return [...document.querySelectorAll("[role=dialog]")].map((element) => element.textContent).find((text) => text.includes("Session ending soon")) ?? null;`);
    const shown = await until(settled(dialog), "the Session ending soon dialog");
    assert.match(shown, /Evening service will close automatically at \u2068/);

    const pressed = await evaluate(
      app,
      `const extend = [...document.querySelectorAll("[role=dialog] button")].find((button) => button.textContent.trim() === "+15 min");
       if (!extend) return false;
       extend.click();
       return true;`,
    );
    assert.equal(pressed, true, "the dialog offers +15 min");
    const text = await until(
      settled(async () => (await messages()).find((message) => message.startsWith("\u2068Evening service\u2069 now closes at "))),
      "the extension's message",
    );
    const [stored] = await evaluate(app, `return JSON.parse(localStorage.getItem("overlay.sessionDeadlines"));`);
    assert.equal(stored.endsAt, endsAt + 15 * 60_000);
    const minute = String(zonedClock(stored.endsAt).minute).padStart(2, "0");
    assert.match(text, new RegExp(`^\u2068Evening service\u2069 now closes at \u2068\\d{1,2}:${minute}\\b.*\u2069\\.$`));
    await until(async () => (await dialog()) === null, "the dialog closed by the extension");
  });

  it("auto turn-off a minute ahead warns at once; its close ends the open workspace and goes back to the list", { timeout: 150_000 }, async () => {
    const sessionId = await createSession("Noon service");
    await evaluate(
      app,
      `window.__dorvaneStores.sessionSelectionStore.select({ sessionId: args[0], sessionName: "Noon service", venueId: args[1] }); return true;`,
      sessionId,
      DEMO_VENUE_ID,
    );
    await waitFor(app, "[data-testid=session-workspace] .minutes-picker__custom input[type=number]", "the session's workspace with its auto turn-off");
    const workspaceText = () => evaluate(app, `return document.querySelector("[data-testid=session-workspace]")?.textContent ?? null;`);
    assert.match(await workspaceText(), /Ready/);
    await type(app, await find(app, "css selector", "[data-testid=session-workspace] .minutes-picker__custom input[type=number]"), "1");
    const setAt = Date.now();
    await click(app, await button(app, "Turn off in"));

    // The warning is due at once: the dialog comes well before the end, not at it.
    const dialog = () =>
      evaluate(app, `return [...document.querySelectorAll("[role=dialog]")].some((element) => element.textContent.includes("Noon service will close automatically at"));`);
    await until(settled(dialog), "the Session ending soon dialog", 15_000);
    assert.ok(Date.now() - setAt < 30_000, "the warning came at once");

    await until(settled(async () => (await messages()).includes("\u2068Noon service\u2069 was closed automatically.")), "the automatic close", 90_000);
    const ended = await workspaceText();
    assert.match(ended, /Ended/);
    assert.doesNotMatch(ended, /Ready/);
    assert.equal(
      await evaluate(app, `return document.querySelectorAll("[data-testid=session-workspace] .session-edit-panel, [data-testid=session-workspace] [data-testid=mic-picker]").length;`),
      0,
      "no edits or meter for an ended session",
    );
    await until(
      () => evaluate(app, `return document.querySelector("[data-testid=sessions-workspace]") !== null && window.__dorvaneStores.sessionSelectionStore.selectedSession === null;`),
      "back to the session list",
    );
    assert.equal(standIn.control.session({ sessionId }).sessionStatus, "TERMINATED");
  });

  it("extending while the automatic close is in flight: the dialog says it is closing, few alarms ring, and the close stands", { timeout: 150_000 }, async () => {
    const sessionId = await createSession("Late service");
    await evaluate(
      app,
      `window.__dorvaneStores.sessionSelectionStore.select({ sessionId: args[0], sessionName: "Late service", venueId: args[1] }); return true;`,
      sessionId,
      DEMO_VENUE_ID,
    );
    const minutes = "[data-testid=session-workspace] .minutes-picker__custom input[type=number]";
    await waitFor(app, minutes, "the session's workspace with its auto turn-off");
    // The service answers the close 20 s after the end.
    standIn.control.delayNext({ operation: "EndHostSession", ms: 20_000 });
    await type(app, await find(app, "css selector", minutes), "1");
    await click(app, await button(app, "Turn off in"));
    const dialogText = () =>
      evaluate(app, `return [...document.querySelectorAll("[role=dialog]")].map((element) => element.textContent).find((text) => text.includes("Late service will close automatically at")) ?? null;`);
    await until(settled(dialogText), "the Session ending soon dialog", 15_000);

    const closing = () => evaluate(app, "return window.__dorvaneStores.sessionDeadlinesStore.isClosing(args[0]);", sessionId);
    await until(settled(closing), "the automatic close in flight", 90_000);
    const from = app.logText().length;
    await new Promise((done) => setTimeout(done, 2_200));
    const shown = await dialogText();
    assert.match(shown, /Closing the session now…/);
    assert.equal(
      await evaluate(app, `return [...document.querySelectorAll("[role=dialog] button")].some((element) => element.textContent.trim() === "+15 min");`),
      false,
      "the dialog offers no extension while the close is in flight",
    );
    assert.match(await evaluate(app, `return document.querySelector("[data-testid=session-workspace]").textContent;`), /Closing the session now…/);
    assert.equal(await evaluate(app, "return window.__dorvaneStores.sessionDeadlinesStore.extend(args[0], 15);", sessionId), false);

    await waitForMessage("\u2068Late service\u2069 was closed automatically.");
    const rings = app.logText().slice(from).split("\n").filter((line) => line.includes(`schedule alarm: session-deadline/${sessionId}`));
    assert.ok(rings.length <= 3, `${rings.length} alarm rings while the close was in flight`);
    assert.equal((await messages()).some((message) => message.startsWith("\u2068Late service\u2069 now closes at")), false);
    assert.equal(standIn.control.session({ sessionId }).sessionStatus, "TERMINATED");
    assert.equal(await evaluate(app, "return window.__dorvaneStores.sessionDeadlinesStore.get(args[0]) ?? null;", sessionId), null);
  });

  it("a nearer deadline set while another's warning is open shows its own warning before its close", { timeout: 90_000 }, async () => {
    const first = await createSession("First service");
    const second = await createSession("Second service");
    // As "Turn off in N min" sets them: the first in 14 minutes, then the second in 2.
    const track = (sessionId, sessionName, minutes) =>
      evaluate(
        app,
        `window.__dorvaneStores.sessionDeadlinesStore.track({ sessionId: args[0], sessionName: args[1], ...args[2], endsAt: Date.now() + args[3] * 60_000 }); return true;`,
        sessionId,
        sessionName,
        scope,
        minutes,
      );
    const dialogFor = (name) =>
      evaluate(app, `return [...document.querySelectorAll("[role=dialog]")].some((element) => element.textContent.includes(args[0] + " will close automatically at"));`, name);
    await track(first, "First service", 14);
    await until(settled(() => dialogFor("First service")), "the first session's warning", 15_000);
    await track(second, "Second service", 2);
    await until(settled(() => dialogFor("Second service")), "the second session's warning", 30_000);
    assert.notEqual(standIn.control.session({ sessionId: second }).sessionStatus, "TERMINATED", "the warning came before the close");
    assert.match(app.logText(), new RegExp(`schedule alarm: session-deadline/${second}:warning`));
    assert.equal(await evaluate(app, "return window.__dorvaneStores.sessionDeadlinesStore.warningShown(window.__dorvaneStores.sessionDeadlinesStore.get(args[0]));", second), true);

    // Cancelled as the workspace's auto turn-off is; the first's warning is on screen again.
    await evaluate(app, "window.__dorvaneStores.sessionDeadlinesStore.forget(args[0]); return true;", second);
    await until(settled(async () => !(await dialogFor("Second service")) && (await dialogFor("First service"))), "the first session's warning back");
    await evaluate(app, "window.__dorvaneStores.sessionDeadlinesStore.forget(args[0]); return true;", first);
    await until(settled(async () => !(await dialogFor("First service"))), "no warning left");
  });

  it("a creation answered after the call limit: the next press and the alarm's own run leave one session for the occurrence", { timeout: 180_000 }, async () => {
    const name = "Held service";
    // The occurrence: the start of a minute between 20 and 80 s ahead.
    const occurrence = Math.floor((Date.now() + 80_000) / 60_000) * 60_000;
    const schedule = { id: "schedule-held", ...scope, name, nameTemplate: name, venueId: DEMO_VENUE_ID, ...zonedClock(occurrence), draft: DRAFT, enabled: true, autoStart: false };
    const schedules = await evaluate(app, `return JSON.parse(localStorage.getItem("overlay.schedules") ?? "[]");`);
    await storeAndReload({ schedules: [...schedules.filter((record) => record.id !== schedule.id), schedule], deadlines: [] });
    // The page gives up on a call after 3 s; the stand-in answers the creation after 6 s, having made it.
    await evaluate(app, "window.__dorvaneStores.cloudCallLimit.set(3000); return true;");
    try {
      standIn.control.delayNext({ operation: "CreateHostSession", ms: 6_000 });
      await click(app, await find(app, "css selector", ".app-shell-rail-button[aria-label='Schedules']"));
      await waitFor(app, "[data-testid=schedules-view]", "the schedules view");
      const runs = async () => (await evaluate(app, `return JSON.parse(localStorage.getItem("overlay.schedules"));`)).find((record) => record.id === schedule.id).runHistory ?? [];
      const press = async (count) => {
        const pressed = await evaluate(
          app,
          `const row = [...document.querySelectorAll(".schedules-view-row")].find((element) => element.textContent.includes(args[0]));
           const button = row && [...row.querySelectorAll("button")].find((element) => element.textContent.trim() === "Create session now");
           if (!button || button.disabled) return false;
           button.click();
           return true;`,
          name,
        );
        assert.equal(pressed, true, "Create session now pressed");
        await until(settled(async () => (await runs()).length >= count), `run ${count} recorded`, 30_000);
      };
      const held = () => standIn.control.sessions().filter((session) => session.sessionName === name);

      await press(1);
      assert.deepEqual((await runs()).map((run) => [run.outcome, run.reason]), [["error", "A network error has occurred."]]);
      await until(() => held().length === 1, "the held creation made at the stand-in", 20_000);
      await press(2);
      assert.equal(held().length, 1, "the second press made no second session");
      const [madeLate] = held();
      assert.deepEqual((await runs()).at(-1), { firedAt: (await runs()).at(-1).firedAt, outcome: "started", sessionId: madeLate.sessionId });

      await until(settled(async () => (await runs()).length === 3), "the alarm's own run at the occurrence", 120_000);
      assert.ok(Date.now() >= occurrence);
      assert.deepEqual((await runs()).at(-1).reason, "A session was already created for this occurrence");
      assert.equal(held().length, 1, "the alarm's run made no second session");
    } finally {
      await evaluate(app, "window.__dorvaneStores.cloudCallLimit.set(); return true;");
    }
  });

  it("a warning found due after a restart rings once with its notification, titled with the minutes left", { timeout: 180_000 }, async () => {
    const sessionId = await createSession("Vesper service");
    const endsAt = Date.now() + 12 * 60_000;
    const warnings = () => notifications().filter((shown) => shown.body === "Vesper service" && shown.title.startsWith("Session closing in"));
    const rings = (text) => text.split("\n").filter((line) => line.includes(`schedule alarm: session-deadline/${sessionId}:warning`));
    await evaluate(
      app,
      `window.__dorvaneStores.sessionDeadlinesStore.track({ sessionId: args[0], sessionName: "Vesper service", ...args[1], endsAt: args[2] }); return true;`,
      sessionId,
      scope,
      endsAt,
    );
    await until(() => warnings().length === 1, "the warning's notification before the restart", 30_000);
    assert.equal(warnings()[0].title, "Session closing in 12 minutes");
    assert.equal(rings(app.logText()).length, 1);

    const before = app.logText();
    await app.stop();
    await launch();
    const started = Date.now();
    const since = () => {
      const text = app.logText();
      return text.startsWith(before) ? text.slice(before.length) : text;
    };
    await until(() => rings(since()).length >= 1 && warnings().length >= 2, "the warning's ring and notification after the restart", 60_000);
    const [shown] = warnings().slice(1);
    assert.ok(shown.at - started < 60_000, "within 60 s of the runners' start");
    const left = Math.ceil((endsAt - shown.at) / 60_000);
    assert.ok([left, left + 1].map((minutes) => `Session closing in ${minutes} minutes`).includes(shown.title), `${shown.title} with ${left} minutes left`);
    assert.notEqual(shown.title, "Session closing in 15 minutes");
    const dialog = () =>
      evaluate(app, `return [...document.querySelectorAll("[role=dialog]")].some((element) => element.textContent.includes("Vesper service will close automatically at"));`);
    await until(settled(dialog), "the warning's dialog");
    // Past the native side's pace between rings of one alarm: it rang once.
    await new Promise((done) => setTimeout(done, 35_000));
    assert.equal(rings(since()).length, 1);
    assert.equal(warnings().length, 2);
    await evaluate(app, "window.__dorvaneStores.sessionDeadlinesStore.forget(args[0]); return true;", sessionId);
  });

  it("the service ending a session whose warning is open takes the dialog and its alarms away", { timeout: 90_000 }, async () => {
    const sessionId = await createSession("Compline service");
    await evaluate(
      app,
      `window.__dorvaneStores.sessionSelectionStore.select({ sessionId: args[0], sessionName: "Compline service", venueId: args[1] }); return true;`,
      sessionId,
      DEMO_VENUE_ID,
    );
    await until(
      () => standIn.control.requests({ service: "realtime", operation: "OnSessionStatusUpdate" }).some((entry) => entry.status === "ok" && entry.variables?.sessionId === sessionId),
      "the open session's status updates",
      30_000,
    );
    await evaluate(
      app,
      `window.__dorvaneStores.sessionDeadlinesStore.track({ sessionId: args[0], sessionName: "Compline service", ...args[1], endsAt: Date.now() + 10 * 60_000 }); return true;`,
      sessionId,
      scope,
    );
    const dialog = () =>
      evaluate(app, `return [...document.querySelectorAll("[role=dialog]")].some((element) => element.textContent.includes("Compline service will close automatically at"));`);
    await until(settled(dialog), "the warning's dialog", 15_000);
    await until(() => app.logText().includes(`schedule alarm: session-deadline/${sessionId}:warning`), "the warning's ring", 15_000);

    const from = app.logText().length;
    standIn.control.terminateSession({ sessionId });
    await until(settled(async () => !(await dialog())), "the dialog gone", 15_000);
    assert.equal(await evaluate(app, "return window.__dorvaneStores.sessionDeadlinesStore.get(args[0]) ?? null;", sessionId), null);
    assert.equal(await evaluate(app, "return window.__dorvaneStores.sessionDeadlinesStore.extend(args[0], 15);", sessionId), false);
    await until(() => app.logText().slice(from).includes("set_schedule_alarms: session-deadline: 0 pending"), "its alarms withdrawn", 10_000);
    await new Promise((done) => setTimeout(done, 3_000));
    assert.doesNotMatch(app.logText().slice(from), new RegExp(`schedule alarm: session-deadline/${sessionId}`));
    await evaluate(app, "window.__dorvaneStores.sessionSelectionStore.clear(); return true;");
  });

  it("Save schedule keeps a schedule its run would refuse and says why beside the button", STEP, async () => {
    const stored = () => evaluate(app, `return JSON.parse(localStorage.getItem("overlay.schedules") ?? "[]").length;`);
    const before = await stored();
    await click(app, await find(app, "css selector", ".app-shell-rail-button[aria-label='Schedules']"));
    await waitFor(app, "[data-testid=schedules-view]", "the schedules view");
    await click(app, await button(app, "Save schedule"));
    const reason = await until(
      settled(() => evaluate(app, `return document.querySelector("[data-testid=schedules-view] [role=toolbar] [role=alert]")?.textContent ?? null;`)),
      "the reason beside Save schedule",
    );
    assert.equal(reason, "Choose a source language");
    assert.equal(await stored(), before);
  });

  it("sign-out removes the pending alarms of both groups", STEP, async () => {
    const before = app.logText().length;
    await evaluate(app, "await window.__dorvaneStores.authStore.signOut(); return true;");
    const since = () => app.logText().slice(before);
    await until(
      () => since().includes("set_schedule_alarms: schedule-start: 0 pending") && since().includes("set_schedule_alarms: session-deadline: 0 pending"),
      "both alarm groups emptied",
    );
  });
});
