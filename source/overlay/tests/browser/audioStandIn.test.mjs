// The capture graph, worklet and pipeline in Chromium, a spoken WAV as the fake microphone,
// streaming over TLS to the stand-in's "/audio" namespace with an id token the stand-in issued.

import assert from "node:assert/strict";
import { it } from "node:test";

import { DEMO_SESSION_ID } from "../service/index.mjs";
import { browserFixture, spokenWav } from "./fixture.mjs";
import { openPage, until } from "./harness.mjs";

const REGION = "ap-southeast-2";
const fixture = browserFixture({
  standIn: true,
  pages: "audio",
  microphone: spokenWav("Good evening and welcome to the service. Tonight we speak about the harbour and the town."),
});

it("the stand-in receives the spoken WAV in 8192-byte blocks and makes captions of it", async () => {
  const { standIn, site, browser } = fixture;
  const region = standIn.regions.regions[REGION];
  const { idToken: token } = await standIn.control.issueIdToken({ email: "host@demo.test" });
  const { page, record } = await openPage(browser.context, `${site.origin}/`);
  await page.waitForFunction(() => "__audioTest" in window);
  const started = await page.evaluate(
    ([idToken, audioUrl, sessionId]) => window.__audioTest.start(idToken, audioUrl, sessionId),
    [token, region.audioUrl, DEMO_SESSION_ID],
  );
  assert.equal(started.connected, true);

  const stream = () => standIn.control.audioStreams({ blocks: true })[0];
  await until(() => (stream()?.blocks.length ?? 0) >= 40, "forty blocks", 20_000);
  await page.evaluate(() => window.__audioTest.stop());
  await until(() => stream().disconnectReason !== null, "the stream to end");
  const { blocks, captions, sampleRate, sessionId } = stream();
  assert.equal(sampleRate, started.sampleRate);
  assert.equal(sessionId, DEMO_SESSION_ID);
  assert.ok(blocks.every((block) => block.size === 8192 && block.ready));
  assert.ok(Math.max(...blocks.map((block) => block.level)) > 0.05, "speech is heard");
  assert.ok(blocks.some((block) => block.level < 0.005), "and the pauses between phrases");
  assert.ok(captions.length >= 1, `${captions.length} captions`);
  assert.deepEqual(record.violations, [], "security-policy violations");
  assert.deepEqual(record.errors, [], "page errors");
});
