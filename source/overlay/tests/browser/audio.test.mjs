// The capture graph, the worklet (its own file under script-src 'self') and the pipeline in
// Chromium, with a WAV as the fake microphone, streaming to a Socket.IO "/audio" service.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { buildAudioPage, startAudioPageService } from "./audioPageService.mjs";
import { launchChromium, openPage, until } from "./harness.mjs";

const TONE_AMPLITUDE = 0.5;

let work;
let service;
let browser;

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

before(async () => {
  work = mkdtempSync(join(tmpdir(), "dorvane-audio-browser-"));
  const wav = join(work, "tone.wav");
  execFileSync("sox", ["-n", "-r", "48000", "-c", "1", "-b", "16", wav, "synth", "4", "sine", "440", "vol", String(TONE_AMPLITUDE)]);
  const out = join(work, "page");
  await buildAudioPage(out);
  service = await startAudioPageService(out);
  browser = await launchChromium({
    extraArgs: [
      "--use-fake-device-for-media-stream",
      "--use-fake-ui-for-media-stream",
      `--use-file-for-fake-audio-capture=${wav}`,
      "--autoplay-policy=no-user-gesture-required",
    ],
  });
});

after(async () => {
  await browser?.close();
  await service?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

describe("capture and streaming in Chromium", () => {
  it("the worklet is a file of its own", () => {
    const assets = readdirSync(join(work, "page", "assets"));
    assert.ok(assets.some((name) => /^pcm-worklet-processor-[\w-]{8}\.js$/.test(name)), assets.join(", "));
  });

  it("streams the WAV as 8192-byte blocks carrying the tone, and nothing after the stop", async () => {
    const { page, record } = await openPage(browser.context, `${service.origin}/`);
    await page.waitForFunction(() => "__audioTest" in window);
    const started = await page.evaluate(() => window.__audioTest.start("id-token"));
    assert.equal(started.connected, true);
    assert.deepEqual(service.received.tokens, ["id-token"]);
    assert.deepEqual(service.received.metadata, [
      { sessionId: "s-browser", language: "en", connectionId: "c-browser", sampleRate: started.sampleRate },
    ]);

    await until(() => service.received.chunks.length >= 12, "twelve blocks", 15_000);
    const seen = await page.evaluate(() => window.__audioTest.stop());
    const countAtStop = service.received.chunks.length;
    await new Promise((done) => setTimeout(done, 500));
    assert.equal(service.received.chunks.length, countAtStop, "no block after the stop");
    assert.ok(seen.chunks >= countAtStop, `page saw ${seen.chunks}, service ${countAtStop}`);
    assert.equal(seen.started, 1);

    for (const { bytes } of service.received.chunks) assert.equal(bytes.length, 8192);
    // The browser's own voice processing lowers a steady tone over time, so the level is only
    // required to stand well above silence; the pitch shows the samples and their rate are right.
    const tone = service.received.chunks.slice(2).map(({ bytes }) => ({ level: meanAbs(bytes), crossings: zeroCrossings(bytes) }));
    const expectedCrossings = (2 * 440 * 4096) / started.sampleRate;
    const describe = tone.map((t) => `${t.level.toFixed(3)}/${t.crossings}`).join(" ");
    assert.ok(tone.every((t) => t.level > 0.02), `levels ${describe}`);
    assert.ok(tone.every((t) => Math.abs(t.crossings - expectedCrossings) <= 4), `crossings ${describe}`);

    // One block every 4096 samples: the arrival span matches the sample rate.
    const chunks = service.received.chunks;
    const spanMs = chunks.at(-1).at - chunks[2].at;
    const expectedMs = ((chunks.length - 3) * 4096 * 1000) / started.sampleRate;
    assert.ok(Math.abs(spanMs - expectedMs) < expectedMs * 0.5 + 200, `span ${spanMs} ms, expected about ${expectedMs}`);

    assert.deepEqual(record.violations, [], "security-policy violations");
    assert.deepEqual(record.errors, [], "page errors");
    await page.close();
  });
});
