import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { setGraphqlClientFactory, type GraphqlObservable, type SubscriptionObserver } from "./graphql/client";
import {
  createSubscriber,
  graphqlSubscribe,
  listenConnectionState,
  subscriptionPayload,
  SubscriptionRegistry,
  type SessionValidity,
  type Subscriber,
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
    await vi.advanceTimersByTimeAsync(5000);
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

  it("does not subscribe again an entry removed while the pass waits", async () => {
    const { registry, register, calls, failing, disruptAndReconnect } = setup();
    register("a");
    register("b");
    failing.add("a");
    calls.length = 0;
    disruptAndReconnect();
    await vi.advanceTimersByTimeAsync(550);
    registry.unregister("a");
    registry.unregister("b");
    await vi.advanceTimersByTimeAsync(60000);
    expect(calls.map((call) => call.id)).toEqual(["a"]);
  });

  it("does not subscribe an entry replaced while the pass waits, and the replacement stays", async () => {
    const { registry, register, calls, ended, failing, disruptAndReconnect } = setup();
    register("a");
    register("b");
    failing.add("a");
    calls.length = 0;
    disruptAndReconnect();
    await vi.advanceTimersByTimeAsync(550);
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
