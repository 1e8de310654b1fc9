import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import { browserCapturePlatform, createCaptureGraph, type CaptureGraph, type CapturePlatform } from "../../audio/captureGraph";
import {
  findInputDevice,
  listAudioInputs,
  readSelectedMicrophone,
  storeSelectedMicrophone,
  type AudioInputDevice,
  type EnumerateDevices,
} from "../../audio/microphones";
import { parseWorkletMessage } from "../../audio/workletEvents";
import { appLogger } from "../../services/appLogger";
import { errorMessage } from "../../services/errors";
import { MICROPHONE_SCOPE } from "../../stores/liveSessionController";
import type { SwitchOutcome } from "../../stores/lifecycleController";
import { Button, Field, Select } from "../../ui";
import {
  addBrowserDeviceChangeListener,
  browserGetUserMedia,
  enumerateBrowserDevices,
  queryBrowserMicPermission,
} from "./micPickerDefaults";
import { drawWaveform, WAVEFORM_HEIGHT, WAVEFORM_WIDTH } from "./waveform";

export interface MicPickerProps {
  enumerateDevices?: EnumerateDevices;
  getUserMedia?: (constraints: MediaStreamConstraints) => Promise<MediaStream>;
  addDeviceChangeListener?: (listener: () => void) => () => void;
  queryMicPermission?: () => Promise<string>;
  persistSelected?: (scope: string, deviceId: string) => void;
  readSelected?: (scope: string) => string | null;
  createCapture?: typeof createCaptureGraph;
  captureDeps?: CapturePlatform;
  onLiveSwitch?: (deviceId: string) => Promise<SwitchOutcome>;
}

const clampLevel = (level: number) => (Number.isFinite(level) ? Math.min(1, Math.max(0, level)) : 0);

// A level or audio-block message whose level is a number, finite or not; the parser refuses the
// non-finite ones, which still set the meter (to 0).
const carriesLevel = (message: unknown): boolean => {
  if (typeof message !== "object" || message === null) return false;
  const record = message as { type?: unknown; level?: unknown };
  return (record.type === "level" || record.type === "audio-data") && typeof record.level === "number";
};

// Access is needed while a listed device has no name, or while the permission is not granted and
// the list is not a non-empty list of named devices.
export function needsAccess(devices: readonly AudioInputDevice[], permission: string): boolean {
  const named = devices.length > 0 && devices.every((device) => device.label.trim() !== "");
  if (devices.length > 0 && !named) return true;
  return permission !== "granted" && !named;
}

