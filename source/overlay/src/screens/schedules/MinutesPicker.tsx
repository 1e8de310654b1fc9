import { useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";

import { isValidExtension, MINUTE_MS } from "../../schedules/deadlineRules";
import { clockParts, nextClockTime, systemTimeZone } from "../../schedules/wallClock";
import { Button, Field, TextInput } from "../../ui";

export const PRESET_MINUTES = [15, 30, 60] as const;

// A custom number of minutes: whole, from 1 to 240, typed without blanks around it mattering.
export function customMinutes(text: string): number | null {
  if (text.trim() === "") return null;
  const minutes = Number(text);
  return isValidExtension(minutes) ? minutes : null;
}

export interface MinutesPickerProps {
  onPick: (minutes: number) => void;
  presetLabel: (minutes: number) => string;
  submitLabel: string;
}

export function MinutesPicker({ onPick, presetLabel, submitLabel }: MinutesPickerProps) {
  const { t } = useTranslation();
  const [text, setText] = useState("");
  const minutes = customMinutes(text);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (minutes === null) return;
    onPick(minutes);
    setText("");
  };
  return (
    <div className="minutes-picker">
      <div className="minutes-picker__presets">
        {PRESET_MINUTES.map((preset) => (
          <Button key={preset} size="sm" variant="secondary" onClick={() => onPick(preset)}>
            {presetLabel(preset)}
          </Button>
        ))}
      </div>
      <form className="minutes-picker__custom" onSubmit={submit}>
        <Field label={t("deadline.customMinutes")}>
          <TextInput type="number" min={1} max={240} step={1} controlSize="sm" value={text} onChange={(event) => setText(event.target.value)} />
        </Field>
        <Button type="submit" size="sm" variant="secondary" disabled={minutes === null}>
          {submitLabel}
        </Button>
      </form>
    </div>
  );
}

export interface SetDeadlinePickerProps {
  onSet: (endsAt: number) => void;
  now?: () => number;
  timeZone?: () => string;
}

// In a number of minutes, or at the next time the computer's clock shows the chosen time.
export function SetDeadlinePicker({ onSet, now = Date.now, timeZone = systemTimeZone }: SetDeadlinePickerProps) {
  const { t } = useTranslation();
  const [time, setTime] = useState("");
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const parts = clockParts(time);
    if (!parts) return;
    onSet(nextClockTime(now(), parts.hour, parts.minute, timeZone()));
    setTime("");
  };
  return (
    <div className="minutes-picker">
      <MinutesPicker
        onPick={(minutes) => onSet(now() + minutes * MINUTE_MS)}
        presetLabel={(minutes) => t("deadline.inMinutes", { minutes })}
        submitLabel={t("deadline.turnOffIn")}
      />
      <form className="minutes-picker__custom" onSubmit={submit}>
        <Field label={t("deadline.atTime")}>
          <TextInput type="time" controlSize="sm" value={time} onChange={(event) => setTime(event.target.value)} />
        </Field>
        <Button type="submit" size="sm" variant="secondary" disabled={time === ""}>
          {t("deadline.turnOffAt")}
        </Button>
      </form>
    </div>
  );
}

export function ExtendDeadlinePicker({ onExtend }: { onExtend: (minutes: number) => void }) {
  const { t } = useTranslation();
  return (
    <MinutesPicker
      onPick={onExtend}
      presetLabel={(minutes) => t("deadline.addMinutes", { minutes })}
      submitLabel={t("deadline.addTime")}
    />
  );
}
