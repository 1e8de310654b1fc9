import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { setGraphqlClientFactory, type GraphqlObservable, type SubscriptionObserver } from "./graphql/client";
import {
  createSubscriber,
  graphqlSubscribe,
  listenConnectionState,
  subscriptionPayload,
  SubscriptionRegistry,
  type SessionValidity,
  type SubscribeRequest,
  type Subscriber,
  type SubscriptionAck,
} from "./subscriptionRegistry";

// A subscribe function that records each call with the fake clock's time and fails for the ids in
// `failing`.
function recordingSubscriber() {
  const calls: { id: string; at: number }[] = [];
  const ended: string[] = [];
  const failing = new Set<string>();
  const subscribe: Subscriber = (request) => {
    calls.push({ id: request.id, at: Date.now() });
    if (failing.has(request.id)) throw new Error(`cannot subscribe ${request.id}`);
    return { unsubscribe: () => void ended.push(request.id) };
  };
  return { calls, ended, failing, subscribe };
}

function setup(validity: () => Promise<SessionValidity> = async () => true) {
  const subscriber = recordingSubscriber();
  const deps = {
    ensureValidSession: vi.fn(validity),
    subscribe: subscriber.subscribe,
    onSessionExpired: vi.fn(),
    onSubscriptionFailed: vi.fn(),
  };
  const registry = new SubscriptionRegistry(deps);
  const register = (id: string) => registry.register(id, "subscription X { x }", { id }, { next: () => {} });
  const disruptAndReconnect = () => {
    registry.handleConnectionState("ConnectionDisrupted");
    registry.handleConnectionState("Connected");
  };
  return { ...subscriber, deps, registry, register, disruptAndReconnect };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(0);
});
afterEach(() => vi.useRealTimers());

