// Damaged local storage in the real application (test variant) against the stand-in: a saved
// layout and a schedule whose names are not text are in local storage before the application
// starts. The session workspace at that venue and the Schedules view still open, the good records
// show, and the log names each record left out.
// Runs under the machine-wide lock: the stand-in's ports are fixed.

import assert from "node:assert/strict";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { DEMO_VENUE_ID } from "../service/index.mjs";
import { removeAppHome, startApp, until } from "./harness.mjs";
import { evaluate, requireVariant, startVariantStandIn, VARIANT_BINARY } from "./variant.mjs";

const STEP = { timeout: 120_000 };
let standIn;
let app;
let home;

const settled = (condition) => async () => {
  try {
    return await condition();
  } catch {
    return false;
  }
};

async function launchSignedIn() {
  app = await startApp({ binary: VARIANT_BINARY, home, acceptInsecureCerts: true });
  await until(settled(() => evaluate(app, "return window.__dorvaneStores?.authStore?.hasChecked === true;")), "the first sign-in check", 30_000);
  await evaluate(app, "await window.__dorvaneStores.authStore.signInWithPassword('host@demo.test', 'demo-pass-1'); return true;");
  await until(
    settled(() =>
      evaluate(
        app,
        `const s = window.__dorvaneStores;
         return s.authStore.isAuthenticated === true && Boolean(s.profileStore.profile?.cognitoUsername) && s.hostStore.bootstrapLoading === false && s.hostStore.venues.length > 0;`,
      ),
    ),
    "the signed-in profile and venues",
    30_000,
  );
}

const shown = (selector) => until(settled(() => evaluate(app, "return document.querySelector(args[0]) !== null;", selector)), selector, 30_000);
const texts = (selector) => evaluate(app, "return [...document.querySelectorAll(args[0])].map((element) => element.textContent);", selector);

before(async () => {
  requireVariant();
  standIn = await startVariantStandIn();
  home = mkdtempSync(join(tmpdir(), "dorvane-stored-data-"));
  // A first run writes the damaged records, as an earlier version or a broken disk would leave them.
  await launchSignedIn();
  const scope = await evaluate(
    app,
    `const { regionStore, profileStore } = window.__dorvaneStores;
     return { environment: regionStore.environment, region: regionStore.currentRegionCode, userId: profileStore.profile.cognitoUsername };`,
  );
  const layouts = [
    { id: "layout-bad", name: { text: "not a name" }, venueId: DEMO_VENUE_ID, scope, items: [] },
    { id: "layout-good", name: "Front screens", venueId: DEMO_VENUE_ID, scope, items: [] },
  ];
  const schedules = [
    { id: "schedule-bad", ...scope, name: { text: "not a name" }, venueId: DEMO_VENUE_ID, weekday: "SUN", hour: 10, minute: 0, enabled: false },
    { id: "schedule-good", ...scope, name: "Sunday service", venueId: DEMO_VENUE_ID, weekday: "SUN", hour: 10, minute: 0, enabled: false },
  ];
  await evaluate(
    app,
    `localStorage.setItem("overlay.layouts", JSON.stringify(args[0]));
     localStorage.setItem("overlay.schedules", JSON.stringify(args[1]));
     return true;`,
    layouts,
    schedules,
  );
  // WebKit writes local storage to disk shortly after a change.
  await new Promise((done) => setTimeout(done, 2000));
  await app.stop();
  await launchSignedIn();
  const stored = await evaluate(app, `return [localStorage.getItem("overlay.layouts"), localStorage.getItem("overlay.schedules")];`);
  assert.ok(stored[0]?.includes("layout-bad") && stored[1]?.includes("schedule-bad"), "the damaged records are stored at start");
});

after(async () => {
  await app?.stop();
  await standIn?.close();
  await removeAppHome(home);
});

describe("damaged stored records in the application", { concurrency: false }, () => {
  it("opens the session workspace at the layout's venue, with the good layout listed", STEP, async () => {
    const created = await evaluate(
      app,
      `const { hostStore, sessionSelectionStore } = window.__dorvaneStores;
       const session = await hostStore.createSession({ venueId: args[0], sessionName: "Stored data check", inputLanguage: "en" });
       if (!session) throw new Error(hostStore.error);
       sessionSelectionStore.select({ sessionId: session.sessionId, sessionName: "Stored data check", venueId: args[0] });
       return session.sessionId;`,
      DEMO_VENUE_ID,
    );
    assert.ok(created);
    await shown("[data-testid=session-workspace]");
    await until(settled(async () => (await texts("option")).includes("Front screens")), "the good layout offered", 30_000);
    assert.ok(!(await texts("option")).some((text) => text.includes("[object Object]")));
    assert.ok((await texts("[data-testid=session-workspace] *")).some((text) => text === "A saved overlay layout was skipped because it was incomplete or invalid."));
    await shown(".titlebar-btn.close");
    assert.match(app.logText(), /overlayLayoutsStore: skipping a stored layout that cannot be read \(key=overlay\.layouts id=layout-bad\)/);
  });

  it("opens the Schedules view with the good schedule", STEP, async () => {
    await evaluate(app, `document.querySelector("button.app-shell-rail-button[aria-label=Schedules]").click(); return true;`);
    await shown("[data-testid=schedules-view]");
    await until(settled(async () => (await texts(".schedules-view-row-main button[aria-expanded]")).includes("Sunday service")), "the good schedule listed", 30_000);
    assert.equal((await texts(".schedules-view-row")).length, 1);
    const warnings = app.logText().match(/schedulesStore: skipping a stored schedule that cannot be read \(key=overlay\.schedules id=schedule-bad\)/g) ?? [];
    assert.ok(warnings.length >= 1, "the schedule left out is named in the log");
    assert.doesNotMatch(app.logText(), /pageRoot: rendering the page failed/);
  });
});
