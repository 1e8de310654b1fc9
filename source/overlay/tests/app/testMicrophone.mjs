// The test microphone: a PulseAudio server of the test's own, under its own runtime directory,
// whose null sink's monitor feeds the default source. What a test plays into the sink is what a
// capturing client records. Clients reach it through `env` (PULSE_SERVER). The default source
// is a remap of the monitor because WebKit's GStreamer capture lists no monitor sources.

import { execFile, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";

import { until } from "../support/until.mjs";

const run = promisify(execFile);
export const MIC_SINK = "dorvane_mic";
export const MIC_SOURCE = "dorvane_mic_in";
export const MIC_RATE = 48000;

export async function startTestMicrophone() {
  const root = mkdtempSync(join(tmpdir(), "dorvane-mic-"));
  const runtime = join(root, "runtime");
  mkdirSync(runtime, { mode: 0o700 });
  const socket = join(runtime, "native");
  const env = { PULSE_SERVER: `unix:${socket}` };
  const daemonEnv = { ...process.env, HOME: root, XDG_RUNTIME_DIR: runtime, XDG_CONFIG_HOME: join(root, "config") };
  delete daemonEnv.PULSE_SERVER;
  const daemon = spawn(
    "pulseaudio",
    [
      "--daemonize=no",
      "--exit-idle-time=-1",
      "-n",
      "--use-pid-file=false",
      "--log-target=stderr",
      `--load=module-native-protocol-unix auth-anonymous=1 socket=${socket}`,
      `--load=module-null-sink sink_name=${MIC_SINK} rate=${MIC_RATE} channels=1`,
      `--load=module-remap-source master=${MIC_SINK}.monitor source_name=${MIC_SOURCE} channels=1 ` +
        `source_properties=device.description=Dorvane_test_microphone`,
    ],
    { env: daemonEnv, stdio: ["ignore", "ignore", "pipe"] },
  );
  let daemonOutput = "";
  daemon.stderr.on("data", (chunk) => (daemonOutput += chunk));
  const exited = new Promise((done) => daemon.once("exit", done));
  const clientEnv = { ...process.env, ...env };
  const pactl = (...args) => run("pactl", args, { env: clientEnv }).then(({ stdout }) => stdout);

  try {
    await until(() => pactl("info").then(() => true, () => daemon.exitCode !== null && Promise.reject(new Error(daemonOutput))), "PulseAudio", 10_000);
    await pactl("set-default-source", MIC_SOURCE);
  } catch (error) {
    daemon.kill();
    rmSync(root, { recursive: true, force: true });
    throw new Error(`the test microphone did not start: ${error.message}`, { cause: error });
  }

  return {
    env,
    // Plays a WAV into the microphone; resolves when it has been played.
    play: (wav) => run("paplay", [`--device=${MIC_SINK}`, wav], { env: clientEnv }),
    // The recording clients of the server, one `pactl list short source-outputs` line each (the
    // remap's own reading of the monitor left out).
    sourceOutputs: async () =>
      (await pactl("list", "short", "source-outputs"))
        .split("\n")
        .filter((line) => line.trim() && !line.includes("module-remap-source")),
    pactl,
    close: async () => {
      daemon.kill();
      await exited;
      rmSync(root, { recursive: true, force: true });
    },
  };
}

// A spoken WAV at the microphone's rate, made with espeak-ng and sox.
export async function speechWav(dir, text) {
  const raw = join(dir, "speech-raw.wav");
  const wav = join(dir, "speech.wav");
  await run("espeak-ng", ["-w", raw, text]);
  await run("sox", [raw, "-r", String(MIC_RATE), "-c", "1", "-b", "16", wav]);
  return wav;
}

export async function toneWav(dir, seconds, { frequency = 440, amplitude = 0.5 } = {}) {
  const wav = join(dir, `tone-${frequency}-${seconds}.wav`);
  await run("sox", ["-n", "-r", String(MIC_RATE), "-c", "1", "-b", "16", wav, "synth", String(seconds), "sine", String(frequency), "vol", String(amplitude)]);
  return wav;
}
