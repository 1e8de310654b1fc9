// An event interface for code that takes one as a port: records listeners and fires events
// into them, waiting for asynchronous handlers.

import type { EventApi, EventHandler, Unlisten } from "../services/bridge";

export class FakeEventSource implements EventApi {
  private readonly listeners: Array<{ event: string; handler: EventHandler }> = [];
  private readonly failing = new Map<string, Error>();

  // Makes attaching a listener to `event` fail.
  failOn(event: string, error = new Error(`cannot listen to ${event}`)): this {
    this.failing.set(event, error);
    return this;
  }

  async listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
    const failure = this.failing.get(event);
    if (failure) throw failure;
    const entry = { event, handler: handler as EventHandler };
    this.listeners.push(entry);
    return () => {
      const index = this.listeners.indexOf(entry);
      if (index >= 0) this.listeners.splice(index, 1);
    };
  }

  listenerCount(event: string): number {
    return this.listeners.filter((entry) => entry.event === event).length;
  }

  // Resolves with each listener's answer, in attachment order.
  async fire(event: string, payload: unknown = null): Promise<unknown[]> {
    const handlers = this.listeners.filter((entry) => entry.event === event).map((entry) => entry.handler);
    return Promise.all(handlers.map((handler) => handler(payload)));
  }
}
