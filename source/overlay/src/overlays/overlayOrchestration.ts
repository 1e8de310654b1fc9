// Connects each overlay to its caption source and its two outputs: one live translation
// subscription per (session, caption language), shared by the overlays that need it, routed to
// the overlay windows and to the broadcast feed; the overlay's feed topic and config frames; and
// removal in a fixed order with a report of what failed.

import { appLogger, type AppLogger } from "../services/appLogger";
import { errorMessage } from "../services/errors";
import {
  captionLanguagesOf,
  normalizeComposition,
  normalizeLanguageList,
  showsCaptions,
  type OverlayConfig,
  type OverlayConfigInput,
  type OverlayType,
} from "./overlayModel";
import type { SubscriptionHandlers } from "../services/cloud/subscriptionRegistry";
import type { TranslationEventLike } from "./obsServerStore";
import type { OverlayCreateInput } from "./overlaysStore";
import type { ViewerDemand } from "./overlayViewerDemand";

// ---- Dependencies ------------------------------------------------------------------------------

// The part of the subscription registry the orchestration uses.
export interface SubscriptionRegistryLike {
  register(id: string, document: string, variables: Record<string, unknown>, handlers: SubscriptionHandlers): unknown;
  unregister(id: string): unknown;
}

export type ConfigFrame = Omit<OverlayConfig, "overlayId" | "sessionId" | "type"> & { overlayType: OverlayType };

export interface CreatedOverlay {
  overlayId: string;
  sessionId: string;
  language: string;
  config: ConfigFrame;
}

export interface OverlaysAdapter {
  create(input: OverlayCreateInput & { language: string; type: OverlayType }): Promise<CreatedOverlay>;
  remove(overlayId: string): Promise<void>;
  subscribeToConfigChanges(listener: (config: OverlayConfig) => Promise<void> | void): () => void;
}

export interface CaptionEmitter {
  publishTranslation(sessionId: string, language: string, event: unknown): Promise<void>;
}

export interface FeedPort {
  registerOverlayTopic(sessionId: string, overlayId: string, language?: string): Promise<void>;
  unregisterOverlayTopic(sessionId: string, overlayId: string): Promise<void>;
  publishConfigFrame(sessionId: string, overlayId: string, config: object): Promise<void>;
  publishTranslationFrame(sessionId: string, overlayId: string, event: TranslationEventLike): Promise<void>;
}

export interface OrchestrationDependencies {
  subscriptions: SubscriptionRegistryLike;
  // The OnViewerTranslationUpdate subscription document.
  translationDocument: string;
  overlays: OverlaysAdapter;
  bridge: CaptionEmitter;
  obs: FeedPort;
  viewerDemand?: ViewerDemand;
  logger?: AppLogger;
}

// ---- Public shape ------------------------------------------------------------------------------

export type AddOverlayOptions = Pick<
  OverlayConfigInput,
  "overlayId" | "appearance" | "position" | "composition" | "geometry" | "obsSize" | "windowPosition"
>;

export interface AddedOverlay {
  overlayId: string;
  sessionId: string;
  language: string;
}

export interface OverlayOrchestrationApi {
  addOverlay(sessionId: string, language: string, type?: OverlayType, options?: AddOverlayOptions): Promise<AddedOverlay>;
  removeOverlay(overlayId: string, hint?: { sessionId?: string }): Promise<void>;
  teardownSession(sessionId: string): Promise<void>;
  resyncViewerDemand(sessionId: string): Promise<void>;
  sessionActivated(sessionId: string): Promise<void>;
  // Counts the teardowns of a session, so a caller adding overlays one by one can tell that the
  // session was torn down meanwhile.
  teardownCount(sessionId: string): number;
  dispose(): void;
}

// ---- Helpers -----------------------------------------------------------------------------------

export const subscriptionKey = (sessionId: string, language: string) => `overlay-lang-${sessionId}-${language}`;

// Codes are normalised so that feeds, windows and subscriptions compare the same texts.
// The label of an overlay's feed topic: its caption languages, "" for an overlay without captions.
export function topicLanguage(captionLanguages: readonly string[]): string {
  return captionLanguages.join(", ");
}