export function MicPicker({
  enumerateDevices = enumerateBrowserDevices,
  getUserMedia = browserGetUserMedia,
  addDeviceChangeListener = addBrowserDeviceChangeListener,
  queryMicPermission = queryBrowserMicPermission,
  persistSelected = storeSelectedMicrophone,
  readSelected = readSelectedMicrophone,
  createCapture = createCaptureGraph,
  captureDeps = browserCapturePlatform,
  onLiveSwitch,
}: MicPickerProps) {
  const { t } = useTranslation();
  const [devices, setDevices] = useState<AudioInputDevice[]>([]);
  const [selected, setSelected] = useState("");
  const [level, setLevel] = useState(0);
  const [permission, setPermission] = useState("unknown");
  const [deviceChanges, setDeviceChanges] = useState(0);
  const [switchFailed, setSwitchFailed] = useState(false);
  const [booting, setBooting] = useState(true);
  const grantedByLabels = useRef(false);
  const lastGood = useRef("");
  const switchRequests = useRef(0);
  const canvas = useRef<HTMLCanvasElement>(null);
  const shown = useRef(true);

  const refresh = useCallback(async () => {
    const listed = await listAudioInputs(enumerateDevices);
    if (!shown.current) return;
    if (listed.length > 0 && listed.every((device) => device.label.trim() !== "")) grantedByLabels.current = true;
    const chosen = findInputDevice(listed, readSelected(MICROPHONE_SCOPE)) ?? listed[0] ?? null;
    setDevices(listed);
    setSelected(chosen?.deviceId ?? "");
    lastGood.current = chosen?.deviceId ?? "";
  }, [enumerateDevices, readSelected]);

  useEffect(() => {
    shown.current = true;
    void (async () => {
      const state = await queryMicPermission();
      appLogger.info("MicPicker: permission check resolved", { state });
      grantedByLabels.current = state === "granted";
      if (!shown.current) return;
      setPermission(state);
      if (state !== "denied") await refresh().catch(() => {});
      appLogger.info("MicPicker: boot complete", { state, grantedByLabels: grantedByLabels.current });
      if (shown.current) setBooting(false);
    })();
    return () => {
      shown.current = false;
    };
  }, [queryMicPermission, refresh]);

  useEffect(
    () =>
      addDeviceChangeListener(() => {
        setLevel(0);
        setDeviceChanges((count) => count + 1);
        if (grantedByLabels.current) void refresh().catch(() => {});
      }),
    [addDeviceChangeListener, refresh],
  );

  const accessNeeded = needsAccess(devices, permission);
  useEffect(() => {
    if (booting || accessNeeded || !selected) return;
    let current = true;
    let capture: CaptureGraph | null = null;
    void (async () => {
      try {
        const graph = await createCapture(captureDeps, { deviceId: selected });
        if (!current) {
          graph.stop();
          return;
        }
        capture = graph;
        await graph.start((message) => {
          if (!current) return;
          const event = parseWorkletMessage(message);
          if (event && "level" in event) setLevel(clampLevel(event.level));
          else if (!event && carriesLevel(message)) setLevel(0);
          if (event?.kind === "chunk") drawWaveform(canvas.current, new Int16Array(event.buffer));
        });
        if (!current) graph.stop();
      } catch (reason) {
        appLogger.warn("MicPicker: preview capture failed", { deviceId: selected, error: errorMessage(reason) });
      }
    })();
    return () => {
      current = false;
      capture?.stop();
    };
  }, [booting, accessNeeded, selected, deviceChanges, createCapture, captureDeps]);

  const grantAccess = async () => {
    try {
      const stream = await getUserMedia({ audio: true });
      for (const track of stream.getTracks()) track.stop();
    } catch {
      return;
    }
    setPermission("granted");
    grantedByLabels.current = true;
    await refresh().catch(() => {});
  };

  const select = async (deviceId: string) => {
    appLogger.info("MicPicker: device selected", { deviceId });
    setSelected(deviceId);
    persistSelected(MICROPHONE_SCOPE, deviceId);
    if (!onLiveSwitch) {
      lastGood.current = deviceId;
      return;
    }
    const request = ++switchRequests.current;
    const outcome = await onLiveSwitch(deviceId).catch((): SwitchOutcome => "failed");
    if (request !== switchRequests.current || outcome === "superseded" || !shown.current) return;
    if (outcome === "failed") {
      setSelected(lastGood.current);
      persistSelected(MICROPHONE_SCOPE, lastGood.current);
      setSwitchFailed(true);
    } else {
      lastGood.current = deviceId;
      setSwitchFailed(false);
    }
  };

  if (booting) return <div className="mic-picker" data-testid="mic-picker" />;
  return (
    <div className="mic-picker" data-testid="mic-picker">
      {accessNeeded ? (
        <>
          <Button variant="secondary" onClick={() => void grantAccess()}>
            {t("mic.grantAccess")}
          </Button>
          <p className="mic-picker-hint">{t("mic.grantHint")}</p>
        </>
      ) : (
        <Field label={t("mic.label")}>
          <Select
            value={selected}
            options={devices.map((device) => ({ value: device.deviceId, label: device.label || device.deviceId }))}
            onChange={(event) => void select(event.currentTarget.value)}
          />
        </Field>
      )}
      {switchFailed && <p role="alert">{t("mic.switchFailed")}</p>}
      {!accessNeeded && (
        <div className="mic-picker-preview">
          <div
            className="mic-picker-meter"
            role="meter"
            aria-label={t("mic.levelMeter")}
            aria-valuemin={0}
            aria-valuemax={1}
            aria-valuenow={level}
          >
            <div className="mic-picker-meter-fill" style={{ width: `${level * 100}%` }} />
          </div>
          <canvas
            ref={canvas}
            className="mic-picker-waveform"
            width={WAVEFORM_WIDTH}
            height={WAVEFORM_HEIGHT}
            aria-label={t("mic.waveform")}
            data-testid="mic-picker-waveform"
          />
        </div>
      )}
    </div>
  );
}
