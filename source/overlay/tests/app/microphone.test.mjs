// The microphone in the application: the main window captures the test microphone, the capture
// shows as a PulseAudio source output exactly while it is open, and the application's worklet
// makes its blocks. (Under WebDriver, WebKit's automation session answers capture requests
// itself, so the per-window refusal is tested without WebDriver in mediaPermission.test.mjs.)

import assert from "node:assert/strict";
import { mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";

import { startApp, until } from "./harness.mjs";
import { startTestMicrophone, toneWav } from "./testMicrophone.mjs";

let mic;
let dir;
let app;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "dorvane-app-mic-"));
  mic = await startTestMicrophone();
  app = await startApp({ env: mic.env });
});

after(async () => {
  await app?.stop();
  await mic?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});


const OPEN_WITH_METER = `
  const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
  const context = new AudioContext();
  await context.resume();
  const analyser = context.createAnalyser();
  analyser.fftSize = 2048;
  context.createMediaStreamSource(stream).connect(analyser);
  window.__mic = { stream, context, analyser, peak: 0 };
  const samples = new Float32Array(analyser.fftSize);
  window.__mic.timer = setInterval(() => {
    analyser.getFloatTimeDomainData(samples);
    for (const x of samples) window.__mic.peak = Math.max(window.__mic.peak, Math.abs(x));
  }, 20);
  return stream.getAudioTracks().length;
`;

const CLOSE_METER = `
  clearInterval(window.__mic.timer);
  window.__mic.stream.getTracks().forEach((track) => track.stop());
  await window.__mic.context.close();
  return window.__mic.peak;
`;

// The worklet file of the front-end build that the application embeds.
function workletAsset() {
  const assets = fileURLToPath(new URL(`../../${process.env.DORVANE_DIST_DIR ?? "dist"}/assets`, import.meta.url));
  const name = readdirSync(assets).find((file) => /^pcm-worklet-processor-[\w-]{8}\.js$/.test(file));
  assert.ok(name, "the worklet file in the front-end build");
  return `/assets/${name}`;
}

const START_WORKLET = `
  const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
  const context = new AudioContext();
  await context.resume();
  await context.audioWorklet.addModule(args[0]);
  const node = new AudioWorkletNode(context, "audio-processor-worklet");
  context.createMediaStreamSource(stream).connect(node);
  const seen = { blocks: [], sampleRate: null };
  node.port.onmessage = (event) => {
    if (event.data.type === "recording-started") seen.sampleRate = event.data.sampleRate;
    if (event.data.type === "audio-data") seen.blocks.push({ bytes: event.data.buffer.byteLength, level: event.data.level });
  };
  node.port.postMessage({ type: "start-recording" });
  window.__worklet = { stream, context, node, seen };
  return context.sampleRate;
`;

const STOP_WORKLET = `
  const { stream, context, node, seen } = window.__worklet;
  node.port.onmessage = null;
  node.disconnect();
  stream.getTracks().forEach((track) => track.stop());
  await context.close();
  return seen;
`;


describe("the microphone in the application", { concurrency: false }, () => {
  it("the main window hears the test microphone, listed as a source output only while open", async () => {
    assert.deepEqual(await mic.sourceOutputs(), []);
    const opened = await app.run(OPEN_WITH_METER);
    assert.deepEqual(opened, { ok: true, value: 1 });
    await until(async () => (await mic.sourceOutputs()).length === 1, "the capture's source output");
    await mic.play(await toneWav(dir, 1.5));
    const closed = await app.run(CLOSE_METER);
    assert.ok(closed.ok && closed.value > 0.3, `peak ${JSON.stringify(closed)}`);
    await until(async () => (await mic.sourceOutputs()).length === 0, "no source output after the stop");
  });

  it("the application's worklet turns the test microphone into 8192-byte blocks", async () => {
    const started = await app.run(START_WORKLET, workletAsset());
    assert.ok(started.ok, started.error);
    await mic.play(await toneWav(dir, 1.5));
    const { value: seen } = await app.run(STOP_WORKLET);
    assert.equal(seen.sampleRate, started.value);
    assert.ok(seen.blocks.length >= 10, `${seen.blocks.length} blocks`);
    assert.ok(seen.blocks.every((block) => block.bytes === 8192));
    // A sine of amplitude 0.5 has a mean absolute value of 1/π.
    assert.ok(seen.blocks.some((block) => Math.abs(block.level - 1 / Math.PI) < 0.05), JSON.stringify(seen.blocks.map((b) => b.level)));
    await until(async () => (await mic.sourceOutputs()).length === 0, "no source output after the stop");
  });

  it("the main window lists the microphones with their names", async () => {
    const devices = await app.run(
      "return (await navigator.mediaDevices.enumerateDevices()).filter((d) => d.kind === 'audioinput').map((d) => d.label);",
    );
    assert.ok(devices.ok && devices.value.length >= 1 && devices.value.every((label) => label !== ""), JSON.stringify(devices));
  });
});
