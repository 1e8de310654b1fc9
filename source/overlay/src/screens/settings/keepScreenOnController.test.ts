import { describe, expect, it, vi } from "vitest";

import { BridgeError } from "../../services/bridge";
import { deferred } from "../../test-helpers/deferred";
import {
  KeepScreenOnController,
  persistKeepScreenOn,
  readKeepScreenOn,
  type KeepScreenOnDeps,
  type WakeLockHandle,
} from "./keepScreenOnController";

function setup(overrides: Partial<KeepScreenOnDeps> = {}) {
  const releases: string[] = [];
  let visible: (() => void) | null = null;
  let next = 0;
  const request = vi.fn(async (): Promise<WakeLockHandle> => {
    const id = `lock-${++next}`;
    return { release: async () => void releases.push(id) };
  });
  const persisted: boolean[] = [];
  const deps: KeepScreenOnDeps = {
    isSupported: true,
    request,
    readPersisted: () => false,
    persist: (enabled) => void persisted.push(enabled),
    onVisibilityRegained: (callback) => {
      visible = callback;
      return () => (visible = null);
    },
    ...overrides,
  };
  return { deps, request, releases, persisted, regainVisibility: () => visible?.() };
}

const settled = () => new Promise((done) => setTimeout(done, 0));

describe("reading the stored switch", () => {
  it.each([
    ["true", true],
    ["TRUE", false],
    ["1", false],
    [null, false],
  ])("%j reads as %s", (stored, expected) => {
    expect(readKeepScreenOn({ getItem: () => stored })).toBe(expected);
  });

  it("reads a storage failure as off and ignores a failed write", () => {
    expect(readKeepScreenOn({ getItem: () => { throw new Error("denied"); } })).toBe(false);
    expect(() => persistKeepScreenOn(true, { setItem: () => { throw new Error("full"); } })).not.toThrow();
  });
});

describe("KeepScreenOnController", () => {
  it("acquires at once when stored on and shows active", async () => {
    const { deps, request } = setup({ readPersisted: () => true });
    const controller = new KeepScreenOnController(deps);
    expect(controller.status).toBe("inactive");
    await settled();
    expect(request).toHaveBeenCalledTimes(1);
    expect(controller.status).toBe("active");
  });

  it("starts disabled, switches on and off, persisting each change", async () => {
    const { deps, releases, persisted } = setup();
    const controller = new KeepScreenOnController(deps);
    expect(controller.status).toBe("disabled");
    expect(controller.toggleEnabled()).toBe(true);
    await settled();
    expect(controller.status).toBe("active");
    expect(controller.toggleEnabled()).toBe(false);
    await settled();
    expect(controller.status).toBe("disabled");
    expect(releases).toEqual(["lock-1"]);
    expect(persisted).toEqual([true, false]);
  });

  it("shows the fixed text for a refused native command", async () => {
    const { deps, request } = setup({ readPersisted: () => true });
    request.mockRejectedValueOnce(new BridgeError("wake lock failed: IOReturn 0xe00002c7"));
    const controller = new KeepScreenOnController(deps);
    await settled();
    expect(controller.status).toBe("error");
    expect(controller.errorMessage).toBe("Failed to keep the screen on");
  });

  it("keeps an exception object's own message", async () => {
    const { deps, request } = setup({ readPersisted: () => true });
    request.mockRejectedValueOnce(new Error("screen saver missing"));
    const controller = new KeepScreenOnController(deps);
    await settled();
    expect(controller.errorMessage).toBe("screen saver missing");
  });

  it("asks again after a refusal only when switched on again, not when the page becomes visible", async () => {
    const harness = setup({ readPersisted: () => true });
    harness.request.mockRejectedValueOnce("refused");
    const controller = new KeepScreenOnController(harness.deps);
    await settled();
    expect(controller.status).toBe("error");
    harness.regainVisibility();
    harness.regainVisibility();
    await settled();
    expect(harness.request).toHaveBeenCalledTimes(1);
    expect(controller.status).toBe("error");
    controller.toggleEnabled();
    controller.toggleEnabled();
    await settled();
    expect(harness.request).toHaveBeenCalledTimes(2);
    expect(controller.status).toBe("active");
    expect(controller.errorMessage).toBe("");
  });

  it("takes a lock again when the page becomes visible after its lock was released", async () => {
    let releaseLock = () => {};
    const harness = setup({ readPersisted: () => true });
    harness.request.mockImplementationOnce(async () => ({ release: async () => {}, onRelease: (listener) => void (releaseLock = listener) }));
    const controller = new KeepScreenOnController(harness.deps);
    await settled();
    releaseLock();
    expect(controller.status).toBe("inactive");
    harness.regainVisibility();
    await settled();
    expect(harness.request).toHaveBeenCalledTimes(2);
    expect(controller.status).toBe("active");
  });

  it("releases a lock that arrives after the switch went off", async () => {
    const pending = deferred<WakeLockHandle>();
    const released: string[] = [];
    const harness = setup({ request: () => pending.promise });
    const controller = new KeepScreenOnController(harness.deps);
    controller.toggleEnabled();
    controller.toggleEnabled();
    pending.resolve({ release: async () => void released.push("late") });
    await settled();
    expect(released).toEqual(["late"]);
    expect(controller.status).toBe("disabled");
  });

  it("reports unsupported and never asks", async () => {
    const { deps, request } = setup({ isSupported: false, readPersisted: () => true });
    const controller = new KeepScreenOnController(deps);
    controller.toggleEnabled();
    controller.toggleEnabled();
    await settled();
    expect(controller.status).toBe("unsupported");
    expect(request).not.toHaveBeenCalled();
  });
});
