import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { SUBSCRIPTION_ACK_EVENT, watchSubscriptionAck } from "./subscriptionAck";
import type { HubListen } from "./subscriptionRegistry";

function fakeHub() {
  const callbacks = new Set<Parameters<HubListen>[1]>();
  const listen: HubListen = (_channel, callback) => {
    callbacks.add(callback);
    return () => callbacks.delete(callback);
  };
  const emit = (event: string, variables: Record<string, unknown>) => {
    for (const callback of [...callbacks]) callback({ payload: { event, data: { id: "x", query: "", variables } } });
  };
  return { listen, emit, listeners: () => callbacks.size };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("watchSubscriptionAck", () => {
  it("resolves at the acknowledgement of the matching subscription and stops listening", async () => {
    const hub = fakeHub();
    const ready = vi.fn();
    const watch = watchSubscriptionAck((variables) => variables.requestId === "r1", { listen: hub.listen });
    void watch.ready.then(ready);
    hub.emit(SUBSCRIPTION_ACK_EVENT, { requestId: "r2" });
    hub.emit("ConnectionStateChange", { requestId: "r1" });
    await vi.advanceTimersByTimeAsync(0);
    expect(ready).not.toHaveBeenCalled();
    hub.emit(SUBSCRIPTION_ACK_EVENT, { requestId: "r1" });
    await vi.advanceTimersByTimeAsync(0);
    expect([ready.mock.calls.length, hub.listeners()]).toEqual([1, 0]);
  });

  it("goes on after the wait without an acknowledgement", async () => {
    const hub = fakeHub();
    const ready = vi.fn();
    void watchSubscriptionAck(() => true, { listen: hub.listen, waitMs: 15000 }).ready.then(ready);
    await vi.advanceTimersByTimeAsync(14999);
    expect(ready).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect([ready.mock.calls.length, hub.listeners()]).toEqual([1, 0]);
  });
});
