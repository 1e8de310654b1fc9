// The capture graph, worklet and pipeline in Chromium, a spoken WAV as the fake microphone,
// streaming over TLS to the stand-in's "/audio" namespace with a signed-in user's id token.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { request } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";

import { DEMO_SESSION_ID, startStandIn } from "../service/index.mjs";
import { buildAudioPage, startAudioPageService } from "./audioPageService.mjs";
import { launchChromium, openPage, until } from "./harness.mjs";

const REGION = "ap-southeast-2";
let work;
let standIn;
let service;
let browser;

// A password sign-in on the stand-in's user pool, as the Cognito JSON protocol has it.
function signInIdToken(region, username, password) {
  const body = JSON.stringify({ AuthFlow: "USER_PASSWORD_AUTH", ClientId: region.cognitoClientId, AuthParameters: { USERNAME: username, PASSWORD: password } });
  return new Promise((resolve, reject) => {
    const call = request(
      region.cognitoEndpoint,
      {
        method: "POST",
        ca: standIn.caPem,
        headers: { "Content-Type": "application/x-amz-json-1.1", "X-Amz-Target": "AWSCognitoIdentityProviderService.InitiateAuth" },
      },
      (response) => {
        let text = "";
        response.on("data", (chunk) => (text += chunk));
        response.on("end", () => {
          const token = JSON.parse(text).AuthenticationResult?.IdToken;
          token ? resolve(token) : reject(new Error(`sign-in failed: ${text}`));
        });
      },
    );
    call.on("error", reject);
    call.end(body);
  });
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), "dorvane-audio-standin-"));
  const raw = join(work, "speech-raw.wav");
  const wav = join(work, "speech.wav");
  execFileSync("espeak-ng", ["-w", raw, "Good evening and welcome to the service. Tonight we speak about the harbour and the town."]);
  execFileSync("sox", [raw, "-r", "48000", "-c", "1", "-b", "16", wav]);
  standIn = await startStandIn();
  await buildAudioPage(join(work, "page"));
  service = await startAudioPageService(join(work, "page"), { connectSources: [standIn.regions.regions[REGION].audioUrl.replace(/^https:/, "wss:")] });
  browser = await launchChromium({
    extraArgs: [
      "--use-fake-device-for-media-stream",
      "--use-fake-ui-for-media-stream",
      `--use-file-for-fake-audio-capture=${wav}`,
      "--autoplay-policy=no-user-gesture-required",
      "--ignore-certificate-errors",
    ],
  });
});

after(async () => {
  await browser?.close();
  await service?.close();
  await standIn?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

it("the stand-in receives the spoken WAV in 8192-byte blocks and makes captions of it", async () => {
  const region = standIn.regions.regions[REGION];
  const token = await signInIdToken(region, "host@demo.test", "demo-pass-1");
  const { page, record } = await openPage(browser.context, `${service.origin}/`);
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
