// The test variant (build-demo/) against the stand-in service on the fixed ports of
// tests/service/regions.json, with the certificate pair the variant embeds. Run these tests under
// the machine-wide lock (flock /tmp/dorvane-fixed-ports.lock): the ports are fixed.
import { spawn } from "node:child_process";
import { accessSync, constants, mkdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { startStandIn } from "../service/index.mjs";
import { ensureWindowManager } from "./desktop.mjs";
import { overlaysHydrated, startApp, until } from "./harness.mjs";

const REPOSITORY = resolve(fileURLToPath(new URL("../../../..", import.meta.url)));
export const VARIANT_BINARY = resolve(process.env.DORVANE_VARIANT_BIN ?? join(REPOSITORY, "build-demo/src/lib/dorvane"));
const VARIANT_DIR = resolve(VARIANT_BINARY, "../../..");

// A missing tool is a failure here, never a skip.
export function requireVariant() {
  for (const [path, what] of [
    [VARIANT_BINARY, "the test variant (make demo-build, or set DORVANE_VARIANT_BIN)"],
    [process.env.WEBKIT_WEBDRIVER ?? "/usr/bin/WebKitWebDriver", "WebKitWebDriver"],
  ]) {
    try {
      accessSync(path, constants.X_OK);
    } catch {
      throw new Error(`${what} is not available at ${path}`);
    }
  }
  if (!process.env.DISPLAY) throw new Error("no X display (run through npm run test:app, which starts Xvfb)");
}

export const startVariantStandIn = () => startStandIn({ fixedPorts: true, certificateDir: VARIANT_DIR });

// Runs `script` in the page and answers its value; a failure in the page fails the call.
export async function evaluate(app, script, ...args) {
  const { ok, value, error } = await app.run(script, ...args);
  if (!ok) throw new Error(`in the page: ${error}`);
  return value;
}

// Past the first sign-in check and both start-up closes of leftover overlay windows (the
// bootstrap's and the control panel's), so a window a test opens stays open.
export const stores = async (app) => {
  await until(() => evaluate(app, "return window.__dorvaneStores?.authStore?.hasChecked === true;"), "the first sign-in check", 30_000);
  await overlaysHydrated(app);
};

// The variant against its stand-in under a window manager, past its first sign-in check. `stop`
// ends the three in reverse order; a start that fails ends what it had started.
export async function startVariantOnDesktop() {
  requireVariant();
  const stops = [];
  const stop = async () => {
    while (stops.length > 0) await stops.pop()();
  };
  try {
    stops.push(await ensureWindowManager());
    const standIn = await startVariantStandIn();
    stops.push(() => standIn.close());
    const app = await startApp({ binary: VARIANT_BINARY, acceptInsecureCerts: true });
    stops.push(() => app.stop());
    await stores(app);
    return { app, standIn, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

function readLine(child, pattern, what) {
  return new Promise((resolveLine, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}: ${text}`)), 10_000);
    child.stdout.on("data", (chunk) => {
      text += chunk;
      const match = text.match(pattern);
      if (match) {
        clearTimeout(timer);
        resolveLine(match[1]);
      }
    });
    child.once("exit", (code) => reject(new Error(`${what} exited with ${code}: ${text}`)));
  });
}

const stopChild = (child) =>
  new Promise((done) => {
    if (child.exitCode !== null || child.signalCode !== null) return done();
    child.once("exit", done);
    child.kill();
  });

// The password of the login keyring startSecretService makes.
export const KEYRING_PASSWORD = "test-keyring-password";

// A D-Bus session of the test's own with gnome-keyring's Secret Service, its login keyring
// unlocked, keeping its files under `home`. `env` goes to the application; `lock` locks the login
// keyring, as an idle lock does, so the next read shows gcr-prompter's unlock prompt on DISPLAY;
// `restart` ends the daemon and starts it again, with the keyring's password or, as after an
// automatic log-in, without it (the login keyring then loads locked from disk, its items showing
// only hashed attributes); `alive` tells whether the daemon still runs; `keyringFile` answers the
// login keyring's bytes on disk.
export async function startSecretService(home) {
  // Services the bus starts (gcr-prompter) start no accessibility bus that would outlive them.
  const bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { env: { ...process.env, NO_AT_BRIDGE: "1" }, stdio: ["ignore", "pipe", "inherit"] });
  let keyring = null;
  const stop = async () => {
    if (keyring) await stopChild(keyring);
    await stopChild(bus);
  };
  try {
    const address = await readLine(bus, /^(\S+)\n/m, "dbus-daemon");
    const env = {
      ...process.env,
      DBUS_SESSION_BUS_ADDRESS: address,
      HOME: home,
      XDG_DATA_HOME: join(home, "data"),
      XDG_RUNTIME_DIR: join(home, "run"),
      XDG_CONFIG_HOME: join(home, "config"),
    };
    for (const dir of ["data", "run", "config"]) mkdirSync(join(home, dir), { recursive: true, mode: 0o700 });
    const answerOf = async (argv) => {
      const probe = spawn(argv[0], argv.slice(1), { env, stdio: ["ignore", "pipe", "ignore"] });
      let reply = "";
      probe.stdout.on("data", (chunk) => (reply += chunk));
      await new Promise((done) => probe.once("exit", done));
      return reply;
    };
    const loginLocked = async () =>
      (
        await answerOf([
          "gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path", "/org/freedesktop/secrets/collection/login",
          "--method", "org.freedesktop.DBus.Properties.Get", "org.freedesktop.Secret.Collection", "Locked",
        ])
      ).includes("true");
    const serve = async (withPassword) => {
      keyring = spawn("gnome-keyring-daemon", ["--foreground", ...(withPassword ? ["--unlock"] : []), "--components=secrets"], {
        env,
        stdio: [withPassword ? "pipe" : "ignore", "ignore", "inherit"],
      });
      if (withPassword) keyring.stdin.end(KEYRING_PASSWORD);
      await until(
        async () =>
          (
            await answerOf([
              "dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
              "string:org.freedesktop.secrets",
            ])
          ).includes("boolean true"),
        "the Secret Service on the test's bus",
        10_000,
      );
    };
    await serve(true);
    const lock = () =>
      new Promise((done, fail) => {
        const call = spawn(
          "gdbus",
          ["call", "--session", "--dest", "org.freedesktop.secrets", "--object-path", "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock", "['/org/freedesktop/secrets/collection/login']"],
          { env, stdio: ["ignore", "pipe", "pipe"] },
        );
        let output = "";
        call.stdout.on("data", (chunk) => (output += chunk));
        call.stderr.on("data", (chunk) => (output += chunk));
        call.once("exit", (code) => (code === 0 ? done() : fail(new Error(`locking the login keyring failed: ${output.trim()}`))));
      });
    // Whether the gnome-keyring-daemon the test started still runs.
    const alive = () => keyring.exitCode === null && keyring.signalCode === null;
    const restart = async ({ password }) => {
      await stopChild(keyring);
      await serve(password);
      await until(async () => (await loginLocked()) === !password, `the login keyring ${password ? "unlocked" : "loaded locked"}`, 10_000);
    };
    const keyringFile = () => readFileSync(join(home, "data", "keyrings", "login.keyring"));
    return { env: { DBUS_SESSION_BUS_ADDRESS: address }, lock, restart, alive, keyringFile, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}
