// The overlay's own window events: its configuration, its captions and its highlight.

import { useEffect, useRef, type Dispatch, type RefObject, type SetStateAction } from "react";

import { overlayLogger } from "../overlayLogger";
import type { TranslationsStore } from "../translationsStore";
import { subscribeOverlayEvent, type OverlayEventApi } from "./overlayEventApi";
import {
  applyConfigPayload,
  captionLanguagesOfPage,
  isCaptionPayload,
  isConfigPayload,
  readHighlight,
  routeCaption,
  type OverlayPageState,
} from "./overlayPageState";

export function useOverlayEvents(
  eventApi: OverlayEventApi,
  state: RefObject<OverlayPageState>,
  setState: Dispatch<SetStateAction<OverlayPageState>>,
  store: TranslationsStore,
  // Given every configuration the page applies; a stable function, as the subscriptions follow it.
  keepConfig: (payload: unknown) => void,
): void {
  const overlayId = state.current.overlayId;
  // A caption in a language the overlay does not show is reported once per result.
  const warned = useRef(new Set<string>());
  useEffect(() => {
    if (overlayId === "") return;
    const onCaption = (payload: unknown) => {
      const current = state.current;
      if (!isCaptionPayload(payload) || current.sessionId === "") return;
      const languages = captionLanguagesOfPage(current);
      const route = routeCaption(payload, languages, current.language);
      if (route.mismatch && !warned.current.has(payload.resultId)) {
        warned.current.add(payload.resultId);
        overlayLogger.warn("OverlayWindow: translation language did not match this overlay, using fallback", {
          incoming: route.incoming,
          allowed: languages.join(","),
          fallback: current.language,
        });
      }
      store.addTranslation(current.sessionId, route.bucketLanguage, payload);
    };
    const ends = [
      subscribeOverlayEvent(eventApi, `overlay-config:${overlayId}`, (payload) => {
        if (!isConfigPayload(payload)) return;
        setState((current) => applyConfigPayload(current, payload) ?? current);
        keepConfig(payload);
      }),
      subscribeOverlayEvent(eventApi, `overlay-translation:${overlayId}`, onCaption),
      subscribeOverlayEvent(eventApi, `overlay-highlight:${overlayId}`, (payload) => {
        const highlight = readHighlight(payload);
        if (highlight !== null) setState((current) => ({ ...current, highlighted: highlight }));
      }),
    ];
    return () => ends.forEach((end) => end());
  }, [eventApi, overlayId, store, state, setState, keepConfig]);
}
