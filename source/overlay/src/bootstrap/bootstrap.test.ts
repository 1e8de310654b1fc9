import { afterEach, describe, expect, it } from "vitest";

import { createLogger } from "../services/appLogger";
import { FakeHostBridge } from "../test-helpers/fakeHostBridge";
import { RecordingSink } from "../test-helpers/recordingSink";
import { mainWindowSteps, runBootstrap, type BootstrapStep } from "./bootstrap";

function deferred() {
  let resolve!: () => void;
  const promise = new Promise<void>((done) => (resolve = done));
  return { promise, resolve };
}

describe("runBootstrap", () => {
  it("awaits the waiting steps and goes straight on past the others", async () => {
    const order: string[] = [];
    const slow = deferred();
    const neverAwaited = deferred();
    const steps: BootstrapStep[] = [
      { name: "storage", waits: true, run: async () => { await slow.promise; order.push("storage done"); } },
      { name: "listeners", waits: false, run: () => neverAwaited.promise.then(() => order.push("listeners done")) },
      { name: "sign-in check", waits: true, run: () => void order.push("sign-in check") },
    ];
    const sink = new RecordingSink();
    const finished = runBootstrap(steps, createLogger(sink));
    await Promise.resolve();
    expect(order).toEqual([]);
    slow.resolve();
    await expect(finished).resolves.toBe(true);
    expect(order).toEqual(["storage done", "sign-in check"]);
    expect(sink.texts).toEqual(["#1 bootstrap: starting (steps=3)", "#2 bootstrap: finished"]);
  });

  it.each<[string, BootstrapStep]>([
    ["a step that throws", { name: "configureForRegion", waits: false, run: () => { throw new Error("pool id missing"); } }],
    ["a waited step that rejects", { name: "configureForRegion", waits: true, run: async () => { throw new Error("pool id missing"); } }],
  ])("ends the sequence at %s and logs it at Error", async (_case, failing) => {
    const ran: string[] = [];
    const sink = new RecordingSink();
    const steps: BootstrapStep[] = [
      { name: "first", waits: true, run: () => void ran.push("first") },
      failing,
      { name: "last", waits: true, run: () => void ran.push("last") },
    ];
    await expect(runBootstrap(steps, createLogger(sink))).resolves.toBe(false);
    expect(ran).toEqual(["first"]);
    expect(sink.lines.at(-1)).toMatchObject({
      level: "error",
      line: "#2 bootstrap: step failed (step=configureForRegion error=pool id missing)",
    });
  });

  it("reports a late failure of a step it did not wait for", async () => {
    const late = deferred();
    const sink = new RecordingSink();
    const steps: BootstrapStep[] = [
      { name: "listeners", waits: false, run: () => late.promise.then(() => { throw new Error("gone"); }) },
    ];
    await expect(runBootstrap(steps, createLogger(sink))).resolves.toBe(true);
    late.resolve();
    await new Promise((done) => setTimeout(done, 0));
    expect(sink.texts).toContain("#3 bootstrap: step failed (step=listeners error=gone)");
  });
});

describe("mainWindowSteps", () => {
  let uninstall = () => {};
  afterEach(() => uninstall());

  it("writes the theme variables and attaches the host-event listeners", async () => {
    const host = new FakeHostBridge();
    uninstall = host.install();
    document.documentElement.removeAttribute("style");
    await expect(runBootstrap(mainWindowSteps(), createLogger(new RecordingSink()))).resolves.toBe(true);
    expect(document.documentElement.style.getPropertyValue("--color-gold-rgb")).toBe("244 63 94");
    await new Promise((done) => setTimeout(done, 0));
    // The two host-event listeners and the overlay windows' move listener.
    expect(host.subscriberCount).toBe(3);
    // The overlay windows store swept leftover windows before the sequence went on.
    expect(host.callsOf("window|list")).toHaveLength(1);
    expect(host.callsOf("obs_get_server_info")).toHaveLength(1);
  });
});