export function captionLanguagesFor(type: OverlayType, language: string, composition?: unknown): string[] {
  if (typeof composition === "object" && composition !== null && "showCaptions" in composition) {
    return captionLanguagesOf(normalizeComposition(composition, language), language);
  }
  return showsCaptions(type) ? normalizeLanguageList([language]) : [];
}

export function toConfigFrame(record: OverlayConfig): ConfigFrame {
  const { overlayId: _id, sessionId: _session, type, ...rest } = record;
  return { ...rest, overlayType: type };
}

function translationOf(message: unknown): TranslationEventLike | null {
  if (typeof message !== "object" || message === null) return null;
  const data = (message as { data?: unknown }).data;
  const source = typeof data === "object" && data !== null ? data : message;
  const event = (source as { onViewerTranslationUpdate?: unknown }).onViewerTranslationUpdate;
  if (typeof event !== "object" || event === null) return null;
  const { resultId } = event as { resultId?: unknown };
  if (typeof resultId !== "string" || resultId === "") return null;
  return event as TranslationEventLike;
}

interface OverlayOutput {
  overlayId: string;
  sessionId: string;
  language: string;
  type: OverlayType;
  captionLanguages: string[];
  retired: boolean;
  removal?: Promise<void>;
}

type CleanupStep = [name: string, run: () => Promise<unknown>];

// ---- Orchestration -----------------------------------------------------------------------------

export class OverlayOrchestration implements OverlayOrchestrationApi {
  private readonly outputs = new Map<string, OverlayOutput>();
  private readonly activeKeys = new Set<string>();
  private readonly pendingAdds = new Map<string, Set<Promise<AddedOverlay>>>();
  private readonly teardowns = new Map<string, number>();
  private readonly stopListening: () => void;
  private readonly log: AppLogger;

  constructor(private readonly deps: OrchestrationDependencies) {
    this.log = deps.logger ?? appLogger;
    this.stopListening = deps.overlays.subscribeToConfigChanges((record) => this.configChanged(record));
  }

  dispose(): void {
    this.stopListening();
  }

  teardownCount(sessionId: string): number {
    return this.teardowns.get(sessionId) ?? 0;
  }

  // ---- Subscriptions ---------------------------------------------------------------------------

  private async subscribe(sessionId: string, language: string): Promise<void> {
    const key = subscriptionKey(sessionId, language);
    if (this.activeKeys.has(key)) return;
    this.activeKeys.add(key);
    this.log.info("overlayOrchestration: subscribing to translations", { sessionId, language });
    void this.deps.viewerDemand?.ensure(sessionId, language);
    try {
      await this.deps.subscriptions.register(
        key,
        this.deps.translationDocument,
        { sessionId, language },
        { next: (message) => this.route(sessionId, language, message) },
      );
    } catch (reason) {
      // Not active, so the next overlay that needs it subscribes again.
      this.activeKeys.delete(key);
      throw reason;
    }
  }

  private route(sessionId: string, language: string, message: unknown): void {
    const event = translationOf(message);
    if (!event) return;
    this.log.info("overlayOrchestration: translation received", {
      sessionId,
      language,
      eventLanguage: event.language,
      eventTargetLanguage: event.targetLanguage,
      isPartial: event.isPartial,
    });
    this.deps.bridge.publishTranslation(sessionId, language, event).catch(() => {});
    for (const output of this.outputs.values()) {
      if (output.sessionId !== sessionId || output.retired || !output.captionLanguages.includes(language)) continue;
      this.deps.obs.publishTranslationFrame(sessionId, output.overlayId, event).catch(() => {});
    }
  }

  private needed(sessionId: string, language: string): boolean {
    for (const output of this.outputs.values()) {
      if (output.sessionId === sessionId && !output.retired && output.captionLanguages.includes(language)) return true;
    }
    return false;
  }

  private async release(sessionId: string, language: string): Promise<void> {
    if (this.needed(sessionId, language)) return;
    const key = subscriptionKey(sessionId, language);
    this.activeKeys.delete(key);
    await this.deps.subscriptions.unregister(key);
    this.log.info("overlayOrchestration: unsubscribed (no overlay still needs it)", { sessionId, language });
    void this.deps.viewerDemand?.release(sessionId, language);
  }

