// Keeps every live subscription of the main window under an id with what is needed to make it
// again. After a disruption, once the socket is back, it forces a token refresh and resubscribes
// all of them, with bounded retries per subscription and a slower retry for each that still fails.

import { action, computed, makeObservable, observable } from "mobx";

import { errorMessage } from "../errors";
import { pageTimers, type TimerHandle, type Timers } from "../timers";
import { runGraphql, type AuthMode, type GraphqlObservable, type SubscriptionHandle } from "./graphql/client";
import { isRecord } from "../isRecord";

export type ConnectionState =
  | "Connected"
  | "ConnectedPendingNetwork"
  | "ConnectionDisrupted"
  | "ConnectionDisruptedPendingNetwork"
  | "Connecting"
  | "ConnectedPendingDisconnect"
  | "Disconnected"
  | "ConnectedPendingKeepAlive";

// What `ensureValidSession` may answer; "unreachable" keeps the entries and retries the pass later.
export type SessionValidity = boolean | "unreachable";

export interface SubscriptionHandlers {
  next: (message: unknown) => void;
  error?: (failure: Error) => void;
}

export interface SubscribeRequest {
  id: string;
  query: string;
  variables: Record<string, unknown>;
  handlers: SubscriptionHandlers;
  authMode?: AuthMode;
}

export interface Subscriber {
  (request: SubscribeRequest): SubscriptionHandle;
  unregister?: (id: string) => boolean;
  unregisterAll?: () => void;
}

export interface RegistryDeps {
  ensureValidSession: (forceRefresh: boolean) => Promise<SessionValidity>;
  subscribe: Subscriber;
  onSessionExpired: () => void;
  onSubscriptionFailed?: (id: string) => void;
  timers?: Pick<Timers, "startOnce" | "cancelOnce">;
}

export interface SubscriptionEntry {
  id: string;
  query: string;
  variables: Record<string, unknown>;
  handlers: SubscriptionHandlers;
  authMode?: AuthMode;
  subscription?: SubscriptionHandle;
}

export const RECONNECT_DELAY_MS = 500;
export const ATTEMPT_WAITS_MS = [100, 200] as const;
export const ENTRY_GAP_MS = 100;
export const SOLO_RETRY_FIRST_MS = 5000;
export const SOLO_RETRY_MAX_MS = 30000;
export const UNREACHABLE_RETRY_FIRST_MS = 5000;
export const UNREACHABLE_RETRY_MAX_MS = 30000;
export const NO_SUBSCRIPTION = "GraphQL client did not return a subscription";

function asError(reason: unknown): Error {
  return reason instanceof Error ? reason : new Error(errorMessage(reason));
}

function isObservable(value: unknown): value is GraphqlObservable {
  return typeof value === "object" && value !== null && typeof (value as GraphqlObservable).subscribe === "function";
}

export type GraphqlSubscribe = (query: string, variables: Record<string, unknown>, authMode?: AuthMode) => GraphqlObservable;

// Runs a subscription document through the shared client.
export const graphqlSubscribe: GraphqlSubscribe = (query, variables, authMode) => {
  const answer = runGraphql(authMode ? { query, variables, authMode } : { query, variables });
  if (!isObservable(answer)) throw new Error(NO_SUBSCRIPTION);
  return answer;
};

// A subscribe function that keeps one handle per id: subscribing an id again ends the earlier one.
export function createSubscriber(subscribeGraphql: GraphqlSubscribe): Subscriber {
  const handles = new Map<string, SubscriptionHandle>();
  const subscribe: Subscriber = (request) => {
    handles.get(request.id)?.unsubscribe();
    const inner = subscribeGraphql(request.query, request.variables, request.authMode).subscribe({
      next: (message) => request.handlers.next(message),
      error: (failure) => request.handlers.error?.(asError(failure)),
    });
    let ended = false;
    const handle: SubscriptionHandle = {
      unsubscribe: () => {
        if (ended) return;
        ended = true;
        if (handles.get(request.id) === handle) handles.delete(request.id);
        inner.unsubscribe();
      },
    };
    handles.set(request.id, handle);
    return handle;
  };
  subscribe.unregister = (id) => {
    const handle = handles.get(id);
    if (!handle) return false;
    handle.unsubscribe();
    return true;
  };
  subscribe.unregisterAll = () => {
    for (const id of [...handles.keys()]) subscribe.unregister?.(id);
  };
  return subscribe;
}