describe("reconnection", () => {
  it("refreshes once after 500 ms, then remakes the entries in order 100 ms apart", async () => {
    const { registry, register, calls, ended, deps, disruptAndReconnect } = setup();
    for (const id of ["a", "b", "c"]) register(id);
    calls.length = 0;
    disruptAndReconnect();
    await vi.advanceTimersByTimeAsync(499);
    expect(deps.ensureValidSession).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1000);
    expect(deps.ensureValidSession).toHaveBeenCalledExactlyOnceWith(true);
    expect(calls).toEqual([{ id: "a", at: 500 }, { id: "b", at: 600 }, { id: "c", at: 700 }]);
    expect(ended).toEqual(["a", "b", "c"]);
    expect(registry.size).toBe(3);
    expect(deps.onSubscriptionFailed).not.toHaveBeenCalled();
  });

  it.each<[string, string[], number]>([
    ["Connected without a disruption", ["Connected"], 0],
    ["two disruptions and one Connected", ["ConnectionDisrupted", "ConnectionDisruptedPendingNetwork", "Connected"], 1],
    ["two disruptions and reconnections within 500 ms", ["ConnectionDisrupted", "Connected", "ConnectionDisrupted", "Connected"], 1],
    ["a disruption without Connected", ["ConnectionDisrupted", "Connecting"], 0],
  ])("%s leads to %#", async (_case, states, passes) => {
    const { registry, register, deps } = setup();
    register("a");
    for (const state of states) registry.handleConnectionState(state as never);
    // Short of the registry's own retry, 5 s after the disruption.
    await vi.advanceTimersByTimeAsync(4900);
    expect(deps.ensureValidSession).toHaveBeenCalledTimes(passes);
    expect(registry.connectionState).toBe(states.at(-1));
  });

  it("does not refresh the tokens without entries", async () => {
    const { deps, disruptAndReconnect } = setup();
    disruptAndReconnect();
    await vi.advanceTimersByTimeAsync(5000);
    expect(deps.ensureValidSession).not.toHaveBeenCalled();
  });

  it("drops every entry and expires the session when the refresh answers false", async () => {
    const { registry, register, deps, ended, disruptAndReconnect } = setup(async () => false);
    register("a");
    register("b");
    disruptAndReconnect();
    await vi.advanceTimersByTimeAsync(600);
    expect(registry.size).toBe(0);
    expect(ended).toEqual(["a", "b"]);
    expect(deps.onSessionExpired).toHaveBeenCalledOnce();
    expect(deps.onSubscriptionFailed).not.toHaveBeenCalled();
  });

  it("tries a failing entry at 0, 100 and 300 ms of its turn, then retries it alone with growing delays", async () => {
    const { register, calls, failing, deps, disruptAndReconnect } = setup();
    register("a");
    failing.add("a");
    calls.length = 0;
    disruptAndReconnect();
    await vi.advanceTimersByTimeAsync(500 + 300 + 5000 + 10000 + 20000 + 30000 + 30000 + 100);
    expect(calls.map((call) => call.at - 500)).toEqual([0, 100, 300, 5300, 15300, 35300, 65300, 95300]);
    expect(deps.onSubscriptionFailed).toHaveBeenCalledExactlyOnceWith("a");
    failing.delete("a");
    await vi.advanceTimersByTimeAsync(30000);
    await vi.advanceTimersByTimeAsync(120000);
    expect(calls).toHaveLength(9);
  });

  // Entries "a" (failing) and "b"; a disruption's pass has waited 550 ms on the retries of "a".
  async function passWaitingOnFailingEntry() {
    const parts = setup();
    parts.register("a");
    parts.register("b");
    parts.failing.add("a");
    parts.calls.length = 0;
    parts.disruptAndReconnect();
    await vi.advanceTimersByTimeAsync(550);
    return parts;
  }

  it("does not subscribe again an entry removed while the pass waits", async () => {
    const { registry, calls } = await passWaitingOnFailingEntry();
    registry.unregister("a");
    registry.unregister("b");
    await vi.advanceTimersByTimeAsync(60000);
    expect(calls.map((call) => call.id)).toEqual(["a"]);
  });

  it("does not subscribe an entry replaced while the pass waits, and the replacement stays", async () => {
    const { registry, register, calls, ended } = await passWaitingOnFailingEntry();
    register("b");
    await vi.advanceTimersByTimeAsync(60000);
    expect(calls.filter((call) => call.id === "b")).toEqual([{ id: "b", at: 550 }]);
    expect(ended.filter((id) => id === "b")).toEqual(["b"]);
    expect(registry.size).toBe(2);
  });
});

describe("an unreachable user pool", () => {
  it("keeps the entries and retries the pass after 5, 10, 20 and 30 s until it answers true", async () => {
    const answers: SessionValidity[] = ["unreachable", "unreachable", "unreachable", "unreachable", "unreachable", true];
    const { registry, register, calls, deps, disruptAndReconnect } = setup(async () => answers.shift()!);
    register("a");
    calls.length = 0;
    disruptAndReconnect();
    const refreshTimes: number[] = [];
    deps.ensureValidSession.mockImplementation(async () => {
      refreshTimes.push(Date.now());
      return answers.shift()!;
    });
    await vi.advanceTimersByTimeAsync(500 + 5000 + 10000 + 20000 + 30000 + 30000 + 1000);
    expect(refreshTimes).toEqual([500, 5500, 15500, 35500, 65500, 95500]);
    expect(calls).toEqual([{ id: "a", at: 95500 }]);
    expect(registry.size).toBe(1);
    expect(deps.onSessionExpired).not.toHaveBeenCalled();
  });

  it("stops retrying after unregisterAll, and a new pass starts over at 5 s", async () => {
    const { registry, register, deps, disruptAndReconnect } = setup(async () => "unreachable");
    register("a");
    disruptAndReconnect();
    await vi.advanceTimersByTimeAsync(500 + 5000);
    expect(deps.ensureValidSession).toHaveBeenCalledTimes(2);
    registry.unregisterAll();
    await vi.advanceTimersByTimeAsync(60000);
    expect(deps.ensureValidSession).toHaveBeenCalledTimes(2);

    register("b");
    disruptAndReconnect();
    await vi.advanceTimersByTimeAsync(500 + 5000 + 1);
    expect(deps.ensureValidSession).toHaveBeenCalledTimes(4);
  });

  it("expires the session when a later retry answers false", async () => {
    const answers: SessionValidity[] = ["unreachable", false];
    const { registry, register, deps, disruptAndReconnect } = setup(async () => answers.shift()!);
    register("a");
    disruptAndReconnect();
    await vi.advanceTimersByTimeAsync(500 + 5000);
    expect(registry.size).toBe(0);
    expect(deps.onSessionExpired).toHaveBeenCalledOnce();
  });
});

