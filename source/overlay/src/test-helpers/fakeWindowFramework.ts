// The framework's window operations for the default overlay window port: windows by label, a
// destruction event a test can raise, and creations that can be refused.

import type { WebviewWindowOptions } from "../services/bridge";
import type { WindowFramework } from "../overlays/overlayWindowPort";

export class FakeWindowFramework implements WindowFramework {
  readonly windows = new Set<string>(["control"]);
  readonly closed: string[] = [];
  readonly ignoring = new Map<string, boolean>();
  readonly sizes = new Map<string, { width: number; height: number }>();
  private readonly destroyedHandlers = new Set<(label: string) => void>();

  createWindow = async (label: string, _options: WebviewWindowOptions): Promise<void> => {
    this.windows.add(label);
  };

  async onWindowDestroyed(handler: (label: string) => void): Promise<() => void> {
    this.destroyedHandlers.add(handler);
    return () => this.destroyedHandlers.delete(handler);
  }

  // Like the host: the window goes, then every page hears of it.
  async closeWindow(label: string): Promise<void> {
    this.closed.push(label);
    this.destroy(label);
  }

  destroy(label: string): void {
    if (!this.windows.delete(label)) return;
    for (const handler of [...this.destroyedHandlers]) handler(label);
  }

  async setIgnoreCursorEvents(value: boolean, label: string): Promise<void> {
    this.ignoring.set(label, value);
  }

  async setWindowSize(width: number, height: number, label: string): Promise<void> {
    this.sizes.set(label, { width, height });
  }

  async listWindows(): Promise<string[]> {
    return [...this.windows];
  }
}
