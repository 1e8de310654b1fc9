import { describe, expect, it, vi } from "vitest";

import type { InvokeCommand } from "../../services/bridge";
import { runQuitRequestedHandlers } from "../../services/quitRequestedHandlers";
import { FakeEventSource } from "../../test-helpers/fakeEventSource";
import { FakeHostBridge } from "../../test-helpers/fakeHostBridge";
import { protectedQuitFlow } from "./protectedQuitFlow";
import { endAllAndQuit, exitHostingAndQuit, settleEach, type EndAllOptions } from "./quitRoutines";

function recordingInvoke() {
  const calls: [string, Record<string, unknown> | undefined][] = [];
  const invoke = vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
    calls.push([cmd, args]);
    return null;
  });
  return { invoke, calls };
}

// The shell's side of quitting: while protection is on, "exit_app" is refused and the shell sends
// "quit-requested" before it answers, as the native run-event handler does.
function protectingShell({ failedSwitchOffs }: { failedSwitchOffs: number }) {
  const shell = { commands: [] as string[], refusals: 0, exited: false, protected: true };
  let failuresLeft = failedSwitchOffs;
  const invoke = async (cmd: string, args?: Record<string, unknown>) => {
    shell.commands.push(cmd);
    if (cmd === "set_quit_protection") {
      if (failuresLeft > 0) {
        failuresLeft -= 1;
        throw new Error("set_quit_protection failed");
      }
      shell.protected = args?.protected === true;
    } else if (cmd === "exit_app") {
      if (!shell.protected) shell.exited = true;
      else {
        shell.refusals += 1;
        void runQuitRequestedHandlers();
      }
    }
    return null;
  };
  return Object.assign(shell, { invoke });
}

function controller(name: string, keepsOwnership: boolean, log: string[]) {
  const state = { hasHostOwnership: true, name };
  return Object.assign(state, {
    async endSession() {
      log.push(`end ${name}`);
      state.hasHostOwnership = keepsOwnership;
    },
    async exitSession() {
      log.push(`exit ${name}`);
      state.hasHostOwnership = keepsOwnership;
    },
  });
}

// The quit dialog's "Exit hosting & quit" over `controllers`, one after another.
function exitingEach(invoke: InvokeCommand, controllers: ReturnType<typeof controller>[]) {
  return () => exitHostingAndQuit({ invoke, exitSessions: () => settleEach(controllers, (each) => each.exitSession()) });
}