// The message's data member when it has one, else the message itself; none when no record.
export function subscriptionPayload(message: unknown): Record<string, unknown> | undefined {
  if (!isRecord(message)) return undefined;
  if (Object.hasOwn(message, "data")) return isRecord(message.data) ? message.data : undefined;
  return message;
}

export type HubListen = (channel: string, callback: (capsule: unknown) => void) => () => void;

// Hands each "ConnectionStateChange" of the cloud client's "api" channel to onState.
export function listenConnectionState(listen: HubListen, onState: (state: ConnectionState) => void): () => void {
  return listen("api", (capsule) => {
    const payload = isRecord(capsule) ? capsule.payload : undefined;
    if (!isRecord(payload) || payload.event !== "ConnectionStateChange") return;
    const data = payload.data;
    if (isRecord(data) && typeof data.connectionState === "string") onState(data.connectionState as ConnectionState);
  });
}

export class SubscriptionRegistry {
  connectionState: ConnectionState = "Disconnected";
  readonly registry = observable.map<string, SubscriptionEntry>({}, { deep: false });
  wasDisrupted = false;
  private reconnectTimer: TimerHandle | undefined;
  private readonly soloRetryTimers = new Map<string, TimerHandle>();
  private unreachableTimer: TimerHandle | undefined;
  private unreachableDelay = UNREACHABLE_RETRY_FIRST_MS;
  // Raised by every pass and by unregisterAll; a pass that sees it change stops.
  private passGeneration = 0;
  private readonly timers: Pick<Timers, "startOnce" | "cancelOnce">;

  constructor(private readonly deps: RegistryDeps) {
    this.timers = deps.timers ?? pageTimers;
    makeObservable(this, {
      connectionState: observable,
      size: computed,
      register: action,
      unregister: action,
      unregisterAll: action,
      handleConnectionState: action,
    });
  }

  get size(): number {
    return this.registry.size;
  }

  // A failure of the subscribe function reaches the caller; an earlier entry under id is gone then.
  register(id: string, query: string, variables: Record<string, unknown>, handlers: SubscriptionHandlers, options: { authMode?: AuthMode } = {}): void {
    if (this.registry.has(id)) this.unregister(id);
    const entry: SubscriptionEntry = { id, query, variables, handlers };
    if (options.authMode) entry.authMode = options.authMode;
    entry.subscription = this.deps.subscribe(this.requestOf(entry));
    this.registry.set(id, entry);
  }

  unregister(id: string): boolean {
    const entry = this.registry.get(id);
    if (!entry) return false;
    const ended = this.deps.subscribe.unregister?.(id) ?? false;
    if (!ended) entry.subscription?.unsubscribe();
    this.registry.delete(id);
    this.cancelSoloRetry(id);
    return true;
  }

  unregisterAll(): void {
    if (this.deps.subscribe.unregisterAll) this.deps.subscribe.unregisterAll();
    else for (const entry of this.registry.values()) entry.subscription?.unsubscribe();
    this.registry.clear();
    for (const id of [...this.soloRetryTimers.keys()]) this.cancelSoloRetry(id);
    this.cancelUnreachableRetry();
    this.passGeneration += 1;
  }

  handleConnectionState(state: ConnectionState): void {
    this.connectionState = state;
    if (state === "ConnectionDisrupted" || state === "ConnectionDisruptedPendingNetwork") this.wasDisrupted = true;
    if (this.wasDisrupted && state === "Connected") {
      this.wasDisrupted = false;
      if (this.reconnectTimer !== undefined) this.timers.cancelOnce(this.reconnectTimer);
      this.reconnectTimer = this.timers.startOnce(() => {
        this.reconnectTimer = undefined;
        this.unreachableDelay = UNREACHABLE_RETRY_FIRST_MS;
        void this.reconnect();
      }, RECONNECT_DELAY_MS);
    }
  }

