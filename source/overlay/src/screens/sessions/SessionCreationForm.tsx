import { observer } from "mobx-react-lite";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";

import { enumerateMediaDevices, listAudioInputs, storeSelectedMicrophone, type EnumerateDevices } from "../../audio/microphones";
import { SAVED_NAME_MAX_UNITS } from "../../services/storedFields";
import { MICROPHONE_SCOPE } from "../../stores/liveSessionController";
import {
  copySessionDraft,
  defaultSessionDraft,
  initialSessionDraft,
  listedEndpointDelay,
  SESSION_NAME_MAX_UNITS,
  type DraftErrorField,
  type SessionDraft,
} from "../../stores/sessionDraft";
import type { SessionPreset } from "../../stores/sessionPresetsStore";
import { Button, enterKeyNavigation, errorAt, Field, fieldError, Fieldset, PasswordInput, Select, Switch, TextInput, Toolbar, type FieldError } from "../../ui";
import { ContextSection } from "./ContextSection";
import { createSessionFromDraft } from "./createSessionSteps";
import { ENDPOINT_DELAY_OPTIONS } from "./endpointDelays";
import { InputDevicePicker } from "./InputDevicePicker";
import { ReportsSection } from "./ReportsSection";
import type { CreatedSessionRef, SessionFormHost } from "./sessionsHost";

export interface SessionPresets {
  list(venueId: string): SessionPreset[];
  save(preset: { name: string; venueId: string; draft: SessionDraft }): SessionPreset;
  update(id: string, changes: { name?: string; draft?: SessionDraft }): void;
  remove(id: string): void;
}

export interface LastDrafts {
  read(venueId: string): SessionDraft | null;
  save(venueId: string, draft: SessionDraft): void;
}

// What the form takes besides the hosting store; the root passes the page's instances.
export interface SessionFormExtras {
  presets: SessionPresets;
  lastDrafts: LastDrafts;
  now?: () => number;
  enumerateDevices?: EnumerateDevices;
  requestMicrophoneAccess?: () => Promise<boolean>;
  // Where a created session's input device is kept for going live.
  storeInputDevice?: (deviceId: string) => void;
}

// An error at a field of the draft, or at the form itself (field "").
type FormError = FieldError<DraftErrorField | "">;

const storeControlMicrophone = (deviceId: string) => storeSelectedMicrophone(MICROPHONE_SCOPE, deviceId);

export interface SessionCreationFormProps extends SessionFormExtras {
  host: SessionFormHost;
  onCreated?: (created: CreatedSessionRef) => void;
  hostsAnotherSession?: () => boolean;
  // Told when a create starts and ends; false again once the form is gone.
  onBusyChange?: (busy: boolean) => void;
}

