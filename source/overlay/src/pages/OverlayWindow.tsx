// The page of one overlay: in its own always-on-top window (fed by window events) and once per
// overlay inside the browser-source page (fed by the caption feed).

import { observer } from "mobx-react-lite";
import { lazy, Suspense, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";

import {
  emitTo,
  listen,
  onOwnWindowMotion,
  outerPosition,
  scaleFactor,
  setWindowSize,
  startDragging,
  startResizeDragging as hostResizeDrag,
  WINDOW_MOVED_EVENT,
  type ResizeDirection,
} from "../services/bridge";
import { errorMessage } from "../services/errors";
import { baseLanguage, type CaptionItem } from "../overlays/captionItem";
import { CaptionViewport, placementMaxWidthPx } from "../overlays/captionViewport/CaptionViewport";
import type { TextMeasurer } from "../overlays/captionViewport/textMeasurer";
import { generateQr as defaultGenerateQr, type QrGenerator } from "../overlays/generateQr";
import { positionStyle, type OverlayStats } from "../overlays/overlayModel";
import { overlayLogger } from "../overlays/overlayLogger";
import {
  applyConfigPayload,
  captionLanguagesOfPage,
  captionSettingsFor,
  computeAutoResizeSize,
  initialPageState,
  isCaptionPayload,
  readHighlight,
  rightToLeftSet,
  routeCaption,
  widenForCaptions,
  type OverlayPageState,
} from "../overlays/overlayWindow/overlayPageState";
import type { OverlayEventApi, Unsubscribe } from "../overlays/overlayWindow/overlayEventApi";
import { createSettledMoveReporter, dragUntilSettled } from "../overlays/overlayWindow/windowMotion";
import { TranslationsStore } from "../overlays/translationsStore";
import { joinClassNames } from "../ui/joinClassNames";
import "./overlayWindow.css";

export { computeAutoResizeSize };
export type { OverlayEventApi };

export interface OverlayWindowProps {
  search?: string;
  translationsStore?: TranslationsStore;
  eventApi?: OverlayEventApi;
  startWindowDrag?: () => Promise<void>;
  reportWindowMoved?: (overlayId: string) => Promise<void>;
  resizeWindow?: (size: { width: number; height: number }) => Promise<void>;
  startResizeDragging?: (direction: ResizeDirection) => Promise<void>;
  manageBackground?: boolean;
  generateQr?: QrGenerator;
  measurer?: TextMeasurer;
}

const OverlayQr = lazy(() => import("../overlays/OverlayQr").then((module) => ({ default: module.OverlayQr })));

const MAIN_WINDOW_LABEL = "control";
export const HANDLES_HOVER_DELAY_MS = 2000;
export const AUTO_RESIZE_DEBOUNCE_MS = 200;
export const TRANSLATIONS_KEPT = 50;

// ---- Defaults: this page's own window through the host bridge ----------------------------------

const hostEventApi: OverlayEventApi = { listen: (event, handler) => listen(event, handler) };

const hostStartWindowDrag = () => dragUntilSettled(onOwnWindowMotion, "move", () => startDragging());

const hostResizeDragging = (direction: ResizeDirection) =>
  dragUntilSettled(onOwnWindowMotion, "resize", () => hostResizeDrag(direction));

// Logical position: the physical outer position divided by the scale factor. Sent to the main
// window only, the one event an overlay window is granted.
async function hostReportWindowMoved(overlayId: string): Promise<void> {
  const [position, scale] = await Promise.all([outerPosition(), scaleFactor()]);
  await emitTo(MAIN_WINDOW_LABEL, "overlay-moved", { overlayId, x: position.x / scale, y: position.y / scale });
}

const hostResizeWindow = ({ width, height }: { width: number; height: number }) => setWindowSize(width, height);

// ---- Event subscriptions -----------------------------------------------------------------------

// Ends the subscription also when it completes only after the page went away.
function subscribe(api: OverlayEventApi, event: string, handler: (payload: unknown) => void): Unsubscribe {
  let ended = false;
  let end: Unsubscribe | null = null;
  Promise.resolve()
    .then(() => api.listen(event, handler))
    .then(
      (unlisten) => {
        if (ended) unlisten();
        else end = unlisten;
      },
      () => {},
    );
  return () => {
    ended = true;
    end?.();
  };
}

// ---- The page ----------------------------------------------------------------------------------

type HandleCorner = "nw" | "ne" | "sw" | "se";
const CORNERS: readonly [HandleCorner, ResizeDirection][] = [
  ["nw", "NorthWest"],
  ["ne", "NorthEast"],
  ["sw", "SouthWest"],
  ["se", "SouthEast"],
];

export function OverlayWindow({
  search,
  translationsStore,
  eventApi = hostEventApi,
  startWindowDrag = hostStartWindowDrag,
  reportWindowMoved = hostReportWindowMoved,
  resizeWindow = hostResizeWindow,
  startResizeDragging = hostResizeDragging,
  manageBackground = true,
  generateQr = defaultGenerateQr,
  measurer,
}: OverlayWindowProps) {
  const { t } = useTranslation();
  const [state, setState] = useState<OverlayPageState>(() => initialPageState(search ?? window.location.search));
  const stateRef = useRef(state);
  stateRef.current = state;
  const [ownStore] = useState(() => translationsStore ?? new TranslationsStore({ maxTranslationsInMemory: TRANSLATIONS_KEPT }));
  const store = translationsStore ?? ownStore;
  const warned = useRef(new Set<string>());

  const captionLanguages = useMemo(() => captionLanguagesOfPage(state), [state.composition, state.language]);
  const rtlSet = useMemo(() => rightToLeftSet(state.rtlLanguages), [state.rtlLanguages]);

  useEffect(() => {
    store.setTranslateLanguages(captionLanguages.map((code) => ({ code: baseLanguage(code), rtl: rtlSet.has(baseLanguage(code)) })));
  }, [store, captionLanguages, rtlSet]);

  // ---- Events
  const { overlayId } = state;
  const drag = useRef(false);
  const [dragging, setDragging] = useState(false);
  const setDrag = (value: boolean) => {
    drag.current = value;
    setDragging(value);
  };

  const reportMoved = useCallback(async () => {
    try {
      await reportWindowMoved(overlayId);
    } catch (reason) {
      overlayLogger.warn("OverlayWindow: reporting dragged position failed", { overlayId, error: errorMessage(reason) });
    }
  }, [overlayId, reportWindowMoved]);

  useEffect(() => {
    if (overlayId === "") return;
    const onCaption = (payload: unknown) => {
      const current = stateRef.current;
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
      subscribe(eventApi, `overlay-config:${overlayId}`, (payload) =>
        setState((current) => applyConfigPayload(current, payload) ?? current),
      ),
      subscribe(eventApi, `overlay-translation:${overlayId}`, onCaption),
      subscribe(eventApi, `overlay-highlight:${overlayId}`, (payload) => {
        const highlight = readHighlight(payload);
        if (highlight !== null) setState((current) => ({ ...current, highlighted: highlight }));
      }),
    ];
    return () => ends.forEach((end) => end());
  }, [eventApi, overlayId, store]);

  // Moves that the window manager reports outside a drag of this page (late ones included)
  // are reported once they have settled.
  useEffect(() => {
    if (overlayId === "" || state.locked) return;
    const reporter = createSettledMoveReporter(() => {
      if (!drag.current) void reportMoved();
    });
    const end = subscribe(eventApi, WINDOW_MOVED_EVENT, () => {
      if (!drag.current) reporter.moved();
    });
    return () => {
      end();
      reporter.cancel();
    };
  }, [eventApi, overlayId, state.locked, reportMoved]);

  // ---- Background
  useLayoutEffect(() => {
    if (!manageBackground) return;
    const elements = [document.documentElement, document.body, document.getElementById("root")].filter(
      (element): element is HTMLElement => element !== null,
    );
    const before = elements.map((element) => element.style.background);
    for (const element of elements) element.style.background = "transparent";
    return () => elements.forEach((element, index) => (element.style.background = before[index]));
  }, [manageBackground]);

  // ---- Edit handles and drags
  const [handlesShown, setHandlesShown] = useState(false);
  const hoverTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const cancelHover = () => {
    if (hoverTimer.current !== undefined) clearTimeout(hoverTimer.current);
    hoverTimer.current = undefined;
  };
  useEffect(() => {
    if (state.locked) {
      cancelHover();
      setHandlesShown(false);
    }
  }, [state.locked]);
  useEffect(() => cancelHover, []);

  const onPointerEnter = () => {
    if (state.locked) return;
    cancelHover();
    hoverTimer.current = setTimeout(() => setHandlesShown(true), HANDLES_HOVER_DELAY_MS);
  };
  const onPointerLeave = () => {
    if (state.locked) return;
    cancelHover();
    if (!drag.current) setHandlesShown(false);
  };
  const onDoubleClick = () => {
    if (state.locked) return;
    cancelHover();
    setHandlesShown((shown) => !shown);
  };

  const moveDrag = async () => {
    setDrag(true);
    overlayLogger.info("OverlayWindow: move drag started", { overlayId });
    try {
      await startWindowDrag();
      await reportMoved();
      overlayLogger.info("OverlayWindow: move drag finished", { overlayId });
    } catch (reason) {
      overlayLogger.warn("OverlayWindow: move drag failed", { overlayId, error: errorMessage(reason) });
    } finally {
      setDrag(false);
    }
  };
  const resizeDrag = async (direction: ResizeDirection) => {
    setDrag(true);
    overlayLogger.info("OverlayWindow: resize drag started", { overlayId, direction });
    try {
      await startResizeDragging(direction);
      overlayLogger.info("OverlayWindow: resize drag finished", { overlayId, direction });
    } catch (reason) {
      overlayLogger.warn("OverlayWindow: resize drag failed", { overlayId, direction, error: errorMessage(reason) });
    } finally {
      setDrag(false);
    }
  };
  // A press while a drag still runs starts nothing.
  const pressed = (event: MouseEvent, begin: () => Promise<void>) => {
    if (state.locked || event.button !== 0) return;
    event.stopPropagation();
    if (!drag.current) void begin();
  };

  // ---- Auto-resize
  const placement = useRef<HTMLDivElement>(null);
  const lastSize = useRef<{ width: number; height: number } | null>(null);
  const showsCaptionBoxes = captionLanguages.length > 0;
  const fitting = useRef({ preset: state.position.preset, showsCaptionBoxes, resizeWindow });
  fitting.current = { preset: state.position.preset, showsCaptionBoxes, resizeWindow };
  useEffect(() => {
    const element = placement.current;
    if (!element) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const fit = () => {
      if (drag.current) return;
      const { preset, showsCaptionBoxes: captions, resizeWindow: resize } = fitting.current;
      const box = element.getBoundingClientRect();
      let rect = { left: box.left, top: box.top, right: box.right, bottom: box.bottom };
      if (captions) rect = widenForCaptions(rect, preset, placementMaxWidthPx(window.innerWidth));
      const size = computeAutoResizeSize(rect, window.innerWidth, window.innerHeight, preset);
      const last = lastSize.current;
      if (last && last.width === size.width && last.height === size.height) return;
      lastSize.current = size;
      // A refused resize is asked for again at the next change.
      resize(size).catch(() => {
        if (lastSize.current === size) lastSize.current = null;
      });
    };
    const notice = () => {
      if (timer !== undefined) clearTimeout(timer);
      timer = setTimeout(fit, AUTO_RESIZE_DEBOUNCE_MS);
    };
    notice();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(notice) : null;
    observer?.observe(element);
    return () => {
      observer?.disconnect();
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [state.position.preset]);

  // ---- Drawing
  const { composition, appearance, stats } = state;
  const fullWidth = showsCaptionBoxes && appearance.fullWidthBackground;
  const customText = composition.customText;
  const viewerCount = typeof stats.viewerCount === "number" ? stats.viewerCount : 0;
  const languageStats = Array.isArray(stats.languages) ? stats.languages : [];
  const showHandles = handlesShown && !state.locked;
  return (
    <div className="overlay-window">
      {state.demo && <span className="overlay-window__demo">{t("overlay.demoWatermark")}</span>}
      <div
        ref={placement}
        className={joinClassNames(
          "overlay-window__placement overlay-window__stack",
          state.highlighted && "overlay-window__placement--highlighted",
          fullWidth && "overlay-window__placement--full-width",
        )}
        style={positionStyle(state.position)}
        data-locked={state.locked ? "true" : "false"}
        data-dragging={dragging ? "true" : undefined}
        onMouseEnter={onPointerEnter}
        onMouseLeave={onPointerLeave}
        onDoubleClick={onDoubleClick}
        onMouseDown={(event) => pressed(event, moveDrag)}
      >
        {showHandles && (
          <>
            {CORNERS.map(([corner, direction]) => (
              <span
                key={corner}
                className={`overlay-window__resize-handle overlay-window__resize-handle--${corner}`}
                onMouseDown={(event) => pressed(event, () => resizeDrag(direction))}
              />
            ))}
            <button
              type="button"
              className="overlay-window__move-handle"
              aria-label="Move overlay"
              onMouseDown={(event) => pressed(event, moveDrag)}
            >
              +
            </button>
          </>
        )}
        {composition.showViewerCount && (
          <p className="overlay-window__count">
            {customText !== ""
              ? t("overlay.viewerCountCustomLabel", { count: viewerCount, label: customText })
              : t("overlay.viewerCountLabel", { count: viewerCount })}
          </p>
        )}
        {(composition.showFlags || composition.showLanguageStats) && (
          <FlagList languages={languageStats} flags={composition.showFlags} counts={composition.showLanguageStats} />
        )}
        {composition.showSessionInfo && (
          <div className="overlay-window__info">
            <p>{typeof stats.sessionName === "string" && stats.sessionName !== "" ? stats.sessionName : state.sessionId}</p>
          </div>
        )}
        {composition.showQr ? (
          <Suspense fallback={null}>
            <OverlayQr url={typeof stats.joinUrl === "string" ? stats.joinUrl : ""} caption={customText} generateQr={generateQr} />
          </Suspense>
        ) : (
          // With the viewer count the text is already the count's label.
          customText !== "" && !composition.showViewerCount && <p className="overlay-window__custom-text">{customText}</p>
        )}
        {captionLanguages.map((language) => (
          <CaptionBox
            key={language}
            store={store}
            sessionId={state.sessionId}
            language={language}
            settings={captionSettingsFor(appearance, language)}
            measurer={measurer}
          />
        ))}
      </div>
    </div>
  );
}

function FlagList({ languages, flags, counts }: { languages: NonNullable<OverlayStats["languages"]>; flags: boolean; counts: boolean }) {
  return (
    <ul className="overlay-window__flags">
      {languages.map((entry, index) => (
        <li key={`${entry.code}-${index}`}>
          {flags && <span aria-hidden="true">{entry.flag ?? entry.code}</span>}
          <span>{String(entry.code).toUpperCase()}</span>
          {counts && <span>{entry.count}</span>}
        </li>
      ))}
    </ul>
  );
}

const NO_TRANSLATIONS: readonly CaptionItem[] = [];

// Redrawn when its own bucket changes.
const CaptionBox = observer(function CaptionBox({
  store,
  sessionId,
  language,
  settings,
  measurer,
}: {
  store: TranslationsStore;
  sessionId: string;
  language: string;
  settings: ReturnType<typeof captionSettingsFor>;
  measurer?: TextMeasurer;
}) {
  const translations = sessionId === "" ? NO_TRANSLATIONS : store.getTranslations(sessionId, language);
  return (
    <CaptionViewport translations={translations} appearance={settings} rtlLanguageCodes={store.rtlLanguageCodes} measurer={measurer} />
  );
});