// A subscriber that reports acknowledgements, as the real one does: each call is kept with its
// request so a test can acknowledge it or fail it later.
function acknowledgingSetup(validity: () => Promise<SessionValidity> = async () => true) {
  const requests: (SubscribeRequest & { at: number })[] = [];
  const every: SubscribeRequest[] = [];
  const subscribe: Subscriber = (request) => {
    requests.push({ ...request, at: Date.now() });
    every.push(request);
    return { unsubscribe: () => {} };
  };
  subscribe.reportsReady = true;
  const deps = {
    ensureValidSession: vi.fn(validity),
    subscribe,
    onSessionExpired: vi.fn(),
    onDisruptionChange: vi.fn(),
  };
  const registry = new SubscriptionRegistry(deps);
  const register = (id: string) => registry.register(id, "subscription X { x }", { id }, { next: () => {} });
  const latest = (id: string) => every.filter((request) => request.id === id).at(-1)!;
  const ackAll = () => {
    for (const id of new Set(every.map((request) => request.id))) latest(id).onReady?.();
  };
  const fail = (id: string) => latest(id).handlers.error?.(new Error("Token has expired."));
  return { requests, deps, registry, register, latest, ackAll, fail };
}

describe("disruptions seen by the registry", () => {
  it("makes every entry again after an entry's error, shows the disruption until each is acknowledged", async () => {
    const { requests, deps, registry, register, ackAll, fail } = acknowledgingSetup();
    const errors: Error[] = [];
    register("a");
    registry.register("b", "subscription X { x }", { id: "b" }, { next: () => {}, error: (failure) => errors.push(failure) });
    ackAll();
    requests.length = 0;
    fail("a");
    fail("b");
    expect(errors.map((error) => error.message)).toEqual(["Token has expired."]);
    expect(deps.onDisruptionChange.mock.calls).toEqual([[true]]);
    await vi.advanceTimersByTimeAsync(499);
    expect(deps.ensureValidSession).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(200);
    expect(deps.ensureValidSession).toHaveBeenCalledExactlyOnceWith(true);
    expect(requests.map((request) => [request.id, request.at])).toEqual([["a", 500], ["b", 600]]);
    expect(registry.disrupted).toBe(true);
    ackAll();
    expect(deps.onDisruptionChange.mock.calls).toEqual([[true], [false]]);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(requests).toHaveLength(2);
  });

  it.each<[string, (registry: SubscriptionRegistry, fail: (id: string) => void) => void]>([
    ["an entry's error", (_registry, fail) => fail("a")],
    ['"Disconnected" while entries remain', (registry) => registry.handleConnectionState("Disconnected")],
  ])("after %s a refused refresh drops every entry and expires the session", async (_case, disrupt) => {
    const { deps, registry, register, ackAll, fail } = acknowledgingSetup(async () => false);
    register("a");
    ackAll();
    disrupt(registry, fail);
    await vi.advanceTimersByTimeAsync(600);
    expect([registry.size, deps.onSessionExpired.mock.calls.length]).toEqual([0, 1]);
    expect(deps.onDisruptionChange.mock.calls).toEqual([[true], [false]]);
  });

  it('ignores "Disconnected" without entries, and reports of an attempt that a pass replaced', async () => {
    const { requests, deps, registry, register, ackAll } = acknowledgingSetup();
    registry.handleConnectionState("Disconnected");
    await vi.advanceTimersByTimeAsync(10_000);
    expect(deps.onDisruptionChange).not.toHaveBeenCalled();
    register("a");
    ackAll();
    const first = requests[0];
    registry.handleConnectionState("Disconnected");
    await vi.advanceTimersByTimeAsync(600);
    expect(requests).toHaveLength(2);
    first.onReady?.();
    first.handlers.error?.(new Error("late"));
    expect(registry.disrupted).toBe(true);
    await vi.advanceTimersByTimeAsync(600);
    expect(requests).toHaveLength(2);
    ackAll();
    expect(registry.disrupted).toBe(false);
  });

  it("retries on its own after 5, 10, 20 and 30 s while the socket stays down, without waiting for Connected", async () => {
    const { requests, deps, registry, register, ackAll } = acknowledgingSetup();
    register("a");
    ackAll();
    requests.length = 0;
    registry.handleConnectionState("ConnectionDisrupted");
    await vi.advanceTimersByTimeAsync(5500 + 10_000 + 20_000 + 30_000 + 30_000 + 500);
    // The first pass waits 500 ms for the transport's own retry; each pass takes its entry's
    // 100 ms gap before the next delay starts.
    expect(requests.map((request) => request.at)).toEqual([5500, 15_600, 35_700, 65_800, 95_900]);
    expect(deps.ensureValidSession).toHaveBeenCalledTimes(5);
    ackAll();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(requests).toHaveLength(5);
    expect(deps.onDisruptionChange.mock.calls).toEqual([[true], [false]]);
  });

  it("leaves the entries to the transport while it is connecting by itself", async () => {
    const { requests, deps, registry, register, ackAll } = acknowledgingSetup();
    register("a");
    ackAll();
    requests.length = 0;
    registry.handleConnectionState("ConnectionDisrupted");
    registry.handleConnectionState("Connecting");
    await vi.advanceTimersByTimeAsync(5500);
    expect([requests.length, deps.ensureValidSession.mock.calls.length]).toEqual([0, 0]);
    registry.handleConnectionState("ConnectionDisrupted");
    await vi.advanceTimersByTimeAsync(10_000);
    expect(requests.map((request) => request.at)).toEqual([15_500]);
  });

  it("waits for its own retry when an entry fails again after the first pass, so a lasting refusal cannot loop", async () => {
    const { requests, register, ackAll, fail } = acknowledgingSetup();
    register("a");
    ackAll();
    requests.length = 0;
    fail("a");
    await vi.advanceTimersByTimeAsync(600);
    fail("a");
    await vi.advanceTimersByTimeAsync(4900);
    expect(requests.map((request) => request.at)).toEqual([500]);
    // 5 s after the end of the first pass.
    await vi.advanceTimersByTimeAsync(200);
    expect(requests.map((request) => request.at)).toEqual([500, 5600]);
  });

  it("makes no pass after Connected when every entry was acknowledged since the disruption", async () => {
    const { requests, deps, registry, register, ackAll } = acknowledgingSetup();
    register("a");
    ackAll();
    registry.handleConnectionState("ConnectionDisrupted");
    // The transport started its own subscriptions again.
    ackAll();
    registry.handleConnectionState("Connected");
    await vi.advanceTimersByTimeAsync(60_000);
    expect([requests.length, deps.ensureValidSession.mock.calls.length]).toEqual([1, 0]);
  });

  it("leaves an entry the transport brought back before the pass, and makes the others again", async () => {
    const { requests, registry, register, ackAll, latest } = acknowledgingSetup();
    register("a");
    register("b");
    ackAll();
    requests.length = 0;
    registry.handleConnectionState("ConnectionDisrupted");
    latest("a").onReady?.();
    registry.handleConnectionState("Connected");
    await vi.advanceTimersByTimeAsync(1000);
    expect(requests.map((request) => request.id)).toEqual(["b"]);
  });

  it("refreshes once for a burst of refused operations and expires the session when that is refused", async () => {
    const { deps, registry, register } = acknowledgingSetup(async () => false);
    register("a");
    await Promise.all([registry.handleAuthRefusal(), registry.handleAuthRefusal()]);
    expect(deps.ensureValidSession).toHaveBeenCalledExactlyOnceWith(true);
    expect([registry.size, deps.onSessionExpired.mock.calls.length]).toEqual([0, 1]);
  });
});

