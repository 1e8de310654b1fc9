// The test microphone itself: what is played into it is what a recorder on its source hears.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";

import { MIC_RATE, MIC_SOURCE, speechWav, startTestMicrophone, toneWav } from "./testMicrophone.mjs";

let mic;
let dir;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "dorvane-mic-test-"));
  mic = await startTestMicrophone();
});

after(async () => {
  await mic?.close();
  rmSync(dir, { recursive: true, force: true });
});

it("a recorder on the default source hears the tone and is listed while it records", async () => {
  const recorder = spawn("parec", ["--latency-msec=20", "--raw", "--format=s16le", `--rate=${MIC_RATE}`, "--channels=1", `--device=${MIC_SOURCE}`], {
    env: { ...process.env, ...mic.env },
  });
  const chunks = [];
  recorder.stdout.on("data", (chunk) => chunks.push(chunk));
  await new Promise((done) => setTimeout(done, 300));
  assert.equal((await mic.sourceOutputs()).length, 1);
  await mic.play(await toneWav(dir, 1));
  recorder.kill();
  await new Promise((done) => recorder.once("exit", done));
  const pcm = Buffer.concat(chunks);
  let peak = 0;
  for (let i = 0; i + 1 < pcm.length; i += 2) peak = Math.max(peak, Math.abs(pcm.readInt16LE(i)));
  assert.ok(peak > 0.4 * 32768, `peak ${peak}`);
  assert.deepEqual(await mic.sourceOutputs(), []);
});

it("makes a spoken WAV", async () => {
  const wav = await speechWav(dir, "Good evening and welcome.");
  assert.ok(statSync(wav).size > 48000, "at least half a second of speech");
});