describe("protectedQuitFlow", () => {
  it("quits at once when nothing is hosted, switching stale protection off once", async () => {
    const { invoke, calls } = recordingInvoke();
    const flow = protectedQuitFlow({ invoke, liveSessionCount: () => 0 });
    flow.start();
    await runQuitRequestedHandlers();
    expect(flow.open).toBe(false);
    expect(calls).toEqual([
      ["set_quit_protection", { protected: false }],
      ["exit_app", undefined],
    ]);
    flow.stop();
  });

  it("retries once per quit request, however many failed before; a refusal is never retried", async () => {
    const shell = protectingShell({ failedSwitchOffs: 2 });
    const flow = protectedQuitFlow({ invoke: shell.invoke, liveSessionCount: () => 0 });
    flow.start();
    for (const request of [1, 2, 3]) {
      await runQuitRequestedHandlers();
      // One switch-off and one exit per request: the refusal the shell sends back is not retried.
      expect(shell.commands).toEqual(Array(request).fill(["set_quit_protection", "exit_app"]).flat());
      expect(shell.refusals).toBe(Math.min(request, 2));
      expect(shell.exited).toBe(request === 3);
    }
    flow.stop();
  });

  it("opens the dialog with the count when sessions are hosted", async () => {
    const { invoke, calls } = recordingInvoke();
    const flow = protectedQuitFlow({ invoke, liveSessionCount: () => 1 });
    flow.start();
    await runQuitRequestedHandlers();
    expect(flow.open).toBe(true);
    expect(flow.liveSessionCount).toBe(1);
    expect(calls).toEqual([]);
    flow.cancel();
    expect(flow.open).toBe(false);
    flow.stop();
    await runQuitRequestedHandlers();
    expect(flow.open).toBe(false);
  });

  it("keeps the dialog open when a session cannot be ended, touching none after it", async () => {
    const log: string[] = [];
    const { invoke, calls } = recordingInvoke();
    const controllers = [controller("a", true, log), controller("b", false, log)];
    const flow = protectedQuitFlow({
      invoke,
      liveSessionCount: () => controllers.length,
      endAllAndQuit: () =>
        endAllAndQuit({ invoke, endSessions: () => settleEach(controllers, (each) => each.endSession()) }),
    });
    flow.start();
    await runQuitRequestedHandlers();
    expect(flow.liveSessionCount).toBe(2);
    await flow.endSessionsAndQuit();
    expect(log).toEqual(["end a"]);
    expect(calls).toEqual([]);
    expect(flow.open).toBe(true);
    flow.stop();
  });

  it("exits hosting of every session in turn, then quits and closes", async () => {
    const log: string[] = [];
    const { invoke, calls } = recordingInvoke();
    const controllers = [controller("a", false, log), controller("b", false, log)];
    const flow = protectedQuitFlow({
      invoke,
      liveSessionCount: () => 2,
      exitHostingAndQuit: exitingEach(invoke, controllers),
    });
    flow.start();
    await runQuitRequestedHandlers();
    await flow.exitHostingAndQuit();
    expect(log).toEqual(["exit a", "exit b"]);
    expect(calls).toEqual([["exit_app", undefined]]);
    expect(flow.open).toBe(false);
    flow.stop();
  });

  it("on a termination's request exits hosting and quits without opening the dialog", async () => {
    const log: string[] = [];
    const { invoke, calls } = recordingInvoke();
    const controllers = [controller("a", false, log), controller("b", false, log)];
    const events = new FakeEventSource();
    const flow = protectedQuitFlow({
      events,
      invoke,
      liveSessionCount: () => controllers.filter((each) => each.hasHostOwnership).length,
      endAllAndQuit: async () => {
        log.push("end all");
        return false;
      },
      exitHostingAndQuit: exitingEach(invoke, controllers),
    });
    flow.start();
    await vi.waitFor(() => expect(events.listenerCount("quit-requested")).toBe(1));
    await events.fire("quit-requested", { exitHosting: true });
    expect(log).toEqual(["exit a", "exit b"]);
    expect(calls).toEqual([["exit_app", undefined]]);
    expect(flow.open).toBe(false);
    flow.stop();
  });

  it("a termination's request whose release fails leaves the dialog closed and does not quit", async () => {
    const log: string[] = [];
    const { invoke, calls } = recordingInvoke();
    const controllers = [controller("a", true, log), controller("b", false, log)];
    const flow = protectedQuitFlow({
      invoke,
      liveSessionCount: () => 2,
      exitHostingAndQuit: exitingEach(invoke, controllers),
    });
    flow.start();
    await runQuitRequestedHandlers({ exitHosting: true });
    expect(log).toEqual(["exit a"]);
    expect(calls).toEqual([]);
    expect(flow.open).toBe(false);
    flow.stop();
  });

  it("minimises by closing the window to the tray and closing the dialog", async () => {
    const closeToTray = vi.fn(async () => {});
    const flow = protectedQuitFlow({ closeToTray, liveSessionCount: () => 1 });
    flow.start();
    await runQuitRequestedHandlers();
    await flow.minimizeToTray();
    expect(flow.open).toBe(false);
    expect(closeToTray).toHaveBeenCalledTimes(1);
    flow.stop();
  });

  // The window's close request lets the native side choose, as for the close button: hidden with
  // a tray host, minimised without one. Hiding it outright would lose it on a desktop without one.
  it("minimises through the main window's close request in the desktop shell", async () => {
    const bridge = new FakeHostBridge();
    const uninstall = bridge.install();
    try {
      const flow = protectedQuitFlow({ liveSessionCount: () => 1 });
      await flow.handleQuitRequested();
      await flow.minimizeToTray();
      expect(bridge.calls.map((call) => [call.cmd, call.args])).toEqual([["window|close", {}]]);
      expect(flow.open).toBe(false);
    } finally {
      uninstall();
    }
  });

  it("listens on an injected event source, and unregisters when stopped before attaching", async () => {
    const events = new FakeEventSource();
    const flow = protectedQuitFlow({ events, liveSessionCount: () => 3 });
    flow.start();
    await vi.waitFor(() => expect(events.listenerCount("quit-requested")).toBe(1));
    await events.fire("quit-requested");
    expect(flow.open).toBe(true);
    flow.stop();
    expect(events.listenerCount("quit-requested")).toBe(0);

    const early = protectedQuitFlow({ events, liveSessionCount: () => 3 });
    early.start();
    early.stop();
    await new Promise((done) => setTimeout(done, 0));
    expect(events.listenerCount("quit-requested")).toBe(0);
  });
});

describe("end-all and exit-hosting routines", () => {
  it.each<[string, EndAllOptions, boolean, boolean]>([
    ["nothing live", {}, true, true],
    ["live, no way to end", { isLive: () => true }, false, false],
    ["live, ended", { isLive: () => true, endSession: async () => true }, true, true],
    ["live, refused", { isLive: () => true, endSession: async () => false }, false, false],
    ["all ended", { endSessions: async () => true }, true, true],
  ])("%s", async (_name, options, answer, exited) => {
    const { invoke, calls } = recordingInvoke();
    expect(await endAllAndQuit({ ...options, invoke })).toBe(answer);
    expect(calls.length > 0).toBe(exited);
  });

  it("answers true without quitting outside the desktop shell", async () => {
    expect(await exitHostingAndQuit({})).toBe(true);
  });
});
