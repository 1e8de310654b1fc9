// Leaving while live when the desktop ends the session without a signal, in the real application
// against the stand-in: logind's PrepareForShutdown(true) and the session manager's EndSession
// release hosting at the service before the application lets logind's delay lock go or answers
// the session manager. logind (python-dbusmock's template) runs on a bus of the test's own that
// stands for the system bus, and a mock of the session manager on a private session bus.
// Runs under the machine-wide lock: the stand-in's ports and the overlay server's port are fixed.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { promisify } from "node:util";

import { until } from "./harness.mjs";
import { ended, FORCED_EXIT, helpersOf, leavingHarness } from "./leavingHarness.mjs";

const STEP = { timeout: 120_000 };
// The distribution's python-dbusmock, whatever python3 is first on the path.
const PYTHON = "/usr/bin/python3";
// The application's client object; other clients (the accessibility bus's launcher) get another,
// which has no methods.
const CLIENT_PATH = "/org/gnome/SessionManager/Client1";

const buses = {};
const children = [];
let work;

// A private bus; answers its address.
async function startBus() {
  const daemon = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "inherit"] });
  children.push(daemon);
  let output = "";
  daemon.stdout.on("data", (chunk) => (output += chunk));
  await until(() => output.includes("\n"), "a private bus", 10_000);
  return output.trim();
}

const busEnv = () => ({ DBUS_SYSTEM_BUS_ADDRESS: buses.system, DBUS_SESSION_BUS_ADDRESS: buses.session });
// gdbus on one of the test's buses; answers its output, or null when the call failed. Never
// synchronous: the stand-in answers from this process.
async function gdbus(bus, dest, path, method, ...args) {
  try {
    const { stdout } = await promisify(execFile)("gdbus", ["call", "--address", buses[bus], "--dest", dest, "--object-path", path, "--method", method, ...args], { timeout: 5000 });
    return stdout.trim();
  } catch {
    return null;
  }
}
const logind = (method, ...args) => gdbus("system", "org.freedesktop.login1", "/org/freedesktop/login1", method, ...args);
const manager = (path, method, ...args) => gdbus("session", "org.gnome.SessionManager", path, method, ...args);

// The delay locks logind holds, as gdbus prints them ("(@a(ssssuu) [],)" when none).
const inhibitors = async () => logind("org.freedesktop.login1.Manager.ListInhibitors");
const holdsNoLock = (listed) => listed !== null && listed.includes("[]");

function startMock(args, logfile) {
  const mock = spawn(PYTHON, ["-m", "dbusmock", ...(logfile ? ["--logfile", logfile] : []), ...args], { env: { ...process.env, ...busEnv() }, stdio: "ignore" });
  children.push(mock);
  return mock;
}

// The session manager's answers to the application, with their time (ms since the epoch).
function answers() {
  const file = join(work, "session-manager.log");
  if (!existsSync(file)) return [];
  return readFileSync(file, "utf8")
    .split("\n")
    .filter((line) => line.includes("EndSessionResponse"))
    .map((line) => ({ at: Number(line.split(" ")[0]) * 1000, line }));
}

const h = leavingHarness({ env: busEnv });

before(async () => {
  work = mkdtempSync(join(tmpdir(), "dorvane-desktop-end-"));
  buses.system = await startBus();
  buses.session = await startBus();
  startMock(["--system", "--template", "logind"]);
  await until(async () => (await inhibitors()) !== null, "logind's mock", 15_000);
  startMock(["--session", "org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager"], join(work, "session-manager.log"));
  await until(async () => (await manager("/org/gnome/SessionManager", "org.freedesktop.DBus.Introspectable.Introspect")) !== null, "the session manager's mock", 15_000);
  assert.ok(await manager("/org/gnome/SessionManager", "org.freedesktop.DBus.Mock.AddObject", CLIENT_PATH, "org.gnome.SessionManager.ClientPrivate", "@a{sv} {}", "[('EndSessionResponse', 'bs', '', '')]"));
  assert.ok(await manager("/org/gnome/SessionManager", "org.freedesktop.DBus.Mock.AddMethod", "org.gnome.SessionManager", "RegisterClient", "ss", "o", `ret = '${CLIENT_PATH}' if args[0] == 'com.kestrevo.dorvane' else '/org/gnome/SessionManager/Other'`));
  await h.setUp();
});

after(async () => {
  await h.tearDown();
  for (const child of children.reverse()) {
    if (child.exitCode !== null || child.signalCode !== null) continue;
    child.kill();
    await new Promise((done) => child.once("exit", done));
  }
  if (work) rmSync(work, { recursive: true, force: true });
});

