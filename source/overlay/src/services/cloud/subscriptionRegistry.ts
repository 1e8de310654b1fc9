// Keeps every live subscription of the main window under an id with what is needed to make it
// again. After a disruption (the socket lost, an entry's own error, "Disconnected" while entries
// remain) it forces a token refresh and resubscribes all of them, with bounded retries per
// subscription and a slower retry for each that still fails. It does so once the socket is back,
// and on its own every 5 s, doubling to 30 s, until every entry is back.

import { action, computed, makeObservable, observable, runInAction } from "mobx";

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
  // Called once the service has acknowledged the subscription, by subscribers that report it.
  onReady?: () => void;
}

export interface Subscriber {
  (request: SubscribeRequest): SubscriptionHandle;
  unregister?: (id: string) => boolean;
  unregisterAll?: () => void;
  // True when the subscriber calls onReady; otherwise a subscription counts as made once
  // subscribing returned.
  reportsReady?: boolean;
}

export interface RegistryDeps {
  ensureValidSession: (forceRefresh: boolean) => Promise<SessionValidity>;
  subscribe: Subscriber;
  onSessionExpired: () => void;
  onSubscriptionFailed?: (id: string) => void;
  // Told true when a disruption begins and false once every entry is back (or none is left).
  onDisruptionChange?: (disrupted: boolean) => void;
  timers?: Pick<Timers, "startOnce" | "cancelOnce">;
}

export interface SubscriptionEntry {
  id: string;
  query: string;
  variables: Record<string, unknown>;
  handlers: SubscriptionHandlers;
  authMode?: AuthMode;
  subscription?: SubscriptionHandle;
  // The current subscription is made (and, where the subscriber reports it, acknowledged).
  isBack: boolean;
  // Counts subscribe calls, so that reports of an ended subscription are told apart.
  attempts: number;
}

export const RECONNECT_DELAY_MS = 500;
export const ATTEMPT_WAITS_MS = [100, 200] as const;
export const ENTRY_GAP_MS = 100;
export const SOLO_RETRY_FIRST_MS = 5000;
export const SOLO_RETRY_MAX_MS = 30000;
export const RECOVERY_RETRY_FIRST_MS = 5000;
export const RECOVERY_RETRY_MAX_MS = 30000;
export const SUBSCRIPTION_ACK_EVENT = "Subscription ack";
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

export interface SubscriptionAck {
  query: string;
  variables: Record<string, unknown>;
}

export type ListenAcks = (onAck: (ack: SubscriptionAck) => void) => () => void;

const OPERATION_NAME = /^\s*subscription\s+([A-Za-z_][A-Za-z0-9_]*)/;

// The same operation with the same variables; the client reprints the document it sends.
function ackKey(query: string, variables: Record<string, unknown>): string {
  return `${OPERATION_NAME.exec(query)?.[1] ?? query} ${JSON.stringify(variables)}`;
}

// A subscribe function that keeps one handle per id: subscribing an id again ends the earlier one.
// With listenAcks it reports each subscription's acknowledgement through request.onReady.
export function createSubscriber(subscribeGraphql: GraphqlSubscribe, listenAcks?: ListenAcks): Subscriber {
  const handles = new Map<string, SubscriptionHandle>();
  const awaitingAck = new Map<SubscriptionHandle, { key: string; onReady: () => void }>();
  listenAcks?.((ack) => {
    const key = ackKey(ack.query, ack.variables);
    for (const [handle, waiting] of awaitingAck) {
      if (waiting.key !== key) continue;
      awaitingAck.delete(handle);
      waiting.onReady();
      return;
    }
  });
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
        awaitingAck.delete(handle);
        if (handles.get(request.id) === handle) handles.delete(request.id);
        inner.unsubscribe();
      },
    };
    handles.set(request.id, handle);
    if (listenAcks && request.onReady) awaitingAck.set(handle, { key: ackKey(request.query, request.variables), onReady: request.onReady });
    return handle;
  };
  subscribe.reportsReady = listenAcks !== undefined;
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

// The transport's acknowledgements of started subscriptions on the cloud client's "api" channel.
export function hubSubscriptionAcks(listen: HubListen): ListenAcks {
  return (onAck) =>
    listen("api", (capsule) => {
      const payload = isRecord(capsule) ? capsule.payload : undefined;
      if (!isRecord(payload) || payload.event !== SUBSCRIPTION_ACK_EVENT || !isRecord(payload.data)) return;
      const { query, variables } = payload.data;
      if (typeof query === "string" && isRecord(variables)) onAck({ query, variables });
    });
}

// Hands each "ConnectionStateChange" of the cloud client's "api" channel to onState.
export function listenConnectionState(listen: HubListen, onState: (state: ConnectionState) => void): () => void {
  return listen("api", (capsule) => {
    const payload = isRecord(capsule) ? capsule.payload : undefined;
    if (!isRecord(payload) || payload.event !== "ConnectionStateChange") return;
    const data = payload.data;
    if (isRecord(data) && typeof data.connectionState === "string") onState(data.connectionState as ConnectionState);
  });
}