  // New languages first, so a language switch never leaves a gap.
  private async changeLanguages(sessionId: string, previous: string[], next: string[]): Promise<void> {
    for (const language of next) await this.subscribe(sessionId, language);
    for (const language of previous) {
      if (!next.includes(language)) await this.release(sessionId, language);
    }
  }

  // ---- Adding ----------------------------------------------------------------------------------

  addOverlay(
    sessionId: string,
    language: string,
    type: OverlayType = "translation",
    options: AddOverlayOptions = {},
  ): Promise<AddedOverlay> {
    const adding = this.add(sessionId, language, type, options);
    let pending = this.pendingAdds.get(sessionId);
    if (!pending) {
      pending = new Set();
      this.pendingAdds.set(sessionId, pending);
    }
    pending.add(adding);
    const settled = () => {
      pending.delete(adding);
      if (pending.size === 0 && this.pendingAdds.get(sessionId) === pending) this.pendingAdds.delete(sessionId);
    };
    adding.then(settled, settled);
    return adding;
  }

  private async add(sessionId: string, language: string, type: OverlayType, options: AddOverlayOptions): Promise<AddedOverlay> {
    const captionLanguages = captionLanguagesFor(type, language, options.composition);
    const result = { sessionId, language };
    const existingId = options.overlayId ?? undefined;
    let existing = existingId ? this.outputs.get(existingId) : undefined;
    // An output of another session, or one whose removal failed, is removed first, so the overlay
    // is added to this session under the same id and its feed address stays valid.
    if (existingId && existing && (existing.sessionId !== sessionId || existing.retired)) {
      await this.removeOverlay(existingId);
      existing = undefined;
    }

    if (existing) {
      const created = await this.deps.overlays.create({ sessionId, language, type, ...options });
      if (existing.retired) return { overlayId: existing.overlayId, ...result };
      const previous = existing.captionLanguages;
      existing.language = language;
      existing.type = type;
      existing.captionLanguages = captionLanguages;
      await this.changeLanguages(sessionId, previous, captionLanguages);
      await this.relabelTopic(sessionId, existing.overlayId, previous, captionLanguages);
      await this.deps.obs.publishConfigFrame(sessionId, existing.overlayId, created.config);
      return { overlayId: existing.overlayId, ...result };
    }

    const created = await this.deps.overlays.create({ sessionId, language, type, ...options });
    const output: OverlayOutput = {
      overlayId: created.overlayId,
      sessionId,
      language,
      type,
      captionLanguages,
      retired: false,
    };
    this.outputs.set(output.overlayId, output);
    try {
      // A teardown that retires the output meanwhile ends the steps; its removal cleans up.
      for (const code of captionLanguages) {
        if (output.retired) break;
        await this.subscribe(sessionId, code);
      }
      if (!output.retired) await this.deps.obs.registerOverlayTopic(sessionId, output.overlayId, topicLanguage(captionLanguages) || undefined);
      if (!output.retired) await this.deps.obs.publishConfigFrame(sessionId, output.overlayId, created.config);
    } catch (reason) {
      this.log.warn("overlayOrchestration: output creation failed, rolling back", {
        sessionId,
        overlayId: output.overlayId,
        error: errorMessage(reason),
      });
      await this.removeOverlay(output.overlayId).catch(() => {});
      throw reason;
    }
    return { overlayId: output.overlayId, ...result };
  }

  private async configChanged(record: OverlayConfig): Promise<void> {
    const output = this.outputs.get(record.overlayId);
    if (!output || output.retired) return;
    const captionLanguages = captionLanguagesFor(record.type, record.language, record.composition);
    const previous = output.captionLanguages;
    output.language = record.language;
    output.type = record.type;
    output.captionLanguages = captionLanguages;
    await this.changeLanguages(record.sessionId, previous, captionLanguages);
    await this.relabelTopic(record.sessionId, record.overlayId, previous, captionLanguages);
    await this.deps.obs.publishConfigFrame(record.sessionId, record.overlayId, toConfigFrame(record));
  }

  // The feed topic names the languages it carries, for the server's setup page; a blank label
  // drops the one of an overlay that no longer shows captions.
  private async relabelTopic(sessionId: string, overlayId: string, previous: string[], next: string[]): Promise<void> {
    const language = topicLanguage(next);
    if (language !== topicLanguage(previous)) await this.deps.obs.registerOverlayTopic(sessionId, overlayId, language);
  }

