#!/usr/bin/env node
// Audio benchmark of going live: the test variant (WebKitWebDriver) and the same capture graph,
// worklet and pipeline in Chromium both capture one PulseAudio source (the test microphone)
// and stream to the stand-in's "/audio" namespace while tone bursts are played into it.
//   - latency: from the onset a parec recorder on the same source first sees to the stand-in's
//     receipt of the block holding it (block fill included), per burst; goal p95 ≤ 250 ms;
//   - CPU of the application's processes (the application and every process under it) over
//     --cpu-seconds (60) live, goal ≤ 10 % of a core, beside the same figure signed in and idle;
//   - growth of the web processes' resident memory over --minutes (10) live, goal ≤ 5 MiB.
// Writes bench/results/audio-live.json and .md; exit status 1 when a goal is missed. Run under
// Xvfb, a session bus and the machine-wide lock (the stand-in's ports are fixed):
//   flock /tmp/dorvane-fixed-ports.lock xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node bench/audio/live.mjs

import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { cpus, loadavg, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";

const ROOT = resolve(fileURLToPath(new URL("../..", import.meta.url)));
const OVERLAY = join(ROOT, "source/overlay");
const RESULTS = join(ROOT, "bench/results");
const require = createRequire(join(OVERLAY, "package.json"));
const { chromium } = require("playwright-core");
const { DEMO_SESSION_ID } = await import(join(OVERLAY, "tests/service/index.mjs"));
const { startApp, until } = await import(join(OVERLAY, "tests/app/harness.mjs"));
const { MIC_RATE, MIC_SINK, MIC_SOURCE, startTestMicrophone, toneWav } = await import(join(OVERLAY, "tests/app/testMicrophone.mjs"));
const { evaluate, requireVariant, startVariantStandIn, stores, VARIANT_BINARY } = await import(join(OVERLAY, "tests/app/variant.mjs"));
const { serveAudioPage } = await import(join(OVERLAY, "tests/browser/standInPages.mjs"));
const { CHROMIUM_SWITCHES } = await import(join(OVERLAY, "tests/browser/harness.mjs"));
const { appPid, cpuPercent, webProcesses, webResidentKiB } = await import("./processes.mjs");

const { values: options } = parseArgs({
  options: {
    minutes: { type: "string", default: "10" },
    "cpu-seconds": { type: "string", default: "60" },
    bursts: { type: "string", default: "40" },
  },
});
const MINUTES = Number(options.minutes);
const CPU_SECONDS = Number(options["cpu-seconds"]);
const BURSTS = Number(options.bursts);
for (const [name, value] of [["minutes", MINUTES], ["cpu-seconds", CPU_SECONDS], ["bursts", BURSTS]]) {
  if (!(value > 0)) throw new Error(`--${name} must be a positive number`);
}

const GOALS = { latencyP95Ms: 250, cpuPercent: 10, memoryGrowthMiB: 5 };
const BURST_SECONDS = 0.2;
const BURST_PERIOD_MS = 1500;
// A sample louder than this (of 32768) is tone; the null sink's silence is zeros.
const ONSET_SAMPLE = 2000;
// A block whose mean absolute level passes this holds tone.
const TONE_BLOCK_LEVEL = 0.01;
const CHROMIUM_SESSION = "bench-chromium";
const REGION = "ap-southeast-2";
const wallNow = () => performance.timeOrigin + performance.now();
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

const percentile = (values, share) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(share * sorted.length) - 1)];
};

// ---- onsets seen by parec ----

// Records the microphone source and notes the wall time of each tone onset: the first loud
// sample after at least 300 ms of quiet, timed from the arrival of its chunk less the samples
// that follow it there.
function startOnsetRecorder(mic) {
  const recorder = spawn(
    "parec",
    [`--device=${MIC_SOURCE}`, "--raw", "--format=s16le", `--rate=${MIC_RATE}`, "--channels=1", "--latency-msec=5"],
    { env: { ...process.env, ...mic.env }, stdio: ["ignore", "pipe", "inherit"] },
  );
  const onsets = [];
  let quietSamples = Infinity;
  let carry = Buffer.alloc(0);
  recorder.stdout.on("data", (chunk) => {
    const arrived = wallNow();
    const bytes = carry.length > 0 ? Buffer.concat([carry, chunk]) : chunk;
    const count = Math.floor(bytes.length / 2);
    carry = bytes.subarray(count * 2);
    for (let index = 0; index < count; index++) {
      if (Math.abs(bytes.readInt16LE(index * 2)) > ONSET_SAMPLE) {
        if (quietSamples >= 0.3 * MIC_RATE) onsets.push(arrived - ((count - index) / MIC_RATE) * 1000);
        quietSamples = 0;
      } else {
        quietSamples += 1;
      }
    }
  });
  return {
    onsets,
    stop: () =>
      new Promise((done) => {
        recorder.once("exit", done);
        recorder.kill();
      }),
  };
}