const DISRUPTED_STATES: readonly ConnectionState[] = ["ConnectionDisrupted", "ConnectionDisruptedPendingNetwork"];

export class SubscriptionRegistry {
  connectionState: ConnectionState = "Disconnected";
  // A disruption was seen and some entry is not back yet.
  disrupted = false;
  readonly registry = observable.map<string, SubscriptionEntry>({}, { deep: false });
  wasDisrupted = false;
  private reconnectTimer: TimerHandle | undefined;
  private readonly soloRetryTimers = new Map<string, TimerHandle>();
  private recoveryTimer: TimerHandle | undefined;
  private recoveryDelay = RECOVERY_RETRY_FIRST_MS;
  // Raised by every pass and by unregisterAll; a pass that sees it change stops.
  private passGeneration = 0;
  private authRefusalRefresh: Promise<void> | undefined;
  private readonly timers: Pick<Timers, "startOnce" | "cancelOnce">;

  constructor(private readonly deps: RegistryDeps) {
    this.timers = deps.timers ?? pageTimers;
    makeObservable<SubscriptionRegistry, "setDisrupted">(this, {
      connectionState: observable,
      disrupted: observable,
      size: computed,
      register: action,
      unregister: action,
      unregisterAll: action,
      handleConnectionState: action,
      setDisrupted: action,
    });
  }

  get size(): number {
    return this.registry.size;
  }

  // A failure of the subscribe function reaches the caller; an earlier entry under id is gone then.
  register(id: string, query: string, variables: Record<string, unknown>, handlers: SubscriptionHandlers, options: { authMode?: AuthMode } = {}): void {
    if (this.registry.has(id)) this.unregister(id);
    const entry: SubscriptionEntry = { id, query, variables, handlers, isBack: false, attempts: 0 };
    if (options.authMode) entry.authMode = options.authMode;
    entry.subscription = this.deps.subscribe(this.requestOf(entry));
    entry.isBack = !this.deps.subscribe.reportsReady;
    this.registry.set(id, entry);
  }

  unregister(id: string): boolean {
    const entry = this.registry.get(id);
    if (!entry) return false;
    const ended = this.deps.subscribe.unregister?.(id) ?? false;
    if (!ended) entry.subscription?.unsubscribe();
    this.registry.delete(id);
    this.cancelSoloRetry(id);
    this.settleIfRecovered();
    return true;
  }

  unregisterAll(): void {
    if (this.deps.subscribe.unregisterAll) this.deps.subscribe.unregisterAll();
    else for (const entry of this.registry.values()) entry.subscription?.unsubscribe();
    this.registry.clear();
    for (const id of [...this.soloRetryTimers.keys()]) this.cancelSoloRetry(id);
    this.cancelRecovery();
    this.passGeneration += 1;
    this.settleIfRecovered();
  }

  handleConnectionState(state: ConnectionState): void {
    this.connectionState = state;
    if (DISRUPTED_STATES.includes(state)) {
      this.wasDisrupted = true;
      this.disrupt({ everyEntry: true, passSoon: false });
    }
    // The socket was closed while entries remain: nothing makes them again but the registry.
    if (state === "Disconnected") this.disrupt({ everyEntry: true, passSoon: true });
    if (this.wasDisrupted && state === "Connected") {
      this.wasDisrupted = false;
      this.schedulePass();
    }
  }

  // The service refused an operation's token: a forced refresh, and when that is refused the
  // session is expired as after a failed reconnection. Refusals during a refresh add none.
  handleAuthRefusal(): Promise<void> {
    this.authRefusalRefresh ??= this.deps.ensureValidSession(true).then(
      (validity) => {
        this.authRefusalRefresh = undefined;
        if (validity === false) this.expireSession();
      },
      () => {
        this.authRefusalRefresh = undefined;
      },
    );
    return this.authRefusalRefresh;
  }

  // Marks entries to be made again. The first disruption shows itself and starts the registry's
  // own retry; a later one waits for that retry, so a lasting refusal cannot loop quickly.
  private disrupt(options: { everyEntry: boolean; passSoon: boolean }, entry?: SubscriptionEntry): void {
    if (this.registry.size === 0) return;
    if (options.everyEntry) for (const each of this.registry.values()) each.isBack = false;
    else if (entry) entry.isBack = false;
    if (this.disrupted) return;
    this.setDisrupted(true);
    this.recoveryDelay = RECOVERY_RETRY_FIRST_MS;
    this.armRecovery({ afterTransport: true });
    if (options.passSoon) this.schedulePass();
  }

  private entryFailed(entry: SubscriptionEntry): void {
    this.disrupt({ everyEntry: false, passSoon: true }, entry);
  }

