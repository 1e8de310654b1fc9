import { afterEach, describe, expect, it, vi } from "vitest";

import { FakeEventSource } from "../test-helpers/fakeEventSource";
import { FakeHostBridge } from "../test-helpers/fakeHostBridge";
import { addOpenSettingsHandler, runOpenSettingsHandlers } from "./openSettingsHandlers";
import { quitProtectionListeners } from "./quitProtectionListeners";

function recordingLogger() {
  return { info: vi.fn(), warn: vi.fn() };
}

describe("quitProtectionListeners", () => {
  let uninstall = () => {};
  afterEach(() => uninstall());

  it("two open-settings events reach both pairs of listeners, and none after their disposers", async () => {
    const events = new FakeEventSource();
    const logger = recordingLogger();
    let settingsShown = 0;
    const removeHandler = addOpenSettingsHandler(() => {
      settingsShown += 1;
    });
    const bootstrapPair = await quitProtectionListeners({ events, logger, onOpenSettings: runOpenSettingsHandlers });
    const quitFlowCalls = vi.fn();
    const quitFlowPair = await quitProtectionListeners({ events, logger, onQuitRequested: quitFlowCalls });

    await events.fire("open-settings");
    await events.fire("open-settings");
    expect(settingsShown).toBe(2);
    expect(logger.info).toHaveBeenCalledTimes(4);
    expect(logger.info).toHaveBeenCalledWith("open-settings received; navigating to settings");
    expect(quitFlowCalls).not.toHaveBeenCalled();

    bootstrapPair();
    quitFlowPair();
    removeHandler();
    expect(await events.fire("open-settings")).toEqual([]);
    expect(await events.fire("quit-requested")).toEqual([]);
    expect(settingsShown).toBe(2);
    expect(logger.info).toHaveBeenCalledTimes(4);
  });

  it("waits for onQuitRequested and acknowledges the event", async () => {
    const events = new FakeEventSource();
    const logger = recordingLogger();
    const order: string[] = [];
    await quitProtectionListeners({
      events,
      logger,
      onQuitRequested: async () => {
        await Promise.resolve();
        order.push("dialog shown");
      },
    });
    const answers = await events.fire("quit-requested");
    order.push("answered");
    expect(answers).toEqual([{ acknowledged: true }]);
    expect(order).toEqual(["dialog shown", "answered"]);
    expect(logger.info).toHaveBeenCalledWith("quit-requested received; showing protected-quit dialog");
  });

  it("warns and does nothing outside the desktop shell", async () => {
    const logger = recordingLogger();
    const dispose = await quitProtectionListeners({ logger });
    expect(logger.warn).toHaveBeenCalledWith("quit-protection listeners are unavailable outside the desktop shell");
    expect(() => dispose()).not.toThrow();
  });

  it("takes the half-attached pair down when the second listener cannot attach", async () => {
    const events = new FakeEventSource().failOn("open-settings");
    const logger = recordingLogger();
    const dispose = await quitProtectionListeners({ events, logger });
    expect(logger.warn).toHaveBeenCalledWith("quit-protection listeners failed to attach", expect.any(Error));
    expect(events.listenerCount("quit-requested")).toBe(0);
    expect(() => dispose()).not.toThrow();
  });

  it("listens through the host bridge by default", async () => {
    const host = new FakeHostBridge();
    uninstall = host.install();
    const onOpenSettings = vi.fn();
    const dispose = await quitProtectionListeners({ logger: recordingLogger(), onOpenSettings });
    expect(host.subscriberCount).toBe(2);
    host.deliver("open-settings");
    await vi.waitFor(() => expect(onOpenSettings).toHaveBeenCalledOnce());
    dispose();
    expect(host.subscriberCount).toBe(0);
  });
});

describe("open-settings handlers", () => {
  it("run in insertion order, a failing one not stopping the rest, until removed", async () => {
    const order: string[] = [];
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const removers = [
      addOpenSettingsHandler(() => void order.push("root")),
      addOpenSettingsHandler(() => {
        throw new Error("broken");
      }),
      addOpenSettingsHandler(async () => void order.push("late")),
    ];
    await runOpenSettingsHandlers();
    expect(order).toEqual(["root", "late"]);
    removers.forEach((remove) => remove());
    await runOpenSettingsHandlers();
    expect(order).toEqual(["root", "late"]);
  });
});
