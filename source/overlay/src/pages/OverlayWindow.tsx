// The page of one overlay: in its own always-on-top window (fed by window events) and once per
// overlay inside the browser-source page (fed by the caption feed).

import { observer } from "mobx-react-lite";
import { lazy, Suspense, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import {
  emitTo,
  listen,
  onOwnWindowMotion,
  outerPosition,
  scaleFactor,
  setWindowPosition,
  setWindowSize,
  startDragging,
  startResizeDragging as hostResizeDrag,
  type ResizeDirection,
} from "../services/bridge";
import { baseLanguage, type CaptionItem } from "../overlays/captionItem";
import { CaptionViewport } from "../overlays/captionViewport/CaptionViewport";
import type { TextMeasurer } from "../overlays/captionViewport/textMeasurer";
import { generateQr as defaultGenerateQr, type QrGenerator } from "../overlays/generateQr";
import { positionStyle, presetAnchors, windowPlacementFor, type OverlayStats } from "../overlays/overlayModel";
import {
  anchoredResizePosition,
  captionLanguagesOfPage,
  captionSettingsFor,
  initialPageState,
  rightToLeftSet,
  type OverlayPageState,
} from "../overlays/overlayWindow/overlayPageState";
import { configKeeper } from "../overlays/overlayWindow/keptConfig";
import type { OverlayEventApi } from "../overlays/overlayWindow/overlayEventApi";
import { useAutoResize } from "../overlays/overlayWindow/useAutoResize";
import { useEditHandles } from "../overlays/overlayWindow/useEditHandles";
import { useOverlayEvents } from "../overlays/overlayWindow/useOverlayEvents";
import { dragUntilSettled } from "../overlays/overlayWindow/windowMotion";
import { currentScreenArea } from "../overlays/overlaysStore";
import { TranslationsStore } from "../overlays/translationsStore";
import { joinClassNames } from "../ui/joinClassNames";
import "./overlayWindow.css";

export interface OverlayWindowProps {
  search?: string;
  translationsStore?: TranslationsStore;
  eventApi?: OverlayEventApi;
  startWindowDrag?: () => Promise<void>;
  reportWindowMoved?: (overlayId: string) => Promise<void>;
  resizeWindow?: (size: { width: number; height: number }, preset: string) => Promise<void>;
  moveToPresetCorner?: (preset: string) => Promise<boolean>;
  startResizeDragging?: (direction: ResizeDirection) => Promise<void>;
  manageBackground?: boolean;
  generateQr?: QrGenerator;
  measurer?: TextMeasurer;
  // Keeps each applied configuration for a load of the page after its web process ended.
  keepConfig?: (payload: unknown) => void;
}

const OverlayQr = lazy(() => import("../overlays/OverlayQr").then((module) => ({ default: module.OverlayQr })));

const MAIN_WINDOW_LABEL = "control";
export const TRANSLATIONS_KEPT = 50;

// ---- Defaults: this page's own window through the host bridge ----------------------------------

const hostEventApi: OverlayEventApi = { listen: (event, handler) => listen(event, handler) };

const hostKeepConfig = configKeeper();

const hostStartWindowDrag = () => dragUntilSettled(onOwnWindowMotion, "move", () => startDragging());

const hostResizeDragging = (direction: ResizeDirection) =>
  dragUntilSettled(onOwnWindowMotion, "resize", () => hostResizeDrag(direction));

// Logical position: the physical outer position divided by the scale factor, with the window's
// size at that place. Sent to the main window only, the one event an overlay window is granted.
async function hostReportWindowMoved(overlayId: string): Promise<void> {
  const [position, scale] = await Promise.all([outerPosition(), scaleFactor()]);
  const place = { x: position.x / scale, y: position.y / scale, width: window.innerWidth, height: window.innerHeight };
  await emitTo(MAIN_WINDOW_LABEL, "overlay-moved", { overlayId, ...place });
}

// The window grows and shrinks away from the sides its placement is anchored to, so the overlay
// stays where its Position puts it on screen. The move goes first: it lands before the resize.
async function hostResizeWindow(size: { width: number; height: number }, preset: string): Promise<void> {
  const anchors = presetAnchors(preset);
  if (anchors.right || anchors.bottom) {
    const [position, scale] = await Promise.all([outerPosition(), scaleFactor()]);
    const current = { width: window.innerWidth, height: window.innerHeight };
    const moved = anchoredResizePosition({ x: position.x / scale, y: position.y / scale }, current, size, preset);
    if (moved) await setWindowPosition(moved.x, moved.y);
  }
  await setWindowSize(size.width, size.height);
}

// A corner preset the host picks takes the window to that corner of the screen's work area.
// Resolves once the window manager's move has landed, as after a drag, so the place read next is
// the new one; resolves false when the screen's area is unknown and the window stays where it is.
async function hostMoveToPresetCorner(preset: string): Promise<boolean> {
  const area = currentScreenArea();
  if (!area) return false;
  const placed = windowPlacementFor(preset, { width: window.innerWidth, height: window.innerHeight }, area);
  await dragUntilSettled(onOwnWindowMotion, "move", () => setWindowPosition(placed.x, placed.y));
  return true;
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
  moveToPresetCorner = hostMoveToPresetCorner,
  startResizeDragging = hostResizeDragging,
  manageBackground = true,
  generateQr = defaultGenerateQr,
  measurer,
  keepConfig = hostKeepConfig,
}: OverlayWindowProps) {
  const { t } = useTranslation();
  const [state, setState] = useState<OverlayPageState>(() => initialPageState(search ?? window.location.search));
  const stateRef = useRef(state);
  stateRef.current = state;
  const [ownStore] = useState(() => translationsStore ?? new TranslationsStore({ maxTranslationsInMemory: TRANSLATIONS_KEPT }));
  const store = translationsStore ?? ownStore;

  const { composition, language } = state;
  const captionLanguages = useMemo(() => captionLanguagesOfPage({ composition, language }), [composition, language]);
  const rtlSet = useMemo(() => rightToLeftSet(state.rtlLanguages), [state.rtlLanguages]);

  useEffect(() => {
    store.setTranslateLanguages(captionLanguages.map((code) => ({ code: baseLanguage(code), rtl: rtlSet.has(baseLanguage(code)) })));
  }, [store, captionLanguages, rtlSet]);

  useOverlayEvents(eventApi, stateRef, setState, store, keepConfig);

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

  const handles = useEditHandles({
    overlayId: state.overlayId,
    locked: state.locked,
    eventApi,
    startWindowDrag,
    reportWindowMoved,
    startResizeDragging,
  });
  // A changed preset moves the window; the one the window opened with already placed it.
  const preset = state.position.preset;
  const shownPreset = useRef(preset);
  useEffect(() => {
    if (shownPreset.current === preset) return;
    shownPreset.current = preset;
    if (preset === "custom") return;
    const overlayId = stateRef.current.overlayId;
    moveToPresetCorner(preset)
      .then((moved) => (moved && overlayId ? reportWindowMoved(overlayId) : undefined))
      .catch(() => {});
  }, [preset, moveToPresetCorner, reportWindowMoved]);

  const placement = useRef<HTMLDivElement>(null);
  const showsCaptionBoxes = captionLanguages.length > 0;
  useAutoResize(placement, { preset: state.position.preset, showsCaptionBoxes, resizeWindow, drag: handles.drag });

  // ---- Drawing
  const { appearance, stats } = state;
  const fullWidth = showsCaptionBoxes && appearance.fullWidthBackground;
  const customText = composition.customText;
  const viewerCount = typeof stats.viewerCount === "number" ? stats.viewerCount : 0;
  const languageStats = Array.isArray(stats.languages) ? stats.languages : [];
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
        data-dragging={handles.dragging ? "true" : undefined}
        onMouseEnter={handles.onPointerEnter}
        onMouseLeave={handles.onPointerLeave}
        onDoubleClick={handles.onDoubleClick}
        onMouseDown={handles.pressMove}
      >
        {handles.shown && (
          <>
            {CORNERS.map(([corner, direction]) => (
              <span
                key={corner}
                className={`overlay-window__resize-handle overlay-window__resize-handle--${corner}`}
                onMouseDown={(event) => handles.pressResize(event, direction)}
              />
            ))}
            <button
              type="button"
              className="overlay-window__move-handle"
              aria-label="Move overlay"
              onMouseDown={handles.pressMove}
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