describe("register and unregister", () => {
  it("replaces an id registered again and keeps one entry", () => {
    const { registry, register, ended } = setup();
    register("a");
    register("a");
    expect(registry.size).toBe(1);
    expect(ended).toEqual(["a"]);
  });

  it("passes a failing subscribe on and stores nothing", () => {
    const { registry, register, failing } = setup();
    register("a");
    failing.add("a");
    expect(() => register("a")).toThrow("cannot subscribe a");
    expect(registry.size).toBe(0);
  });

  it("cancels a pending solo retry on unregister and answers false for an unknown id", async () => {
    const { registry, register, calls, failing, disruptAndReconnect } = setup();
    register("a");
    failing.add("a");
    disruptAndReconnect();
    await vi.advanceTimersByTimeAsync(1000);
    const made = calls.length;
    expect(registry.unregister("a")).toBe(true);
    await vi.advanceTimersByTimeAsync(60000);
    expect(calls).toHaveLength(made);
    expect(registry.unregister("nope")).toBe(false);
  });

  it("ends entries through the subscribe function's own unregister when it has one", () => {
    const subscriber = createSubscriber(() => observable().source);
    const registry = new SubscriptionRegistry({ ensureValidSession: async () => true, subscribe: subscriber, onSessionExpired: () => {} });
    registry.register("a", "subscription X { x }", {}, { next: () => {} });
    registry.register("b", "subscription X { x }", {}, { next: () => {} });
    expect(registry.unregister("a")).toBe(true);
    registry.unregisterAll();
    expect(subscriber.unregister?.("b")).toBe(false);
    expect(registry.size).toBe(0);
  });
});