// Per onset: from it to the first block of the stream holding tone, received within a second.
function latencies(onsets, blocks) {
  const loud = blocks.filter((block) => block.level > TONE_BLOCK_LEVEL);
  const found = [];
  let missed = 0;
  for (const onset of onsets) {
    const block = loud.find((candidate) => candidate.at >= onset - 100 && candidate.at <= onset + 1000);
    if (block) found.push(block.at - onset);
    else missed += 1;
  }
  return { samples: found.length, missed, p50: percentile(found, 0.5), p95: percentile(found, 0.95), max: Math.max(...found), values: found };
}

// ---- the Chromium side ----

// Chromium on the test microphone itself (PulseAudio through PULSE_SERVER; no fake device),
// the page's capture streaming to the stand-in.
async function startChromium(standIn, mic, work) {
  const audioUrl = standIn.regions.regions[REGION].audioUrl;
  const site = await serveAudioPage(standIn);
  const context = await chromium.launchPersistentContext(join(work, "chromium"), {
    executablePath: process.env.CHROMIUM_BIN ?? "/usr/bin/chromium",
    headless: true,
    env: { ...process.env, ...mic.env },
    args: [...CHROMIUM_SWITCHES, "--use-fake-ui-for-media-stream", "--autoplay-policy=no-user-gesture-required", "--ignore-certificate-errors"],
  });
  let closed = false;
  const close = async () => {
    if (closed) return;
    closed = true;
    await context.close();
    await site.close();
  };
  try {
    const page = await context.newPage();
    await page.goto(`${site.origin}/`);
    await page.waitForFunction(() => "__audioTest" in window);
    const { idToken: token } = await standIn.control.issueIdToken({ email: "host@demo.test" });
    const started = await page.evaluate(([idToken, url, sessionId]) => window.__audioTest.start(idToken, url, sessionId), [token, audioUrl, CHROMIUM_SESSION]);
    if (!started.connected) throw new Error("Chromium's pipeline did not connect");
    const device = await page.evaluate(async () => (await navigator.mediaDevices.enumerateDevices()).filter((d) => d.kind === "audioinput").map((d) => d.label));
    // The browser's own process: the oldest with this profile; its renderer and audio service run under it.
    const pid = Number(execFileSync("pgrep", ["-o", "-f", `user-data-dir=${join(work, "chromium")}`], { encoding: "utf8" }).trim());
    return { devices: device, pid, sampleRate: started.sampleRate, stop: () => page.evaluate(() => window.__audioTest.stop()), close };
  } catch (error) {
    await close();
    throw error;
  }
}

// ---- the run ----

