// A login keyring locked between two starts of the real application (test variant) on one
// profile and one gnome-keyring of the test's own: while gcr-prompter's unlock prompt stands the
// page keeps answering, and once the prompt is answered the LAN link of the last run answers
// again. A dismissed prompt leaves LAN mode off with the OBS / vMix panel's notice; its Try again
// asks for the unlock again and keeps the link of the last run. A prompt nobody answers ends the
// start the same way after one Secret Service call limit, and stays up for the host: once it is
// answered, Try again keeps the link. The same keyring started again without its password (as
// after an automatic log-in: the login keyring loads locked from disk, its items showing only
// hashed attributes) keeps the stored sign-in, the LAN token and the other stored secrets, and
// nothing is written into it before it is unlocked; a first start into such a keyring with the
// prompt left standing leaves the daemon running and the page answering. Runs under the
// machine-wide lock: the stand-in's ports and the overlay server's are fixed.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { isDeepStrictEqual } from "node:util";
import { after, before, describe, it } from "node:test";

import { catalogue } from "../support/catalogue.mjs";
import { ensureWindowManager, windowPid, x } from "./desktop.mjs";
import { removeAppHome, startApp, until } from "./harness.mjs";
import { KEYRING_PASSWORD, VARIANT_BINARY, evaluate, requireVariant, startSecretService, startVariantStandIn, stores } from "./variant.mjs";
import { click, find, waitFor } from "./webdriver.mjs";

const STEP = { timeout: 120_000 };
const HOST = { email: "host@demo.test", password: "demo-pass-1" };
const OBS = "[data-testid=session-workspace-obs]";
const PROMPT_TITLE = "Unlock Login Keyring";
const LAN_TOKEN_NOT_READ_WARNING = "the stored LAN token could not be read; LAN mode stays off until it is asked for again";
const LAN_TOKEN_NOT_STORED_WARNING = "the new LAN token could not be stored; LAN mode stays off until it is asked for again";
const SECOND = { key: "second.secret", value: "kept-value" };

let stopWindowManager;
let standIn;
let secrets;
let home;
let link;
// The prompters seen, ended after the keyring's bus.
const prompters = new Set();

const start = (profile = home, service = secrets) =>
  startApp({ binary: VARIANT_BINARY, acceptInsecureCerts: true, home: profile, keychainMemory: false, env: service.env });

const keychain = (app, cmd, args) => evaluate(app, "return await window.__DORVANE_IPC__.invoke(args[0], args[1]);", cmd, args);
const signedIn = (app) => evaluate(app, "return window.__dorvaneStores.authStore.isAuthenticated;");

// An unanswered link (the server in loopback mode) reads as "refused".
const statusOf = (url) => fetch(url, { signal: AbortSignal.timeout(5000) }).then((response) => response.status, () => "refused");

const obs = (app, expression) => evaluate(app, `return window.__dorvaneStores?.obsServerStore?.${expression} ?? null;`);

const promptWindows = async () =>
  (await x("xdotool", "search", "--onlyvisible", "--name", `^${PROMPT_TITLE}$`).catch(() => "")).split("\n").filter(Boolean);

async function promptShown(timeoutMs = 30_000) {
  const [id] = await until(async () => {
    const ids = await promptWindows();
    return ids.length > 0 && ids;
  }, `gcr-prompter's "${PROMPT_TITLE}" window`, timeoutMs);
  prompters.add(await windowPid(id));
  return id;
}

// Keys go to the prompt once it has the focus; it grabs the keyboard while it stands.
async function answer(id, keys) {
  await x("xdotool", "windowactivate", "--sync", id).catch(() => x("xdotool", "windowfocus", "--sync", id));
  await keys();
  await until(async () => !(await promptWindows()).includes(id), "the prompt to close", 10_000);
}

const unlock = (id) =>
  answer(id, async () => {
    await x("xdotool", "type", "--delay", "20", KEYRING_PASSWORD);
    await x("xdotool", "key", "Return");
  });
const dismiss = (id) => answer(id, () => x("xdotool", "key", "Escape"));

// Answers every prompt that shows with `each` until `done` holds.
async function promptsUntil(each, done, what) {
  return until(async () => {
    for (const id of await promptWindows()) {
      prompters.add(await windowPid(id));
      await each(id);
    }
    return done();
  }, what, 60_000);
}