export const SessionCreationForm = observer(function SessionCreationForm({
  host,
  onCreated,
  hostsAnotherSession = () => false,
  onBusyChange,
  presets,
  lastDrafts,
  now = Date.now,
  enumerateDevices,
  requestMicrophoneAccess,
  storeInputDevice = storeControlMicrophone,
}: SessionCreationFormProps) {
  const { t } = useTranslation();
  const venue = host.selectedVenue;
  const venueId = venue?.venueId ?? "";
  const [formVenueId, setFormVenueId] = useState(venueId);
  const [draft, setDraft] = useState<SessionDraft>(() => defaultSessionDraft(venue));
  // Read once per venue: a damaged one is reported once, not at every keystroke.
  const [lastDraft, setLastDraft] = useState(() => (venueId ? lastDrafts.read(venueId) : null));
  const [presetId, setPresetId] = useState("");
  const [presetName, setPresetName] = useState("");
  const [error, setError] = useState<FormError | null>(null);
  // From the first submit until the dialog closes or the form shows its error.
  const submitting = useRef(false);
  const [busy, setBusy] = useState(false);
  const [updateVenueWifi, setUpdateVenueWifi] = useState(false);
  const [createAnyway, setCreateAnyway] = useState(false);
  // A create that settles after the form is gone (its dialog closed) opens nothing.
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);
  useEffect(() => onBusyChange?.(busy), [busy, onBusyChange]);
  useEffect(() => () => onBusyChange?.(false), [onBusyChange]);

  // A venue change starts the form afresh; the preset name and the Wi-Fi switch stay.
  if (formVenueId !== venueId) {
    setFormVenueId(venueId);
    setDraft(defaultSessionDraft(venue));
    setLastDraft(venueId ? lastDrafts.read(venueId) : null);
    setPresetId("");
    setError(null);
    setCreateAnyway(false);
  }

  useEffect(() => {
    void host.fetchTranscribeLanguages();
  }, [host]);
  useEffect(() => {
    if (venueId) void host.fetchContextTemplates(venueId);
  }, [host, venueId]);

  if (!venue) return null;
  const update = (changes: Partial<SessionDraft>) => setDraft((current) => ({ ...current, ...changes }));
  const venuePresets = presets.list(venueId);
  const activeCount = venue.activeSessionsCount ?? 0;
  const warningStands = activeCount > 0 && !createAnyway;

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (submitting.current) return;
    submitting.current = true;
    setBusy(true);
    let outcome: Awaited<ReturnType<typeof createSessionFromDraft>> = { kind: "ignored" };
    try {
      outcome = await createSessionFromDraft({
        host,
        venue,
        draft,
        updateVenueWifi,
        warningStands,
        hostsAnotherSession,
        now,
        saveLastDraft: (id, saved) => lastDrafts.save(id, saved),
        storeInputDevice,
        listInputDevices: () => listAudioInputs(enumerateDevices ?? enumerateMediaDevices),
      });
    } finally {
      if (outcome.kind !== "created") {
        submitting.current = false;
        setBusy(false);
      }
    }
    if (!shown.current) return;
    if (outcome.kind === "error") {
      setError("key" in outcome ? fieldError("", t(outcome.key)) : fieldError(outcome.field ?? "", outcome.text));
    } else if (outcome.kind === "created") {
      setError(null);
      setLastDraft(lastDrafts.read(venueId));
      onCreated?.(outcome.created);
    }
  };

  const choosePreset = (id: string) => {
    setPresetId(id);
    const preset = venuePresets.find((candidate) => candidate.id === id) ?? null;
    setDraft(initialSessionDraft({ preset, venue }));
  };

  return (
    <section className="session-form" data-testid="create-session-form">
      {host.createdSession && (
        <p className="session-form-created" data-testid="session-created">
          {t("session.created")}: <bdi className="ui-dialog-name">{host.createdSession.sessionName}</bdi>
        </p>
      )}
      {warningStands && (
        <div className="session-form-active-warning" role="alert" data-testid="active-session-warning">
          <span>{t("session.activeSessionWarning", { count: activeCount })}</span>
          <Button variant="secondary" size="md" onClick={() => setCreateAnyway(true)}>
            {t("session.activeSessionWarningConfirm")}
          </Button>
        </div>
      )}
      <form className="session-form-body" onKeyDown={enterKeyNavigation} onSubmit={(event) => void submit(event)}>
        <div className="session-form-section">
          <Field label={t("session.preset")} caption={t("session.presetCaption")}>
            <Select
              value={presetId}
              options={[{ value: "", label: t("session.presetNone") }, ...venuePresets.map((preset) => ({ value: preset.id, label: preset.name }))]}
              onChange={(event) => choosePreset(event.currentTarget.value)}
            />
          </Field>
          {presetId && (
            <Button
              variant="ghost"
              size="md"
              onClick={() => {
                presets.remove(presetId);
                setPresetId("");
                setDraft(defaultSessionDraft(venue));
              }}
            >
              {t("session.deletePreset")}
            </Button>
          )}
          {lastDraft && (
            <Button
              variant="secondary"
              size="md"
              onClick={() => {
                setPresetId("");
                setDraft(copySessionDraft(lastDraft, venue));
              }}
            >
              {t("session.duplicateLast")}
            </Button>
          )}
        </div>
        <Fieldset legend={t("session.sectionDetails")} columns={2}>
          <Field label={t("session.name")} caption={t("session.nameCaption")} info={t("session.nameHelp")} error={errorAt(error, "sessionName")}>
            <TextInput maxLength={SESSION_NAME_MAX_UNITS} value={draft.sessionName} onChange={(event) => update({ sessionName: event.currentTarget.value })} />
          </Field>
          <Field label={t("session.description")}>
            <TextInput value={draft.sessionDescription} onChange={(event) => update({ sessionDescription: event.currentTarget.value })} />
          </Field>
          <Field label={t("session.language")} error={errorAt(error, "inputLanguage")}>
            <Select
              value={draft.inputLanguage}
              options={[
                { value: "", label: t("session.languagePlaceholder") },
                ...host.transcribeLanguages.map((language) => ({
                  value: language.code,
                  label: `${language.name || language.code}${language.rtl ? " (RTL)" : ""}`,
                })),
              ]}
              onChange={(event) => update({ inputLanguage: event.currentTarget.value })}
            />
          </Field>
          <div className="session-form-span">
            <InputDevicePicker
              selectedId={draft.inputDeviceId}
              onChange={(inputDeviceId) => update({ inputDeviceId })}
              enumerate={enumerateDevices}
              requestAccess={requestMicrophoneAccess}
            />
          </div>
        </Fieldset>
        <ContextSection host={host} draft={draft} onUpdate={update} />
        <Fieldset legend={t("session.sectionWifi")} columns={1}>
          <Switch label={t("session.shareWifi")} checked={draft.shareWifi} onChange={(shareWifi) => update({ shareWifi })} />
          <div className="ui-columns" data-columns={2}>
            <Field label={t("session.wifiName")}>
              <TextInput value={draft.wifiNetworkName} onChange={(event) => update({ wifiNetworkName: event.currentTarget.value })} />
            </Field>
            <Field label={t("session.wifiPassword")}>
              <PasswordInput
                value={draft.wifiPassword}
                revealLabel={t("session.showWifiPassword")}
                hideLabel={t("session.hideWifiPassword")}
                onChange={(event) => update({ wifiPassword: event.currentTarget.value })}
              />
            </Field>
          </div>
          <Switch label={t("session.updateVenueWifi")} checked={updateVenueWifi} onChange={setUpdateVenueWifi} />
        </Fieldset>
        <Fieldset legend={t("session.sectionCaptions")} columns={1}>
          <Field label={t("session.endpointDelay")} caption={t("helpers.endpointDelay")}>
            <Select
              value={String(listedEndpointDelay(draft.endpointDelayMs))}
              options={ENDPOINT_DELAY_OPTIONS}
              onChange={(event) => update({ endpointDelayMs: Number(event.currentTarget.value) })}
            />
          </Field>
        </Fieldset>
        <ReportsSection draft={draft} onUpdate={update} error={error} />
        <div className="session-form-section">
          <Field label={t("session.savePresetName")} caption={t("session.presetCaption")}>
            <TextInput maxLength={SAVED_NAME_MAX_UNITS} value={presetName} onChange={(event) => setPresetName(event.currentTarget.value)} />
          </Field>
          <Toolbar label={t("session.actions")}>
            <Button
              variant="secondary"
              size="md"
              onClick={() => {
                const name = presetName.trim();
                if (name === "") return;
                presets.save({ name, venueId, draft });
                setPresetName("");
              }}
            >
              {t("session.savePreset")}
            </Button>
            {presetId && (
              <Button variant="secondary" size="md" onClick={() => presets.update(presetId, { draft })}>
                {t("session.updatePreset")}
              </Button>
            )}
            <Button type="submit" variant="primary" size="md" disabled={busy || host.createSessionLoading || warningStands}>
              {t("session.submit")}
            </Button>
          </Toolbar>
        </div>
        {error?.field === "" && <p className="session-form-error">{error.text}</p>}
      </form>
    </section>
  );
});