requireVariant();
const work = mkdtempSync(join(tmpdir(), "dorvane-bench-audio-"));
const results = {
  date: new Date().toISOString(),
  cpus: cpus().length,
  options: { minutes: MINUTES, cpuSeconds: CPU_SECONDS, bursts: BURSTS, burstSeconds: BURST_SECONDS, burstPeriodMs: BURST_PERIOD_MS },
  goals: GOALS,
};
const cleanups = [];
try {
  const mic = await startTestMicrophone();
  cleanups.push(() => mic.close());
  const standIn = await startVariantStandIn();
  cleanups.push(() => standIn.close());
  standIn.control.setWorkers({ desiredCount: 1, runningCount: 1, pendingCount: 0 });

  const app = await startApp({ binary: VARIANT_BINARY, env: mic.env, acceptInsecureCerts: true });
  cleanups.push(() => app.stop());
  await stores(app);
  await until(() => app.logText().includes("bootstrap: finished"), "the main window's start-up", 30_000);
  await evaluate(app, "await window.__dorvaneStores.authStore.signInWithPassword('host@demo.test', 'demo-pass-1'); return true;");
  await until(() => evaluate(app, "return window.__dorvaneStores.authStore.isAuthenticated === true;"), "the sign-in");
  const pid = appPid(VARIANT_BINARY);

  await sleep(5000);
  console.log(`idle: measuring CPU for ${CPU_SECONDS} s`);
  results.cpuIdle = await cpuPercent(pid, CPU_SECONDS);
  console.log(`idle CPU ${results.cpuIdle.percent.toFixed(2)} % of a core`);

  const live = `const live = window.__dorvaneStores.liveSessionControllers.get(${JSON.stringify(DEMO_SESSION_ID)});`;
  const phase = await evaluate(app, `${live} return await live.goLive(${JSON.stringify(DEMO_SESSION_ID)});`);
  if (phase !== "live") throw new Error(`the application did not go live: ${phase}`);
  const liveAt = performance.now();
  await until(async () => (await mic.sourceOutputs()).length === 1, "the application's capture");
  await sleep(5000);
  const memory = [{ atSeconds: (performance.now() - liveAt) / 1000, kib: webResidentKiB(pid) }];
  results.webProcesses = webProcesses(pid).length;

  const chromiumSide = await startChromium(standIn, mic, work);
  cleanups.push(() => chromiumSide.close());
  results.chromiumDevices = chromiumSide.devices;
  await until(() => standIn.control.audioStreams().some((stream) => stream.sessionId === CHROMIUM_SESSION && stream.blockCount > 0), "Chromium's blocks");

  const recorder = startOnsetRecorder(mic);
  const tone = await toneWav(work, BURST_SECONDS, { frequency: 1000, amplitude: 0.5 });
  console.log(`live: ${BURSTS} tone bursts, CPU for ${CPU_SECONDS} s`);
  const cpuLive = cpuPercent(pid, CPU_SECONDS);
  const cpuChromium = cpuPercent(chromiumSide.pid, CPU_SECONDS);
  for (let burst = 0; burst < BURSTS; burst++) {
    const startedAt = performance.now();
    await mic.play(tone);
    await sleep(Math.max(0, BURST_PERIOD_MS - (performance.now() - startedAt)));
  }
  await sleep(1000);
  await recorder.stop();
  results.cpuLive = await cpuLive;
  results.cpuChromium = await cpuChromium;
  console.log(`live CPU ${results.cpuLive.percent.toFixed(2)} % of a core`);

  const streams = standIn.control.audioStreams({ blocks: true });
  const blocksOf = (sessionId) => streams.filter((stream) => stream.sessionId === sessionId).flatMap((stream) => stream.blocks);
  results.onsets = recorder.onsets.length;
  results.latency = { application: latencies(recorder.onsets, blocksOf(DEMO_SESSION_ID)), chromium: latencies(recorder.onsets, blocksOf(CHROMIUM_SESSION)) };
  results.blockSizes = { application: [...new Set(blocksOf(DEMO_SESSION_ID).map((b) => b.size))], chromium: [...new Set(blocksOf(CHROMIUM_SESSION).map((b) => b.size))] };
  for (const [side, figures] of Object.entries(results.latency)) {
    console.log(`${side}: onset to block p50 ${figures.p50?.toFixed(0)} ms, p95 ${figures.p95?.toFixed(0)} ms, max ${figures.max?.toFixed(0)} ms (${figures.samples} bursts, ${figures.missed} missed)`);
  }
  await chromiumSide.stop();
  await chromiumSide.close();

  console.log(`live: web-process memory over ${MINUTES} min`);
  const endAt = liveAt + 5000 + MINUTES * 60_000;
  while (performance.now() < endAt) {
    await sleep(Math.min(10_000, Math.max(0, endAt - performance.now())));
    memory.push({ atSeconds: (performance.now() - liveAt) / 1000, kib: webResidentKiB(pid) });
  }
  const stillLive = await evaluate(app, `${live} return live.status.phase;`);
  if (stillLive !== "live") throw new Error(`the application left "live" during the run: ${stillLive}`);
  results.memory = {
    samples: memory,
    firstKiB: memory[0].kib,
    lastKiB: memory.at(-1).kib,
    peakKiB: Math.max(...memory.map((sample) => sample.kib)),
    growthMiB: (memory.at(-1).kib - memory[0].kib) / 1024,
    minutes: (memory.at(-1).atSeconds - memory[0].atSeconds) / 60,
  };
  console.log(`web-process memory ${(results.memory.firstKiB / 1024).toFixed(1)} → ${(results.memory.lastKiB / 1024).toFixed(1)} MiB (growth ${results.memory.growthMiB.toFixed(2)} MiB)`);
  results.stillLive = true;
} finally {
  for (const cleanup of cleanups.reverse()) await cleanup().catch((error) => console.error(`clean-up: ${error.message}`));
  rmSync(work, { recursive: true, force: true });
}
results.loadAverage = loadavg()[0];

// ---- results ----