function observable() {
  const observers: SubscriptionObserver[] = [];
  const unsubscribed: number[] = [];
  const source: GraphqlObservable = {
    subscribe: (observer) => {
      const index = observers.push(observer) - 1;
      return { unsubscribe: () => void unsubscribed.push(index) };
    },
  };
  return { source, observers, unsubscribed };
}

describe("createSubscriber", () => {
  it("ends the earlier handle of an id, delivers messages and turns failures into errors", () => {
    const stream = observable();
    const subscribe = createSubscriber(() => stream.source);
    const next = vi.fn();
    const error = vi.fn();
    subscribe({ id: "a", query: "q", variables: {}, handlers: { next } });
    const second = subscribe({ id: "a", query: "q", variables: {}, handlers: { next, error } });
    expect(stream.unsubscribed).toEqual([0]);
    stream.observers[1].next?.({ data: 1 });
    stream.observers[1].error?.({ errors: [{ message: "Connection failed" }] });
    expect(next).toHaveBeenCalledWith({ data: 1 });
    expect(error.mock.calls[0][0]).toBeInstanceOf(Error);
    second.unsubscribe();
    second.unsubscribe();
    expect(stream.unsubscribed).toEqual([0, 1]);
    expect(subscribe.unregister?.("a")).toBe(false);
  });

  it("reports the acknowledgement of the same operation with the same variables, once, and none after the end", () => {
    let acknowledge: (ack: SubscriptionAck) => void = () => {};
    const subscribe = createSubscriber(() => observable().source, (onAck) => {
      acknowledge = onAck;
      return () => {};
    });
    const ready = { a: vi.fn(), b: vi.fn(), c: vi.fn() };
    const query = (name: string) => `subscription ${name}($sessionId: String!) { on(sessionId: $sessionId) { x } }`;
    subscribe({ id: "a", query: query("OnUsers"), variables: { sessionId: "s" }, handlers: { next: () => {} }, onReady: ready.a });
    subscribe({ id: "b", query: query("OnStatus"), variables: { sessionId: "s" }, handlers: { next: () => {} }, onReady: ready.b });
    const ended = subscribe({ id: "c", query: query("OnUsers"), variables: { sessionId: "t" }, handlers: { next: () => {} }, onReady: ready.c });
    ended.unsubscribe();
    const printed = (name: string) => `subscription ${name}($sessionId: String!) {\n  on(sessionId: $sessionId) {\n    x\n  }\n}`;
    acknowledge({ query: printed("OnStatus"), variables: { sessionId: "s" } });
    acknowledge({ query: printed("OnStatus"), variables: { sessionId: "s" } });
    acknowledge({ query: printed("OnUsers"), variables: { sessionId: "t" } });
    expect([ready.a.mock.calls.length, ready.b.mock.calls.length, ready.c.mock.calls.length]).toEqual([0, 1, 0]);
    expect(subscribe.reportsReady).toBe(true);
    expect(createSubscriber(() => observable().source).reportsReady).toBe(false);
  });

  it("lets a failure to start reach the caller and stores nothing", () => {
    const subscribe = createSubscriber(() => {
      throw new Error("GraphQL client did not return a subscription");
    });
    expect(() => subscribe({ id: "a", query: "q", variables: {}, handlers: { next: () => {} } })).toThrow("did not return a subscription");
    expect(subscribe.unregister?.("a")).toBe(false);
  });
});

