// The real application (test variant, test microphone) against the stand-in, live with a Captions
// overlay, when the web process of its main window (the one capturing the microphone) is killed
// from outside: the page loaded again takes the session back with the same connection, the audio
// streams again, the overlay window stays where it stood, and quit protection never goes off; with
// the service out as it starts again, the session stays held until the stored sign-in is back.
// WebKitWebDriver ends its session with the crashed page, so the page is watched from the log, at
// the stand-in and on the X display.
// Runs under the machine-wide lock: the stand-in's ports and the overlay server's port are fixed.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, describe, it } from "node:test";

import { geometry, x } from "./desktop.mjs";
import { until } from "./harness.mjs";
import { helpersOf, leavingHarness } from "./leavingHarness.mjs";

const RELOADED = "window control: its web process ended (it crashed); the page is loaded again";

const h = leavingHarness();

before(() => h.setUp());
after(() => h.tearDown());

async function xWindow(label) {
  const out = await x("xdotool", "search", "--onlyvisible", "--name", `^${label}$`).catch(() => "");
  return out.trim().split("\n").filter(Boolean)[0] ?? null;
}

// The web process the test microphone's one recording client belongs to.
async function capturingProcess(helpers) {
  const listing = await h.mic.pactl("list", "source-outputs");
  const pids = [...listing.matchAll(/application\.process\.id = "(\d+)"/g)].map((match) => Number(match[1]));
  const web = helpers.filter((pid) => readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWebProces"));
  const capturing = web.filter((pid) => pids.includes(pid));
  assert.equal(capturing.length, 1, `one web process captures: ${JSON.stringify({ pids, web })}`);
  return capturing[0];
}

describe("the main page's web process killed while live", () => {
  it("the page loaded again takes the session back within 20 s: ONLINE with the same connection and audio, the overlay window where it stood, protection on", { timeout: 120_000 }, async () => {
    const { sessionId, label } = await h.liveWithOverlay("Crashed while live");
    const connectionId = h.hostState(sessionId).hostConnectionId;
    const overlayWindow = await until(() => xWindow(label), "the mapped overlay window");
    // Where it stands once its page has fitted it (two reads a second apart agree).
    let place = await geometry(overlayWindow);
    await until(async () => {
      await new Promise((done) => setTimeout(done, 1000));
      const now = await geometry(overlayWindow);
      const same = JSON.stringify(now) === JSON.stringify(place);
      place = now;
      return same;
    }, "the overlay window settled", 15_000);
    const victim = await capturingProcess(helpersOf(h.pid()));
    const before = h.app.logText().length;

    const killedAt = Date.now();
    process.kill(victim, "SIGKILL");
    await until(() => h.app.logText().slice(before).includes(RELOADED), "the log of the main window's reload", 20_000);

    const streamBack = () =>
      h.standIn.control
        .audioStreams()
        .some((stream) => stream.sessionId === sessionId && stream.connectedAt >= killedAt && stream.blockCount > 0 && stream.connectionId === connectionId);
    await until(() => streamBack(), "audio at the stand-in from the page loaded again", Math.max(1, killedAt + 20_000 - Date.now()));
    assert.ok(Date.now() - killedAt < 20_000, `audio back ${Date.now() - killedAt} ms after the kill`);
    assert.deepEqual(h.hostState(sessionId), { hostConnectionStatus: "ONLINE", hostConnectionId: connectionId, audioStreamActive: true, sessionStatus: "ACTIVE" });
    assert.equal((await h.mic.sourceOutputs()).length, 1, "the microphone is captured again");

    // The same window, where it stood, the only overlay window.
    assert.equal(await xWindow(label), overlayWindow, "the overlay window was kept");
    assert.deepEqual(await geometry(overlayWindow), place);
    const afterReload = h.app.logText().slice(before).split(RELOADED)[1];
    assert.doesNotMatch(afterReload, /overlaysStore: closing stale window/);

    // Protection on throughout: every word to the native side after the reload keeps it on and
    // names the session.
    const words = afterReload.match(/set_quit_protection: protected=\w+[^\n]*/g) ?? [];
    assert.ok(words.length > 0, "the page loaded again sent its quit protection");
    assert.deepEqual(words.filter((line) => !line.includes("protected=true")), [], "never switched off");
    assert.match(words[0], /hosted=1/);
    assert.match(afterReload, /heldSessions: outcome \(sessionId=\S+ outcome=resume\)/);
  });

  it("with the service out as the page loads again, the session stays held with protection on, and streams again once the sign-in is back", { timeout: 180_000 }, async () => {
    // Tokens the page must refresh at its start, so that its sign-in check meets the outage.
    h.standIn.control.setTokenLifetimes({ accessSeconds: 6, idSeconds: 6 });
    h.standIn.control.setRefreshGrace({ seconds: 60 });
    await h.relaunch();
    const { sessionId, label } = await h.liveWithOverlay("Crashed during an outage");
    const connectionId = h.hostState(sessionId).hostConnectionId;
    const overlayWindow = await until(() => xWindow(label), "the mapped overlay window");
    const victim = await capturingProcess(helpersOf(h.pid()));
    const before = h.app.logText().length;

    // Longer than a loaded machine takes to start the page again, so that its checks meet the
    // outage: the sign-in's (when its tokens need a refresh) or else the host connection's.
    h.standIn.control.serviceOutage({ seconds: 20 });
    const killedAt = Date.now();
    process.kill(victim, "SIGKILL");
    await until(() => h.app.logText().slice(before).includes(RELOADED), "the log of the main window's reload", 20_000);
    const keptThroughTheOutage = /heldSessions: (the sign-in could not be checked|the host connection could not be read)/;
    await until(() => keptThroughTheOutage.test(h.app.logText().slice(before)), "the held session kept through the outage", 30_000);

    const streamBack = () =>
      h.standIn.control
        .audioStreams()
        .some((stream) => stream.sessionId === sessionId && stream.connectedAt >= killedAt && stream.blockCount > 0 && stream.connectionId === connectionId);
    await until(() => streamBack(), "audio at the stand-in once the outage is over", 90_000);
    assert.deepEqual(h.hostState(sessionId), { hostConnectionStatus: "ONLINE", hostConnectionId: connectionId, audioStreamActive: true, sessionStatus: "ACTIVE" });
    assert.equal(await xWindow(label), overlayWindow, "the overlay window was kept");

    const afterReload = h.app.logText().slice(before).split(RELOADED)[1];
    const words = afterReload.match(/set_quit_protection: protected=\w+[^\n]*/g) ?? [];
    assert.ok(words.length > 0, "the page loaded again sent its quit protection");
    assert.deepEqual(words.filter((line) => !line.includes("protected=true")), [], "never switched off");
    assert.match(afterReload, /heldSessions: outcome \(sessionId=\S+ outcome=resume\)/);
    assert.doesNotMatch(afterReload, /outcome=signed-out/);
  });
});
