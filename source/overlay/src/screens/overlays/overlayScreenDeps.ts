// What the overlay screens work on, handed down by the workspace that places them.

import type { FeedUrls } from "../../overlays/obsServerStore";
import type { OverlayLayout, OverlayLayoutItem, LayoutScope } from "../../overlays/overlayLayoutsStore";
import type { OverlayConfig } from "../../overlays/overlayModel";
import type { AddOverlayOptions } from "../../overlays/overlayOrchestration";
import type { OverlayPatch } from "../../overlays/overlaysStore";

export interface AvailableLanguage {
  code: string;
  name: string;
}

export interface OverlayRecordsPort {
  listForSession(sessionId: string): OverlayConfig[];
  getById(overlayId: string): OverlayConfig | undefined;
  update(overlayId: string, patch: OverlayPatch): Promise<unknown>;
  highlight(overlayId: string, durationMs?: number): Promise<void>;
}

export interface LayoutsPort {
  readonly hydrateError: string | null;
  hydrate(): Promise<void>;
  list(venueId: string, scope?: LayoutScope | null): OverlayLayout[];
  save(input: { name: string; venueId: string; scope?: LayoutScope | null; overlays: OverlayConfig[] }): Promise<Pick<OverlayLayout, "id">>;
  update(id: string, input: { name: string; overlays: OverlayConfig[] }, scope?: LayoutScope | null): Promise<unknown>;
  remove(id: string, scope?: LayoutScope | null): Promise<void>;
  apply(id: string, sessionId: string, addItem: (item: OverlayLayoutItem) => Promise<unknown>, scope?: LayoutScope | null): Promise<void>;
}

export interface DemoPort {
  startDemo(overlayId: string): void;
  stopDemo(overlayId: string): void;
}

export interface OrchestrationPort {
  addOverlay(sessionId: string, language: string, type?: string, options?: AddOverlayOptions): Promise<{ overlayId: string }>;
  removeOverlay(overlayId: string, hint?: { sessionId?: string }): Promise<void>;
}

export interface OverlayScreenDeps {
  overlays: OverlayRecordsPort;
  layouts: LayoutsPort;
  bridge: DemoPort;
  feedUrls: () => FeedUrls;
  copyText: (text: string) => Promise<unknown>;
  // Read at each call: the start-up may wire the orchestration after the screen was drawn.
  orchestration: () => OrchestrationPort;
}

// An overlay's name: its composition's languages, else its language.
export function overlayLanguagesName(overlay: Pick<OverlayConfig, "composition" | "language">): string {
  const languages = overlay.composition.languages.length > 0 ? overlay.composition.languages : [overlay.language];
  return languages.join(", ");
}