describe("graphqlSubscribe", () => {
  afterEach(() => setGraphqlClientFactory());

  it("fails unless the client answers something with a subscribe member", () => {
    setGraphqlClientFactory(() => ({ graphql: () => Promise.resolve({ data: {} }) }));
    expect(() => graphqlSubscribe("subscription X { x }", {})).toThrow("GraphQL client did not return a subscription");
    const stream = observable();
    const sent: unknown[] = [];
    setGraphqlClientFactory(() => ({ graphql: (operation) => (sent.push(operation), stream.source) }));
    expect(typeof graphqlSubscribe("subscription X { x }", { a: 1 }, "apiKey").subscribe).toBe("function");
    expect(sent).toEqual([{ query: "subscription X { x }", variables: { a: 1 }, authMode: "apiKey" }]);
  });
});

describe("listenConnectionState and subscriptionPayload", () => {
  it("hands on only connection-state changes of the api channel", () => {
    let callback: (capsule: unknown) => void = () => {};
    const listen = vi.fn((_channel: string, handler: (capsule: unknown) => void) => {
      callback = handler;
      return () => {};
    });
    const states: string[] = [];
    listenConnectionState(listen, (state) => states.push(state));
    expect(listen.mock.calls[0][0]).toBe("api");
    for (const capsule of [
      { payload: { event: "ConnectionStateChange", data: { provider: {}, connectionState: "Connecting" } } },
      { payload: { event: "Other", data: { connectionState: "Connected" } } },
      { payload: { event: "ConnectionStateChange", data: {} } },
      { payload: "ConnectionStateChange" },
      null,
      { payload: { event: "ConnectionStateChange", data: { connectionState: "Connected" } } },
    ]) callback(capsule);
    expect(states).toEqual(["Connecting", "Connected"]);
  });

  it.each<[string, unknown, unknown]>([
    ["the data member", { data: { onX: { a: 1 } } }, { onX: { a: 1 } }],
    ["the message itself", { onX: { a: 1 } }, { onX: { a: 1 } }],
    ["none for a data member that is no record", { data: "x" }, undefined],
    ["none for a message that is no record", "text", undefined],
    ["none for a list", [1], undefined],
  ])("subscriptionPayload takes %s", (_case, message, expected) => {
    expect(subscriptionPayload(message)).toEqual(expected);
  });
});