  private async reconnect(): Promise<void> {
    this.cancelUnreachableRetry();
    if (this.registry.size === 0) return;
    this.passGeneration += 1;
    const generation = this.passGeneration;
    const validity = await this.deps.ensureValidSession(true);
    if (generation !== this.passGeneration) return;
    if (validity === "unreachable") {
      this.scheduleUnreachableRetry();
      return;
    }
    this.unreachableDelay = UNREACHABLE_RETRY_FIRST_MS;
    if (!validity) {
      this.unregisterAll();
      this.deps.onSessionExpired();
      return;
    }
    await this.resubscribeAll(generation);
  }

  private scheduleUnreachableRetry(): void {
    const delay = this.unreachableDelay;
    this.unreachableDelay = Math.min(delay * 2, UNREACHABLE_RETRY_MAX_MS);
    this.unreachableTimer = this.timers.startOnce(() => {
      this.unreachableTimer = undefined;
      void this.reconnect();
    }, delay);
  }

  private cancelUnreachableRetry(): void {
    if (this.unreachableTimer === undefined) return;
    this.timers.cancelOnce(this.unreachableTimer);
    this.unreachableTimer = undefined;
  }

  // Before each attempt the pass checks that the same entry is still registered, so an entry
  // removed or replaced while it waits is not subscribed again by it.
  private async resubscribeAll(generation: number): Promise<void> {
    const isCurrent = (entry: SubscriptionEntry) =>
      generation === this.passGeneration && this.registry.get(entry.id) === entry;
    for (const entry of [...this.registry.values()]) {
      if (generation !== this.passGeneration) return;
      if (!isCurrent(entry)) continue;
      entry.subscription?.unsubscribe();
      entry.subscription = undefined;
      let subscribed = false;
      for (let attempt = 0; attempt < 3 && isCurrent(entry); attempt += 1) {
        if (this.attempt(entry)) {
          subscribed = true;
          break;
        }
        if (attempt < ATTEMPT_WAITS_MS.length) await this.sleep(ATTEMPT_WAITS_MS[attempt]);
      }
      if (!subscribed && isCurrent(entry)) {
        this.deps.onSubscriptionFailed?.(entry.id);
        this.scheduleSoloRetry(entry.id, SOLO_RETRY_FIRST_MS);
      }
      await this.sleep(ENTRY_GAP_MS);
    }
  }

  // True when the subscription was made and stored on the entry.
  private attempt(entry: SubscriptionEntry): boolean {
    let handle: SubscriptionHandle;
    try {
      handle = this.deps.subscribe(this.requestOf(entry));
    } catch {
      return false;
    }
    if (this.registry.get(entry.id) !== entry) {
      handle.unsubscribe();
      return true;
    }
    entry.subscription = handle;
    return true;
  }

  private scheduleSoloRetry(id: string, delay: number): void {
    this.cancelSoloRetry(id);
    const timer = this.timers.startOnce(() => {
      this.soloRetryTimers.delete(id);
      const entry = this.registry.get(id);
      if (!entry) return;
      if (!this.attempt(entry)) this.scheduleSoloRetry(id, Math.min(delay * 2, SOLO_RETRY_MAX_MS));
    }, delay);
    this.soloRetryTimers.set(id, timer);
  }

  private cancelSoloRetry(id: string): void {
    const timer = this.soloRetryTimers.get(id);
    if (timer === undefined) return;
    this.timers.cancelOnce(timer);
    this.soloRetryTimers.delete(id);
  }

  private requestOf(entry: SubscriptionEntry): SubscribeRequest {
    const request: SubscribeRequest = { id: entry.id, query: entry.query, variables: entry.variables, handlers: entry.handlers };
    if (entry.authMode) request.authMode = entry.authMode;
    return request;
  }

  private sleep(ms: number): Promise<void> {
    return new Promise((resolve) => this.timers.startOnce(resolve, ms));
  }
}