// Waits for the application's exit and checks that it left as at a signal.
async function exitsReleased(sessionId, sentAt, helpers) {
  await until(() => existsSync(h.statusFile()), "the application's exit", 10_000);
  const took = Date.now() - sentAt;
  assert.ok(took < 4000, `the process ended ${took} ms after the desktop's end`);
  assert.equal(readFileSync(h.statusFile(), "utf8").trim(), "0");
  assert.deepEqual(h.hostState(sessionId), { hostConnectionStatus: "OFFLINE", hostConnectionId: null, audioStreamActive: false, sessionStatus: "ACTIVE" });
  assert.equal(h.app.logText().includes(FORCED_EXIT), false, "released, not forced out");
  await until(() => helpers.every(ended), "the end of the web engine's helpers", 5000);
}

describe("leaving while live when the desktop ends the session", { concurrency: false }, () => {
  it("PrepareForShutdown(true) while live: the service shows the host released before the delay lock is let go, and the process ends with status 0 within 4 s", STEP, async () => {
    assert.ok(holdsNoLock(await inhibitors()), "no lock while nothing is hosted");
    const { sessionId } = await h.liveWithOverlay("Shutdown live");
    await until(async () => /\('shutdown', 'Dorvane', '[^']+', 'delay'/.test((await inhibitors()) ?? ""), "the delay lock while live");
    const helpers = helpersOf(h.pid());

    const sentAt = Date.now();
    assert.ok(await logind("org.freedesktop.DBus.Mock.EmitSignal", "org.freedesktop.login1.Manager", "PrepareForShutdown", "b", "[<true>]"));
    // The lock first, then the service: a lock seen gone while the host is still online was let
    // go before the release.
    for (;;) {
      if (holdsNoLock(await inhibitors())) {
        assert.equal(h.hostState(sessionId).hostConnectionStatus, "OFFLINE", "the lock was let go while the host was still online");
        break;
      }
      assert.ok(Date.now() - sentAt < 10_000, "the lock is still held");
    }
    await exitsReleased(sessionId, sentAt, helpers);
  });

  it("the session manager's QueryEndSession is answered at once and the host stays live", STEP, async () => {
    await h.relaunch();
    await until(() => h.app.logText().includes(`session manager: registered as ${CLIENT_PATH}`), "the registration");
    assert.match((await manager("/org/gnome/SessionManager", "org.freedesktop.DBus.Mock.GetMethodCalls", "RegisterClient")) ?? "", /<'com\.kestrevo\.dorvane'>, <''>/);
    const { sessionId } = await h.liveWithOverlay("Queried live");
    const before = answers().length;
    assert.ok(await manager(CLIENT_PATH, "org.freedesktop.DBus.Mock.EmitSignal", "org.gnome.SessionManager.ClientPrivate", "QueryEndSession", "u", "[<uint32 0>]"));
    await until(() => answers().length > before, "the answer to the query");
    assert.match(answers().at(-1).line, /EndSessionResponse True ""/);
    assert.equal(h.hostState(sessionId).hostConnectionStatus, "ONLINE");
    assert.equal(existsSync(h.statusFile()), false, "still running");
  });

  it("the session manager's EndSession while live: the service shows the host released before the application answers, and the process ends with status 0 within 4 s", STEP, async () => {
    await h.relaunch();
    await until(() => h.app.logText().includes(`session manager: registered as ${CLIENT_PATH}`), "the registration");
    const { sessionId } = await h.liveWithOverlay("Logged out live");
    const helpers = helpersOf(h.pid());
    const before = answers().length;
    h.standIn.control.clearRequests();

    const sentAt = Date.now();
    assert.ok(await manager(CLIENT_PATH, "org.freedesktop.DBus.Mock.EmitSignal", "org.gnome.SessionManager.ClientPrivate", "EndSession", "u", "[<uint32 0>]"));
    await exitsReleased(sessionId, sentAt, helpers);
    const answered = answers().slice(before);
    assert.equal(answered.length, 1, "one answer to the end of the session");
    assert.match(answered[0].line, /EndSessionResponse True ""/);
    const released = h.standIn.control.requests({ operation: "ExitHostSession" }).filter((entry) => entry.status === "ok");
    assert.equal(released.length, 1);
    assert.ok(released[0].at <= answered[0].at, `released at ${released[0].at}, answered at ${answered[0].at}`);
  });
});