// The gaps between answers to `script` (a trivial one unless given) asked about every 100 ms
// for `forMs` from `since`, or until `enough` holds for an answer. An answer still missing after
// `patienceMs` ends the run with that gap.
async function answeringGaps(app, since, forMs, { patienceMs = 5000, script = "return 1;", enough = () => false } = {}) {
  const gaps = [];
  let last = since;
  while (performance.now() - since < forMs) {
    let timer;
    const late = new Promise((done) => (timer = setTimeout(() => done("late"), patienceMs)));
    const answered = await Promise.race([app.command("POST", "/execute/sync", { script, args: [] }), late]);
    clearTimeout(timer);
    const now = performance.now();
    gaps.push(now - last);
    if (answered === "late") break;
    last = now;
    if (enough(answered)) break;
    await new Promise((done) => setTimeout(done, Math.max(0, 100 - gaps.at(-1))));
  }
  return gaps;
}

async function openSession(app) {
  await waitFor(app, "[data-testid=hosted-session-list]", "the sessions list");
  // Every status and all time, by the filters' places.
  for (const selector of [".filter-segment:nth-of-type(1) button:nth-of-type(1)", ".filter-segment:nth-of-type(2) button:nth-of-type(4)"]) {
    await click(app, await until(() => find(app, "css selector", selector).catch(() => null), selector));
  }
  const open = "//li[.//bdi[normalize-space()='Demo service']]//button[normalize-space()='Open']";
  const element = await until(() => find(app, "xpath", open).catch(() => null), open);
  await evaluate(app, "document.evaluate(args[0], document, null, 9, null).singleNodeValue.scrollIntoView({ block: 'center' }); return true;", open);
  await click(app, element);
  await waitFor(app, `${OBS} .obs-panel`, "the OBS / vMix panel");
}

const panel = (app) =>
  evaluate(
    app,
    `const root = document.querySelector(args[0]);
     return {
       unread: root?.querySelector(".obs-panel-lan-unread p")?.textContent ?? null,
       retry: [...(root?.querySelectorAll(".obs-panel-lan-unread button") ?? [])].map((button) => button.textContent),
       renewed: root?.querySelector(".obs-panel-lan-renewed")?.textContent ?? null,
       lanSwitch: root?.querySelector(".obs-panel-section .ui-switch-input")?.checked ?? null,
     };`,
    OBS,
  );

const gone = (pid) => !existsSync(`/proc/${pid}`) || /^State:\s+Z/m.test(readFileSync(`/proc/${pid}/status`, "utf8"));

before(async () => {
  requireVariant();
  stopWindowManager = await ensureWindowManager();
  standIn = await startVariantStandIn();
  home = mkdtempSync(join(tmpdir(), "dorvane-locked-keyring-"));
  secrets = await startSecretService(home);

  // A first run, its keyring unlocked, goes into LAN mode by the default wish and keeps its token.
  const first = await start();
  try {
    await stores(first);
    await until(() => obs(first, "lanMode"), "LAN mode from the stored wish", 30_000);
    link = await obs(first, "urls().composite");
    assert.match(new URL(link).searchParams.get("t") ?? "", /^[0-9a-f]{32}$/, link);
    assert.equal(await statusOf(link), 200);
  } finally {
    await first.stop();
  }
});

after(async () => {
  await secrets?.stop();
  // gcr-prompter ends with the bus it served.
  for (const pid of prompters) {
    await until(() => gone(pid), `gcr-prompter ${pid} to end`, 10_000).catch(() => process.kill(pid));
  }
  await standIn?.close();
  await stopWindowManager?.();
  await removeAppHome(home);
});

