// One Chromium for the calling test file, with the pages it opens: the built dist/ by default, or
// with `standIn` (true, or the stand-in's start options) the stand-in service and the test
// variant's pages built against it (certificate errors ignored); with `pages: "audio"` the audio
// test page instead, which may start audio without a gesture. `microphone(dir)` makes a WAV in
// `dir` and answers its path: Chromium captures it as its microphone. `permissions` are granted
// to the pages' origin. The members are set before the file's tests run and stopped after them;
// `openMainWindow(language, host)` opens the main window's page as the native host shows it, the
// fake host made with the options `host` adds.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before } from "node:test";

import { startStandIn } from "../service/index.mjs";
import { installFakeHost } from "./fakeHost.mjs";
import { launchChromium, openPage, serveDist } from "./harness.mjs";
import { serveAudioPage, serveStandInPages } from "./standInPages.mjs";

export function browserFixture({ standIn = false, pages = "main", microphone = null, permissions = [], extraArgs = [] } = {}) {
  const fixture = {
    browser: null,
    site: null,
    standIn: null,
    // The control window with a keychain, its interface in `language`.
    openMainWindow: (language = "en", host = {}) =>
      openPage(fixture.browser.context, `${fixture.site.origin}/`, {
        initScript: ([fake, lang, options]) => {
          localStorage.setItem("i18nextLng", lang);
          new Function(`return (${fake})`)()({ label: "control", keychain: true, ...options });
        },
        initArg: [installFakeHost.toString(), language, host],
      }),
  };
  let workDir = null;
  before(async () => {
    const args = [...extraArgs];
    if (microphone) {
      workDir = mkdtempSync(join(tmpdir(), "dorvane-microphone-"));
      args.push("--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream", `--use-file-for-fake-audio-capture=${microphone(workDir)}`);
    }
    if (standIn) {
      fixture.standIn = await startStandIn(standIn === true ? {} : standIn);
      args.push("--ignore-certificate-errors");
      if (pages === "audio") {
        fixture.site = await serveAudioPage(fixture.standIn);
        args.push("--autoplay-policy=no-user-gesture-required");
      } else fixture.site = await serveStandInPages(fixture.standIn.regions);
    } else {
      fixture.site = await serveDist();
    }
    fixture.browser = await launchChromium({ extraArgs: args });
    if (permissions.length > 0) await fixture.browser.context.grantPermissions(permissions, { origin: fixture.site.origin });
  });
  after(async () => {
    await fixture.browser?.close();
    await fixture.site?.close();
    await fixture.standIn?.close();
    if (workDir) rmSync(workDir, { recursive: true, force: true });
  });
  return fixture;
}

// Signs the main window in with the account's password through its stores and waits for the
// hosted sessions.
export async function signInThroughStores(page, account) {
  await page.waitForFunction(() => window.__dorvaneStores?.authStore);
  await page.evaluate(async ({ email, password }) => {
    const s = window.__dorvaneStores;
    await s.authStore.initiateAuth(email);
    await s.authStore.signInWithPassword(email, password);
  }, account);
  await page.getByTestId("hosted-session-list").waitFor({ timeout: 20_000 });
}

// Microphones for the fixture: a WAV of `text` spoken, or of a sine tone; 48 kHz, mono, 16-bit.
export const spokenWav = (text) => (dir) => {
  const raw = join(dir, "speech-raw.wav");
  const wav = join(dir, "speech.wav");
  execFileSync("espeak-ng", ["-w", raw, text]);
  execFileSync("sox", [raw, "-r", "48000", "-c", "1", "-b", "16", wav]);
  return wav;
};

export const toneWav = ({ seconds, hertz, volume }) => (dir) => {
  const wav = join(dir, "tone.wav");
  execFileSync("sox", ["-n", "-r", "48000", "-c", "1", "-b", "16", wav, "synth", String(seconds), "sine", String(hertz), "vol", String(volume)]);
  return wav;
};
