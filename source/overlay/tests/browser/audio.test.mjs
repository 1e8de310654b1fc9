// The capture graph, the worklet (its own file under script-src 'self') and the pipeline in
// Chromium, with a WAV tone as the fake microphone, streaming to the stand-in's "/audio" endpoint.

import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";

import { browserFixture, toneWav } from "./fixture.mjs";
import { openPage, until } from "./harness.mjs";

const TONE = { seconds: 4, hertz: 440, volume: 0.5 };
const fixture = browserFixture({ standIn: true, pages: "audio", microphone: toneWav(TONE) });

// Sign changes per block: a 440 Hz tone gives about 2 × 440 × 4096 / rate of them.
function zeroCrossings(bytes) {
  let count = 0;
  for (let i = 2; i + 1 < bytes.length; i += 2) {
    if (bytes.readInt16LE(i - 2) < 0 !== bytes.readInt16LE(i) < 0) count++;
  }
  return count;
}

function meanAbs(bytes) {
  let sum = 0;
  for (let i = 0; i + 1 < bytes.length; i += 2) sum += Math.abs(bytes.readInt16LE(i));
  return sum / (bytes.length / 2) / 32768;
}

// Every block the endpoint received, with its bytes and arrival time.
const received = () =>
  fixture.standIn.control
    .audioStreams({ blocks: true, bytes: true })
    .flatMap((stream) => stream.blocks.map((block) => ({ bytes: Buffer.from(block.bytes, "base64"), at: block.at })));

describe("capture and streaming in Chromium", () => {
  it("the worklet is a file of its own", () => {
    const assets = readdirSync(join(fixture.site.dir, "assets"));
    assert.ok(assets.some((name) => /^pcm-worklet-processor-[\w-]{8}\.js$/.test(name)), assets.join(", "));
  });

  it("streams the WAV as 8192-byte blocks carrying the tone, and nothing after the stop", async () => {
    const { standIn, site, browser } = fixture;
    const { idToken, tokenId } = await standIn.control.issueIdToken({ email: "host@demo.test" });
    const { page, record } = await openPage(browser.context, `${site.origin}/`);
    await page.waitForFunction(() => "__audioTest" in window);
    const started = await page.evaluate(([token, audioUrl]) => window.__audioTest.start(token, audioUrl, "s-browser"), [idToken, standIn.urls.audio]);
    assert.equal(started.connected, true);
    assert.deepEqual(standIn.control.audioHandshakes({}).map((handshake) => handshake.tokenId), [tokenId]);
    assert.deepEqual(standIn.control.audioStreams({}).flatMap((stream) => stream.metadata), [
      { sessionId: "s-browser", language: "en", connectionId: "c-browser", sampleRate: started.sampleRate },
    ]);

    await until(() => received().length >= 12, "twelve blocks", 15_000);
    const seen = await page.evaluate(() => window.__audioTest.stop());
    const countAtStop = received().length;
    await new Promise((done) => setTimeout(done, 500));
    const chunks = received();
    assert.equal(chunks.length, countAtStop, "no block after the stop");
    assert.ok(seen.chunks >= countAtStop, `page saw ${seen.chunks}, service ${countAtStop}`);
    assert.equal(seen.started, 1);

    for (const { bytes } of chunks) assert.equal(bytes.length, 8192);
    // The browser's own voice processing lowers a steady tone over time, so the level is only
    // required to stand well above silence; the pitch shows the samples and their rate are right.
    const tone = chunks.slice(2).map(({ bytes }) => ({ level: meanAbs(bytes), crossings: zeroCrossings(bytes) }));
    const expectedCrossings = (2 * TONE.hertz * 4096) / started.sampleRate;
    const describe = tone.map((t) => `${t.level.toFixed(3)}/${t.crossings}`).join(" ");
    assert.ok(tone.every((t) => t.level > 0.02), `levels ${describe}`);
    // A pipeline that loses or repeats samples, or runs at another rate, is off pitch in every
    // block; a busy machine can glitch the fake capture device itself once, which one block shows.
    const offPitch = tone.filter((t) => Math.abs(t.crossings - expectedCrossings) > 4);
    assert.ok(offPitch.length <= 1, `crossings ${describe}`);

    // One block every 4096 samples: the arrival span matches the sample rate.
    const spanMs = chunks.at(-1).at - chunks[2].at;
    const expectedMs = ((chunks.length - 3) * 4096 * 1000) / started.sampleRate;
    assert.ok(Math.abs(spanMs - expectedMs) < expectedMs * 0.5 + 200, `span ${spanMs} ms, expected about ${expectedMs}`);

    assert.deepEqual(record.violations, [], "security-policy violations");
    assert.deepEqual(record.errors, [], "page errors");
    await page.close();
  });
});