describe("a login keyring locked before the start", { concurrency: false }, () => {
  it("keeps the page answering while the unlock prompt stands, and the old link answers once it is unlocked", STEP, async (t) => {
    await secrets.lock();
    const app = await start();
    try {
      const prompt = await promptShown();
      const gaps = await answeringGaps(app, performance.now(), 3000);
      const largest = Math.max(...gaps);
      t.diagnostic(`${gaps.length} answers while the prompt stood, the largest gap ${Math.round(largest)} ms`);
      assert.ok(largest < 1000, `the page did not answer for ${Math.round(largest)} ms while the prompt stood`);
      assert.deepEqual(await promptWindows(), [prompt], "the prompt stood while the page was asked");
      // The overlay server answers on loopback meanwhile.
      const local = await until(() => obs(app, "urls().composite"), "the loopback link", 5000);
      assert.equal(new URL(local).hostname, "127.0.0.1");
      assert.equal(await statusOf(local), 200);

      await unlock(prompt);
      await until(async () => (await statusOf(link)) === 200, "the old link once unlocked", 30_000);
      assert.equal(await obs(app, "urls().composite"), link);
      assert.equal(await obs(app, "lanLinksRenewed"), false);
      assert.equal(await obs(app, "lanTokenUnread"), false);
    } finally {
      await app.stop();
    }
  });

  it("a dismissed prompt leaves LAN mode off and says so in the panel; Try again unlocks and keeps the old link", STEP, async () => {
    await secrets.lock();
    const app = await start();
    try {
      await promptShown();
      await promptsUntil(dismiss, () => obs(app, "lanTokenUnread").catch(() => false), "the start to give up the LAN token");
      assert.equal(await obs(app, "lanMode"), false);
      assert.notEqual(await statusOf(link), 200);
      assert.ok(app.logText().includes(LAN_TOKEN_NOT_READ_WARNING), "the log says why LAN mode stayed off");

      // Signing in stores its session: the keyring is unlocked for that, then locked again.
      let signedIn = false;
      const signIn = evaluate(app, "await window.__dorvaneStores.authStore.signInWithPassword(args[0], args[1]); return true;", HOST.email, HOST.password).then(
        () => (signedIn = true),
      );
      await promptsUntil(unlock, () => signedIn, "the sign-in");
      await signIn;
      await openSession(app);
      assert.deepEqual(await panel(app), {
        unread: catalogue("en", "obs.lanTokenUnread"),
        retry: [catalogue("en", "obs.lanTokenRetry")],
        renewed: null,
        lanSwitch: false,
      });
      assert.notEqual(await statusOf(link), 200);

      await secrets.lock();
      await click(app, await find(app, "css selector", `${OBS} .obs-panel-lan-unread button`));
      await unlock(await promptShown());
      await until(async () => (await statusOf(link)) === 200, "the old link after Try again", 30_000);
      // The server answers on the LAN a moment before the page has the restore's answer.
      await until(async () => (await obs(app, "urls().composite")) === link, "the panel's link after Try again");
      const restored = { unread: null, retry: [], renewed: null, lanSwitch: true };
      let last;
      await until(async () => isDeepStrictEqual((last = await panel(app)), restored), "the panel after Try again").catch((error) => {
        throw new Error(`${error.message}: ${JSON.stringify(last)}`);
      });
    } finally {
      await app.stop();
    }
  });

  it("a prompt nobody answers ends the start after one call limit with LAN mode off, the page answering throughout; the prompt stays up, and once it is answered Try again keeps the old link", { timeout: 180_000 }, async (t) => {
    await secrets.lock();
    const app = await start();
    try {
      const prompt = await promptShown();
      const shown = performance.now();
      const probe = `const stores = window.__dorvaneStores;
        return { unread: stores?.obsServerStore?.lanTokenUnread === true, checked: stores?.authStore?.hasChecked === true };`;
      // Counted from the page's first answer: the prompt can show while the page is still loading.
      await until(() => evaluate(app, "return document.readyState === 'complete';"), "the page loaded", 10_000);
      const gaps = await answeringGaps(app, performance.now(), 90_000, { script: probe, enough: (state) => state?.unread === true && state?.checked === true });
      const settledAfter = performance.now() - shown;
      const largest = Math.max(...gaps);
      const largestEndedAt = gaps.slice(0, gaps.indexOf(largest) + 1).reduce((sum, gap) => sum + gap, 0);
      t.diagnostic(
        `the start settled ${Math.round(settledAfter)} ms after the prompt showed; ${gaps.length} answers, ` +
          `the largest gap ${Math.round(largest)} ms, ending ${Math.round(largestEndedAt)} ms into the count`,
      );
      assert.ok(largest < 1000, `the page did not answer for ${Math.round(largest)} ms while nobody answered the prompt`);
      // One wait of the call limit, not one for each read queued behind the first.
      assert.ok(settledAfter < 40_000, `the start settled ${Math.round(settledAfter)} ms after the prompt showed`);
      assert.equal(await obs(app, "lanMode"), false);
      assert.notEqual(await statusOf(link), 200);
      assert.ok(app.logText().includes(LAN_TOKEN_NOT_READ_WARNING), "the log says why LAN mode stayed off");
      assert.equal(await evaluate(app, "return window.__dorvaneStores.authStore.isAuthenticated;"), false);
      // The sign-in screen says the saved sign-in stayed in the locked keyring.
      const unreadNotice = () => evaluate(app, `return document.querySelector(".auth-screen-unread p")?.textContent ?? null;`);
      await until(async () => (await unreadNotice()) === catalogue("en", "auth.storedSessionUnread"), "the sign-in screen's notice");

      // The prompt was left for the host, not dismissed, and the keyring's daemon still runs.
      assert.deepEqual(await promptWindows(), [prompt], "the prompt still stands");
      assert.ok(secrets.alive(), "gnome-keyring-daemon ended");

      // Answered late, it opens the keyring: Try again brings the old link back without a prompt.
      await unlock(prompt);
      await evaluate(app, "await window.__dorvaneStores.obsServerStore.retryLanRestore(); return true;");
      await until(async () => (await statusOf(link)) === 200, "the old link after Try again", 30_000);
      assert.equal(await obs(app, "urls().composite"), link);
      assert.equal(await obs(app, "lanTokenUnread"), false);
      // And the sign-in screen's Try again finds the session stored by the run before.
      await click(app, await find(app, "css selector", ".auth-screen-unread button"));
      await until(() => evaluate(app, "return window.__dorvaneStores.authStore.isAuthenticated;"), "the stored sign-in after Try again");
      assert.equal(await unreadNotice(), null);
      assert.deepEqual(await promptWindows(), [], "Try again prompted again");
    } finally {
      await app.stop();
    }
  });
});