  private entryBack(entry: SubscriptionEntry): void {
    entry.isBack = true;
    this.settleIfRecovered();
  }

  private setDisrupted(disrupted: boolean): void {
    this.disrupted = disrupted;
    this.deps.onDisruptionChange?.(disrupted);
  }

  private settleIfRecovered(): void {
    if (!this.disrupted) return;
    for (const entry of this.registry.values()) if (!entry.isBack) return;
    this.cancelRecovery();
    this.recoveryDelay = RECOVERY_RETRY_FIRST_MS;
    this.setDisrupted(false);
  }

  // Entries in a solo retry keep their own schedule.
  private needsPass(): boolean {
    for (const entry of this.registry.values()) if (!entry.isBack && !this.soloRetryTimers.has(entry.id)) return true;
    return false;
  }

  // A further disruption within the delay restarts it, so a burst leads to one pass.
  private schedulePass(): void {
    if (this.reconnectTimer !== undefined) this.timers.cancelOnce(this.reconnectTimer);
    this.reconnectTimer = this.timers.startOnce(() => {
      this.reconnectTimer = undefined;
      void this.reconnect();
    }, RECONNECT_DELAY_MS);
  }

  // The registry's own retry: the next pass after the current delay, which doubles when it fires.
  // The first one falls due when the transport retries a lost socket by itself, so it waits the
  // reconnection delay for the transport's states before its pass.
  private armRecovery({ afterTransport = false } = {}): void {
    this.cancelRecovery();
    this.recoveryTimer = this.timers.startOnce(() => {
      this.recoveryTimer = undefined;
      this.recoveryDelay = Math.min(this.recoveryDelay * 2, RECOVERY_RETRY_MAX_MS);
      if (afterTransport) this.schedulePass();
      else void this.reconnect();
    }, this.recoveryDelay);
  }

  private cancelRecovery(): void {
    if (this.recoveryTimer === undefined) return;
    this.timers.cancelOnce(this.recoveryTimer);
    this.recoveryTimer = undefined;
  }

  private expireSession(): void {
    this.unregisterAll();
    this.deps.onSessionExpired();
  }

  // One pass: a forced refresh, then every entry made again. While some entry is still not back
  // afterwards (an unreachable pool, a subscription not yet acknowledged) the own retry is armed.
  // While the transport is connecting by itself the pass leaves the entries to it: making them
  // again then would end subscriptions it is just starting.
  private async reconnect(): Promise<void> {
    this.cancelRecovery();
    if (!this.needsPass()) {
      this.settleIfRecovered();
      return;
    }
    if (this.transportConnecting()) {
      this.armRecovery();
      return;
    }
    this.passGeneration += 1;
    const generation = this.passGeneration;
    const validity = await this.deps.ensureValidSession(true);
    if (generation !== this.passGeneration) return;
    if (validity === false) {
      this.expireSession();
      return;
    }
    if (validity === true && !this.transportConnecting()) await this.resubscribeAll(generation);
    if (generation !== this.passGeneration) return;
    if (this.needsPass()) this.armRecovery();
    else this.settleIfRecovered();
  }

  private transportConnecting(): boolean {
    return this.connectionState === "Connecting";
  }

  // Before each attempt the pass checks that the same entry is still registered, so an entry
  // removed or replaced while it waits is not subscribed again by it. An entry the transport has
  // brought back by itself since the disruption (acknowledged again) is left as it is.
  private async resubscribeAll(generation: number): Promise<void> {
    const isCurrent = (entry: SubscriptionEntry) =>
      generation === this.passGeneration && this.registry.get(entry.id) === entry;
    for (const entry of [...this.registry.values()]) {
      if (generation !== this.passGeneration) return;
      if (!isCurrent(entry) || entry.isBack) continue;
      entry.subscription?.unsubscribe();
      entry.subscription = undefined;
      entry.isBack = false;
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
    if (!this.deps.subscribe.reportsReady) this.entryBack(entry);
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

  // Each request is one attempt: its error and acknowledgement count only while it is the
  // entry's current one. An error reaches the entry's own handler, then disrupts.
  private requestOf(entry: SubscriptionEntry): SubscribeRequest {
    entry.attempts += 1;
    const attempt = entry.attempts;
    const isCurrent = () => this.registry.get(entry.id) === entry && entry.attempts === attempt;
    const request: SubscribeRequest = {
      id: entry.id,
      query: entry.query,
      variables: entry.variables,
      handlers: {
        next: entry.handlers.next,
        error: (failure) => {
          entry.handlers.error?.(failure);
          if (isCurrent()) runInAction(() => this.entryFailed(entry));
        },
      },
      onReady: () => {
        if (isCurrent()) runInAction(() => this.entryBack(entry));
      },
    };
    if (entry.authMode) request.authMode = entry.authMode;
    return request;
  }

  private sleep(ms: number): Promise<void> {
    return new Promise((resolve) => this.timers.startOnce(resolve, ms));
  }
}
