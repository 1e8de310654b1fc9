// Window, event and move ports for the overlay windows store that record what they are asked and
// let a test close windows from outside, refuse creations and report moves.

import type { OverlayGeometry } from "../overlays/overlayModel";
import type { EmitPort, OverlayWindowOptions, WindowMoveListener, WindowPort } from "../overlays/overlayWindowPort";

export type WindowCall =
  | { op: "open"; label: string; options: OverlayWindowOptions }
  | { op: "close"; label: string }
  | { op: "setClickThrough"; label: string; enabled: boolean }
  | { op: "setSize"; label: string; size: OverlayGeometry }
  | { op: "closeStale"; prefixes: readonly string[]; keep?: readonly string[] };

export class RecordingWindowPort implements WindowPort {
  readonly calls: WindowCall[] = [];
  readonly openLabels = new Set<string>();
  // Labels of windows of the application that this port did not open (the main window, leftovers).
  readonly others = new Set<string>(["control"]);
  private unexpected: ((label: string) => void) | null = null;
  private readonly failures = new Map<string, Error>();

  // Makes the next call of `op` fail with `message`.
  failNext(op: WindowCall["op"], message: string): this {
    this.failures.set(op, new Error(message));
    return this;
  }

  private check(op: WindowCall["op"]): void {
    const failure = this.failures.get(op);
    if (failure) {
      this.failures.delete(op);
      throw failure;
    }
  }

  async open(label: string, options: OverlayWindowOptions): Promise<void> {
    this.calls.push({ op: "open", label, options });
    this.check("open");
    this.openLabels.add(label);
  }

  async close(label: string): Promise<void> {
    this.calls.push({ op: "close", label });
    if (!this.openLabels.has(label)) return;
    this.check("close");
    this.openLabels.delete(label);
  }

  async setClickThrough(label: string, enabled: boolean): Promise<void> {
    this.calls.push({ op: "setClickThrough", label, enabled });
    this.check("setClickThrough");
  }

  async setSize(label: string, size: OverlayGeometry): Promise<void> {
    this.calls.push({ op: "setSize", label, size });
  }

  async closeStale(prefixes: readonly string[], keep?: readonly string[]): Promise<string[]> {
    this.calls.push(keep ? { op: "closeStale", prefixes, keep } : { op: "closeStale", prefixes });
    this.check("closeStale");
    const kept: string[] = [];
    for (const label of [...this.others]) {
      if (!prefixes.some((prefix) => label.startsWith(prefix))) continue;
      this.others.delete(label);
      if (keep?.includes(label)) {
        kept.push(label);
        this.openLabels.add(label);
      }
    }
    return kept;
  }

  onUnexpectedClose(callback: (label: string) => void): () => void {
    this.unexpected = callback;
    return () => {
      if (this.unexpected === callback) this.unexpected = null;
    };
  }

  // A close from outside the application.
  closeFromOutside(label: string): void {
    if (!this.openLabels.delete(label)) return;
    this.unexpected?.(label);
  }

  callsOf<Op extends WindowCall["op"]>(op: Op): Extract<WindowCall, { op: Op }>[] {
    return this.calls.filter((call): call is Extract<WindowCall, { op: Op }> => call.op === op);
  }
}

export interface EmittedEvent {
  label: string;
  event: string;
  payload: unknown;
}

export class RecordingEmitPort implements EmitPort {
  readonly events: EmittedEvent[] = [];

  async emitTo(label: string, event: string, payload: unknown): Promise<void> {
    this.events.push({ label, event, payload: structuredClone(payload) });
  }

  named(prefix: string): EmittedEvent[] {
    return this.events.filter((entry) => entry.event.startsWith(prefix));
  }
}

export class FakeMoveSource {
  private callback: ((payload: unknown) => void) | null = null;

  readonly listener: WindowMoveListener = (callback) => {
    this.callback = callback;
    return () => {
      if (this.callback === callback) this.callback = null;
    };
  };

  report(payload: unknown): void {
    this.callback?.(payload);
  }
}
