#!/usr/bin/env node
// Where the application's CPU goes while capturing: the test variant (signed in, not live) opens
// the parts of the capture graph one at a time in its main window, on the test microphone, and
// the CPU of the application's processes is measured over --seconds (20) at each stage.
// Writes bench/results/audio-cpu-stages.json and .md. Run like bench/audio/live.mjs:
//   flock /tmp/dorvane-fixed-ports.lock xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node bench/audio/cpu-stages.mjs

import { mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";

import { appPid, cpuPercent } from "./processes.mjs";

const ROOT = resolve(fileURLToPath(new URL("../..", import.meta.url)));
const OVERLAY = join(ROOT, "source/overlay");
const { startApp, until } = await import(join(OVERLAY, "tests/app/harness.mjs"));
const { startTestMicrophone } = await import(join(OVERLAY, "tests/app/testMicrophone.mjs"));
const { evaluate, requireVariant, startVariantStandIn, stores, VARIANT_BINARY } = await import(join(OVERLAY, "tests/app/variant.mjs"));

const { values: options } = parseArgs({ options: { seconds: { type: "string", default: "20" } } });
const SECONDS = Number(options.seconds);
if (!(SECONDS > 0)) throw new Error("--seconds must be a positive number");

// The worklet file the variant embeds.
const worklet = `/assets/${readdirSync(resolve(VARIANT_BINARY, "../../../dist/assets")).find((file) => /^pcm-worklet-processor-[\w-]{8}\.js$/.test(file))}`;

// Each stage adds to the one before; the last two take it down again.
const STAGES = [
  ["signed in, nothing open", "return true;"],
  ["microphone track open (getUserMedia)", "window.__stage = { stream: await navigator.mediaDevices.getUserMedia({ audio: true }) }; return true;"],
  ["+ an AudioContext running", "window.__stage.context = new AudioContext(); await window.__stage.context.resume(); return true;"],
  ["+ the track as its media-stream source", "window.__stage.source = window.__stage.context.createMediaStreamSource(window.__stage.stream); return true;"],
  [
    "+ the application's worklet recording (its blocks dropped)",
    `const { context, source } = window.__stage;
     await context.audioWorklet.addModule(args[0]);
     const node = new AudioWorkletNode(context, "audio-processor-worklet");
     source.connect(node);
     node.port.onmessage = () => {};
     node.port.postMessage({ type: "start-recording" });
     window.__stage.node = node;
     return true;`,
  ],
  ["context suspended, track still open", "await window.__stage.context.suspend(); return true;"],
  ["everything closed", "window.__stage.stream.getTracks().forEach((track) => track.stop()); await window.__stage.context.close(); return true;"],
];

requireVariant();
const results = { date: new Date().toISOString(), cpus: cpus().length, seconds: SECONDS, stages: [] };
const mic = await startTestMicrophone();
const standIn = await startVariantStandIn();
let app;
try {
  app = await startApp({ binary: VARIANT_BINARY, env: mic.env, acceptInsecureCerts: true });
  await stores(app);
  await until(() => app.logText().includes("bootstrap: finished"), "the main window's start-up", 30_000);
  await evaluate(app, "await window.__dorvaneStores.authStore.signInWithPassword('host@demo.test', 'demo-pass-1'); return true;");
  const pid = appPid(VARIANT_BINARY);
  await new Promise((done) => setTimeout(done, 5000));
  for (const [stage, script] of STAGES) {
    await evaluate(app, script, worklet);
    const measured = await cpuPercent(pid, SECONDS);
    results.stages.push({ stage, ...measured });
    console.log(`${stage}: ${measured.percent.toFixed(2)} % of a core`);
  }
} finally {
  await app?.stop();
  await standIn.close();
  await mic.close();
}
results.loadAverage = loadavg()[0];

const RESULTS = join(ROOT, "bench/results");
mkdirSync(RESULTS, { recursive: true });
writeFileSync(join(RESULTS, "audio-cpu-stages.json"), `${JSON.stringify(results, null, 2)}\n`);
const byProcess = (perProcess) =>
  Object.entries(perProcess)
    .sort((a, b) => b[1] - a[1])
    .map(([name, percent]) => `${name} ${percent.toFixed(2)}`)
    .join(", ");
writeFileSync(
  join(RESULTS, "audio-cpu-stages.md"),
  `# Audio benchmark: CPU by capture stage

${results.date}, ${results.cpus} CPUs, load average ${results.loadAverage.toFixed(1)} at the end. The test variant's main window
(signed in, not live) opens the capture graph's parts one at a time on the test microphone; each stage is measured
over ${SECONDS} s across the application's processes. No goal: this shows where the live figure of audio-live.md goes.

| stage | % of one core | by process (%) |
|---|---:|---|
${results.stages.map((row) => `| ${row.stage} | ${row.percent.toFixed(2)} | ${byProcess(row.perProcess)} |`).join("\n")}
`,
);
console.log(`written ${join(RESULTS, "audio-cpu-stages.md")}`);
