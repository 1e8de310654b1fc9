// A stand-in for the host's injected window.__DORVANE_IPC__: records every call, answers from
// per-command handlers (null when none is set) and delivers events the way the host does.

import type { DorvaneIpc } from "../services/bridge";

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

// Returns the call's value; throwing a string or an Error rejects the call with that text.
export type CommandAnswer = (args: Record<string, unknown>) => unknown;

export class FakeHostBridge implements DorvaneIpc {
  readonly calls: RecordedCall[] = [];
  private readonly answers = new Map<string, CommandAnswer>();
  private readonly subscribers = new Set<(name: string, payload: unknown) => void>();

  constructor(readonly label = "control") {}

  answer(cmd: string, answer: CommandAnswer): this {
    this.answers.set(cmd, answer);
    return this;
  }

  // Refuses `cmd` with the host's text for an operation outside the window's grants.
  refuse(cmd: string): this {
    return this.answer(cmd, () => {
      throw `${cmd} not allowed on window ${this.label}`;
    });
  }

  callsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
  }

  async invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
    this.calls.push({ cmd, args });
    const answer = this.answers.get(cmd);
    if (!answer) return null;
    try {
      return await answer(args);
    } catch (reason) {
      throw reason instanceof Error ? reason.message : reason;
    }
  }

  dispatch(name: string, payloadJson: string): void {
    const payload: unknown = JSON.parse(payloadJson);
    for (const subscriber of [...this.subscribers]) subscriber(name, payload);
  }

  // Delivers an event to this window as the host would.
  deliver(name: string, payload: unknown = null): void {
    this.dispatch(name, JSON.stringify(payload));
  }

  subscribe(handler: (name: string, payload: unknown) => void): () => void {
    this.subscribers.add(handler);
    return () => {
      this.subscribers.delete(handler);
    };
  }

  get subscriberCount(): number {
    return this.subscribers.size;
  }

  // Makes this the page's bridge; returns the function that takes it away again.
  install(): () => void {
    window.__DORVANE_IPC__ = this;
    return () => {
      delete window.__DORVANE_IPC__;
    };
  }
}
