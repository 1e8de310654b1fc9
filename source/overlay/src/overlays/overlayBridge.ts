// The in-app caption emitter: delivers captions to the overlay windows of a session and runs the
// demonstration mode, which shows built-in phrases in one overlay's own window.

import { captionLanguagesOf, overlayWindowLabel, type OverlayConfig } from "./overlayModel";
import { translationEvent } from "./overlaysStore";
import { bridgeEmitPort, type EmitPort } from "./overlayWindowPort";

export const DEMO_INTERVAL_MS = 2500;

export const demoPhrases: Readonly<Record<string, readonly string[]>> = {
  en: [
    "Welcome to this morning’s gathering — we are glad you are here.",
    "Please stand with us as we read from the Gospel of John, chapter one.",
    "The Lord is my shepherd; I shall not want.",
  ],
  ar: [
    "مرحباً بكم في اجتماع هذا الصباح، ونحن فرحون بحضوركم.",
    "الرب راعي فلا يعوزني شيء.",
    "لنقف معاً للقراءة من إنجيل يوحنا.",
  ],
};

// The part of a code before the first "-", lower-cased.
export function baseLanguageCode(code: string): string {
  return code.split("-")[0].toLowerCase();
}

export function phrasesFor(language: string): readonly string[] {
  return demoPhrases[baseLanguageCode(language)] ?? demoPhrases.en;
}

export interface OverlayRecords {
  listForSession(sessionId: string): OverlayConfig[];
  getById(overlayId: string): OverlayConfig | undefined;
}

export interface OverlayBridgeOptions {
  store: OverlayRecords;
  emitApi: EmitPort;
  demoIntervalMs: number;
  setIntervalFn: (callback: () => void, ms: number) => unknown;
  clearIntervalFn: (handle: unknown) => void;
}

export interface DemoCaption {
  resultId: string;
  translatedText: string;
  originalText: string;
  isPartial: false;
  language: string;
  targetLanguage: string;
  speaker: null;
}

export class OverlayBridge {
  private readonly options: OverlayBridgeOptions;
  private readonly timers = new Map<string, unknown>();

  constructor(options: Partial<OverlayBridgeOptions> & { store: OverlayRecords }) {
    this.options = {
      emitApi: bridgeEmitPort,
      demoIntervalMs: DEMO_INTERVAL_MS,
      setIntervalFn: (callback, ms) => setInterval(callback, ms),
      clearIntervalFn: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
      ...options,
    };
  }

  // Failures are swallowed: a closed window gets nothing.
  async emitTranslationToOverlay(overlay: OverlayConfig, event: unknown): Promise<void> {
    try {
      await this.options.emitApi.emitTo(
        overlayWindowLabel(overlay.sessionId, overlay.overlayId),
        translationEvent(overlay.overlayId),
        event,
      );
    } catch {
      // Nothing to tell the caller.
    }
  }

  // A window gets the captions of its own exact caption languages only, as its feed does.
  async publishTranslation(sessionId: string, language: string, event: unknown): Promise<void> {
    for (const overlay of this.options.store.listForSession(sessionId)) {
      if (captionLanguagesOf(overlay.composition, overlay.language).includes(language)) {
        await this.emitTranslationToOverlay(overlay, event);
      }
    }
  }

  startDemo(overlayId: string): void {
    this.stopDemo(overlayId);
    const overlay = this.options.store.getById(overlayId);
    if (!overlay) return;
    const phrases = phrasesFor(overlay.language);
    let counter = 0;
    const tick = () => {
      const current = this.options.store.getById(overlayId);
      if (!current) {
        this.stopDemo(overlayId);
        return;
      }
      const language = captionLanguagesOf(current.composition, current.language)[0] ?? current.language;
      const phrase = phrases[counter % phrases.length];
      const caption: DemoCaption = {
        resultId: `demo-${overlayId}-${counter}`,
        translatedText: phrase,
        originalText: phrase,
        isPartial: false,
        language,
        targetLanguage: language,
        speaker: null,
      };
      counter += 1;
      void this.emitTranslationToOverlay(current, caption);
    };
    tick();
    if (!this.options.store.getById(overlayId)) return;
    this.timers.set(overlayId, this.options.setIntervalFn(tick, this.options.demoIntervalMs));
  }

  stopDemo(overlayId: string): void {
    if (!this.timers.has(overlayId)) return;
    this.options.clearIntervalFn(this.timers.get(overlayId));
    this.timers.delete(overlayId);
  }
}