  // ---- Removing --------------------------------------------------------------------------------

  // Every step runs, in order, also after an earlier one failed.
  private async runCleanup(overlayId: string, steps: CleanupStep[]): Promise<void> {
    const failures: string[] = [];
    for (const [name, run] of steps) {
      try {
        await run();
      } catch (reason) {
        failures.push(`${name}: ${errorMessage(reason)}`);
      }
    }
    if (failures.length === 0) return;
    const report = failures.join("; ");
    this.log.warn("overlayOrchestration: output cleanup incomplete", { overlayId, failures: report });
    throw new Error(`overlay ${overlayId} cleanup incomplete (${report})`);
  }

  private async releaseAll(output: OverlayOutput): Promise<void> {
    let failure: unknown = null;
    for (const language of output.captionLanguages) {
      try {
        await this.release(output.sessionId, language);
      } catch (reason) {
        failure ??= reason;
      }
    }
    // eslint-disable-next-line @typescript-eslint/only-throw-error -- the first failure, rethrown as it was caught
    if (failure !== null) throw failure;
  }

  removeOverlay(overlayId: string, hint: { sessionId?: string } = {}): Promise<void> {
    const output = this.outputs.get(overlayId);
    if (!output) {
      const steps: CleanupStep[] = [];
      const { sessionId } = hint;
      if (sessionId) steps.push(["obs-topic", () => this.deps.obs.unregisterOverlayTopic(sessionId, overlayId)]);
      steps.push(["window", () => this.deps.overlays.remove(overlayId)]);
      return this.runCleanup(overlayId, steps);
    }
    if (output.removal) return output.removal;
    output.retired = true;
    const removal = this.runCleanup(overlayId, [
      ["obs-topic", () => this.deps.obs.unregisterOverlayTopic(output.sessionId, overlayId)],
      ["window", () => this.deps.overlays.remove(overlayId)],
      ["subscriptions", () => this.releaseAll(output)],
    ]).then(
      () => {
        if (this.outputs.get(overlayId) === output) this.outputs.delete(overlayId);
      },
      (reason: unknown) => {
        // Stays retired: the next removal runs every step again.
        output.removal = undefined;
        throw reason;
      },
    );
    output.removal = removal;
    return removal;
  }

  // Also removes the overlays whose adding is still under way, once they exist. Never fails.
  async teardownSession(sessionId: string): Promise<void> {
    this.teardowns.set(sessionId, this.teardownCount(sessionId) + 1);
    const removals: Promise<void>[] = [];
    for (const output of [...this.outputs.values()]) {
      if (output.sessionId === sessionId) removals.push(this.removeOverlay(output.overlayId));
    }
    for (const adding of this.pendingAdds.get(sessionId) ?? []) {
      removals.push(
        adding.then(
          ({ overlayId }) => (this.outputs.get(overlayId)?.sessionId === sessionId ? this.removeOverlay(overlayId) : undefined),
          () => undefined,
        ),
      );
    }
    const results = await Promise.allSettled(removals);
    const failed = results.filter((result) => result.status === "rejected").length;
    if (failed > 0) this.log.warn("overlayOrchestration: session teardown left outputs to retry", { sessionId, failed });
  }

  // ---- Viewer demand ---------------------------------------------------------------------------

  async resyncViewerDemand(sessionId: string): Promise<void> {
    const demand = this.deps.viewerDemand;
    if (!demand) return;
    const languages: string[] = [];
    for (const output of this.outputs.values()) {
      if (output.sessionId !== sessionId || output.retired) continue;
      for (const language of output.captionLanguages) if (!languages.includes(language)) languages.push(language);
    }
    if (languages.length === 0) return;
    this.log.info("overlayOrchestration: resyncing viewer demand after session change", {
      sessionId,
      languages: languages.join(","),
    });
    for (const language of languages) {
      await demand.release(sessionId, language);
      await demand.ensure(sessionId, language);
    }
  }

  async sessionActivated(sessionId: string): Promise<void> {
    await this.deps.viewerDemand?.reconcileNow(sessionId);
  }
}