const met = {
  latency: results.latency.application.p95 <= GOALS.latencyP95Ms && results.latency.application.missed === 0,
  cpu: results.cpuLive.percent <= GOALS.cpuPercent,
  memory: results.memory.growthMiB <= GOALS.memoryGrowthMiB && MINUTES >= 10,
};
results.met = met;
mkdirSync(RESULTS, { recursive: true });
writeFileSync(join(RESULTS, "audio-live.json"), `${JSON.stringify(results, null, 2)}\n`);

const ms = (value) => (value === undefined || !Number.isFinite(value) ? "–" : value.toFixed(0));
const verdict = (ok) => (ok ? "met" : "**missed**");
const latencyRow = (side, figures, goal) =>
  `| ${side} | ${figures.samples} | ${figures.missed} | ${ms(figures.p50)} | ${ms(figures.p95)} | ${ms(figures.max)} | ${goal} |`;
const topProcesses = (perProcess) =>
  Object.entries(perProcess)
    .sort((a, b) => b[1] - a[1])
    .map(([name, percent]) => `${name} ${percent.toFixed(2)}`)
    .join(", ");
const markdown = `# Audio benchmark: going live

${results.date}, ${results.cpus} CPUs, load average ${results.loadAverage.toFixed(1)} at the end. The test variant under
WebKitWebDriver and the same capture graph, worklet and pipeline in Chromium (headless, PulseAudio, no fake device;
devices ${JSON.stringify(results.chromiumDevices)}) capture one PulseAudio source (the test microphone: a remap of a null
sink's monitor) and stream to the stand-in. ${BURSTS} tone bursts of ${BURST_SECONDS * 1000} ms, one every ${BURST_PERIOD_MS} ms, are played into the sink;
a parec recorder on the same source (5 ms latency) times each onset. Run with \`--minutes ${MINUTES} --cpu-seconds ${CPU_SECONDS} --bursts ${BURSTS}\`.

## Onset to the stand-in's receipt of its block (block fill included)

| capture | bursts | missed | p50 (ms) | p95 (ms) | max (ms) | goal |
|---|---:|---:|---:|---:|---:|---|
${latencyRow("application", results.latency.application, `p95 ≤ ${GOALS.latencyP95Ms}: ${verdict(met.latency)}`)}
${latencyRow("Chromium", results.latency.chromium, "for comparison")}

## CPU of the application's processes

| state | seconds | % of one core | goal | by process (%) |
|---|---:|---:|---|---|
| signed in, idle | ${results.cpuIdle.seconds.toFixed(0)} | ${results.cpuIdle.percent.toFixed(2)} | for comparison | ${topProcesses(results.cpuIdle.perProcess)} |
| live, streaming | ${results.cpuLive.seconds.toFixed(0)} | ${results.cpuLive.percent.toFixed(2)} | ≤ ${GOALS.cpuPercent}: ${verdict(met.cpu)} | ${topProcesses(results.cpuLive.perProcess)} |
| Chromium, the same page streaming, same window | ${results.cpuChromium.seconds.toFixed(0)} | ${results.cpuChromium.percent.toFixed(2)} | for comparison | ${topProcesses(results.cpuChromium.perProcess)} |
${met.cpu ? "" : `
Missed: nearly all of it is the web process, where WebKit captures the track, runs the audio context and the
worklet (${(results.cpuLive.perProcess.WebKitWebProces ?? 0).toFixed(2)} %); bench/audio/cpu-stages.mjs (bench/results/audio-cpu-stages.md)
measures each part alone. Chromium's processes spent ${results.cpuChromium.percent.toFixed(2)} % on the same page in the same minute.
`}
## Web-process memory live

Resident memory of the application's ${results.webProcesses} web process(es), from 5 s after going live, sampled every 10 s.

| minutes | first (MiB) | last (MiB) | peak (MiB) | growth (MiB) | goal |
|---:|---:|---:|---:|---:|---|
| ${results.memory.minutes.toFixed(1)} | ${(results.memory.firstKiB / 1024).toFixed(1)} | ${(results.memory.lastKiB / 1024).toFixed(1)} | ${(results.memory.peakKiB / 1024).toFixed(1)} | ${results.memory.growthMiB.toFixed(2)} | ≤ ${GOALS.memoryGrowthMiB} in 10 min: ${verdict(met.memory)}${MINUTES < 10 ? " (shorter run)" : ""} |
`;
writeFileSync(join(RESULTS, "audio-live.md"), markdown);
console.log(`written ${join(RESULTS, "audio-live.md")}`);
process.exit(Object.values(met).every(Boolean) ? 0 : 1);