describe("a login keyring loaded locked from disk, as after an automatic log-in", { concurrency: false }, () => {
  // A run with the keyring open signs in, keeps a second secret beside the session and the LAN
  // token, and ends; the Secret Service then starts again without its password.
  async function keptThenRestartedLocked() {
    await secrets.restart({ password: true });
    const first = await start();
    try {
      await stores(first);
      await until(() => obs(first, "lanMode"), "LAN mode from the stored wish", 30_000);
      assert.equal(await obs(first, "urls().composite"), link);
      await evaluate(first, "await window.__dorvaneStores.authStore.signInWithPassword(args[0], args[1]); return true;", HOST.email, HOST.password);
      assert.equal(await signedIn(first), true);
      await keychain(first, "keychain_set", SECOND);
    } finally {
      await first.stop();
    }
    await secrets.restart({ password: false });
    return secrets.keyringFile();
  }

  it("writes nothing while the prompt stands; once it is answered the stored sign-in, the old link and the other secret are all there", STEP, async () => {
    const before = await keptThenRestartedLocked();
    const app = await start();
    try {
      const prompt = await promptShown();
      const gaps = await answeringGaps(app, performance.now(), 2000);
      assert.ok(Math.max(...gaps) < 1000, `the page did not answer for ${Math.round(Math.max(...gaps))} ms while the prompt stood`);
      assert.deepEqual(secrets.keyringFile(), before, "the keyring was written before it was unlocked");
      assert.notEqual(await statusOf(link), 200);

      await unlock(prompt);
      await until(async () => (await statusOf(link)) === 200, "the old link once unlocked", 30_000);
      assert.equal(await obs(app, "urls().composite"), link);
      assert.equal(await obs(app, "lanLinksRenewed"), false);
      await until(() => signedIn(app), "the stored sign-in once unlocked", 30_000);
      assert.equal(await keychain(app, "keychain_get", { key: SECOND.key }), SECOND.value);
      assert.equal(await evaluate(app, "return window.__dorvaneStores.authStore.storedSessionUnread;"), false);
      assert.deepEqual(await promptWindows(), [], "a second prompt showed");
    } finally {
      await app.stop();
    }
  });

  it("a prompt nobody answers for longer than the call limit leaves the daemon running and the keyring unwritten, with both notices; answered, Try again brings both back", { timeout: 180_000 }, async () => {
    const before = await keptThenRestartedLocked();
    const app = await start();
    try {
      const prompt = await promptShown();
      await until(() => evaluate(app, "return document.readyState === 'complete';"), "the page loaded", 10_000);
      const probe = `const stores = window.__dorvaneStores;
        return { unread: stores?.obsServerStore?.lanTokenUnread === true, checked: stores?.authStore?.hasChecked === true };`;
      const gaps = await answeringGaps(app, performance.now(), 90_000, { script: probe, enough: (state) => state?.unread === true && state?.checked === true });
      assert.ok(Math.max(...gaps) < 1000, `the page did not answer for ${Math.round(Math.max(...gaps))} ms while nobody answered the prompt`);
      assert.equal(await obs(app, "lanMode"), false);
      assert.ok(app.logText().includes(LAN_TOKEN_NOT_READ_WARNING), "the log says why LAN mode stayed off");
      assert.equal(await signedIn(app), false);
      const unreadNotice = () => evaluate(app, `return document.querySelector(".auth-screen-unread p")?.textContent ?? null;`);
      await until(async () => (await unreadNotice()) === catalogue("en", "auth.storedSessionUnread"), "the sign-in screen's notice");

      assert.deepEqual(await promptWindows(), [prompt], "the prompt still stands");
      assert.ok(secrets.alive(), "gnome-keyring-daemon ended");
      assert.deepEqual(secrets.keyringFile(), before, "the keyring was written while it stayed locked");

      await unlock(prompt);
      await evaluate(app, "await window.__dorvaneStores.obsServerStore.retryLanRestore(); return true;");
      await until(async () => (await statusOf(link)) === 200, "the old link after Try again", 30_000);
      assert.equal(await obs(app, "urls().composite"), link);
      assert.equal(await obs(app, "lanTokenUnread"), false);
      await click(app, await find(app, "css selector", ".auth-screen-unread button"));
      await until(() => signedIn(app), "the stored sign-in after Try again");
      assert.equal(await keychain(app, "keychain_get", { key: SECOND.key }), SECOND.value);
      assert.deepEqual(await promptWindows(), [], "Try again prompted again");
    } finally {
      await app.stop();
    }
  });

  it("a first start into it, the prompt unanswered for 40 s, leaves the daemon running and the page answering, with LAN mode off and its notice", { timeout: 180_000 }, async (t) => {
    const freshHome = mkdtempSync(join(tmpdir(), "dorvane-locked-at-login-"));
    const fresh = await startSecretService(freshHome);
    try {
      await fresh.restart({ password: false });
      const before = fresh.keyringFile();
      const app = await start(freshHome, fresh);
      try {
        const prompt = await promptShown();
        const shown = performance.now();
        await until(() => evaluate(app, "return document.readyState === 'complete';"), "the page loaded", 10_000);
        const gaps = await answeringGaps(app, performance.now(), 40_000 - (performance.now() - shown));
        const largest = Math.max(...gaps);
        t.diagnostic(`${gaps.length} answers in the 40 s, the largest gap ${Math.round(largest)} ms`);
        assert.ok(largest < 1000, `the page did not answer for ${Math.round(largest)} ms`);
        assert.ok(fresh.alive(), "gnome-keyring-daemon ended");
        assert.deepEqual(await promptWindows(), [prompt], "the prompt was dismissed");
        assert.deepEqual(fresh.keyringFile(), before, "the keyring was written while it stayed locked");
        assert.equal(await obs(app, "lanMode"), false);
        assert.equal(await obs(app, "lanTokenUnread"), true);
        assert.ok(app.logText().includes(LAN_TOKEN_NOT_STORED_WARNING), "the log says why LAN mode stayed off");
        assert.equal(await evaluate(app, "return window.__dorvaneStores.authStore.hasChecked;"), true);

        // Answered, Try again goes into LAN mode with a token the keyring now holds.
        await unlock(prompt);
        await evaluate(app, "await window.__dorvaneStores.obsServerStore.retryLanRestore(); return true;");
        const kept = await obs(app, "urls().composite");
        assert.equal(await statusOf(kept), 200);
        assert.notDeepEqual(fresh.keyringFile(), before);
      } finally {
        await app.stop();
      }
    } finally {
      await fresh.stop();
      await removeAppHome(freshHome);
    }
  });
});
