import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";

import {
  enumerateMediaDevices,
  listAudioInputsWithPermission,
  requestMicrophoneAccess,
  type AudioInputDevice,
  type EnumerateDevices,
} from "../../audio/microphones";
import { Field, Select, Switch } from "../../ui";

export interface InputDevicePickerProps {
  // Empty means the system default microphone.
  selectedId: string;
  onChange: (deviceId: string) => void;
  enumerate?: EnumerateDevices;
  requestAccess?: () => Promise<boolean>;
  fallback?: { enabled: boolean; onChange: (enabled: boolean) => void };
}

export function InputDevicePicker({
  selectedId,
  onChange,
  enumerate = enumerateMediaDevices,
  requestAccess = requestMicrophoneAccess,
  fallback,
}: InputDevicePickerProps) {
  const { t } = useTranslation();
  const [devices, setDevices] = useState<AudioInputDevice[]>([]);
  useEffect(() => {
    let shown = true;
    listAudioInputsWithPermission(enumerate, requestAccess).then(
      (listed) => shown && setDevices(listed.filter((device) => device.deviceId !== "")),
      () => {},
    );
    return () => {
      shown = false;
    };
  }, [enumerate, requestAccess]);

  const withSwitch = fallback !== undefined && selectedId !== "";
  return (
    <div className="input-device-picker">
      <Field label={t("session.inputDevice")} caption={withSwitch ? undefined : t("session.inputDeviceCaption")}>
        <Select
          value={selectedId}
          options={[
            { value: "", label: t("session.inputDeviceDefault") },
            ...devices.map((device) => ({ value: device.deviceId, label: device.label || device.deviceId })),
          ]}
          onChange={(event) => onChange(event.currentTarget.value)}
        />
      </Field>
      {withSwitch && (
        <Switch
          label={t("session.inputDeviceFallback")}
          checked={fallback.enabled}
          onChange={fallback.onChange}
          caption={fallback.enabled ? undefined : t("session.inputDeviceNoFallbackCaption")}
        />
      )}
    </div>
  );
}
