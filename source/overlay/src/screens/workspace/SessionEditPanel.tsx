import { useState, type ChangeEvent, type FormEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";

import { cleanSessionContext, type ContextMode, type SessionContext } from "../../stores/sessionDraft";
import { buildContextEdit, type SessionSettingEdit, type SessionSettingResult } from "../../stores/sessionSettings";
import { Button, enterKeyNavigation, Field, fieldError, Fieldset, PasswordInput, Select, Switch, TextInput, type FieldError } from "../../ui";
import { ContextFields } from "../sessions/ContextFields";
import { CONTEXT_MODES, templateOptions } from "../sessions/ContextSection";
import { CONTEXT_DOCUMENT_ACCEPT, contextUploader } from "../sessions/contextUpload";
import { ENDPOINT_DELAY_OPTIONS } from "../sessions/endpointDelays";
import type { ContextTemplateChoice, ProcessContextDocument } from "../sessions/sessionsHost";

export interface SessionEditPanelProps {
  wifiNetworkName: string;
  wifiPassword: string;
  shareWifi: boolean;
  inputLanguage: string;
  endpointDelayMs: number;
  languages: ReadonlyArray<{ code: string; name: string }>;
  busy: boolean;
  onApply: (edit: SessionSettingEdit) => Promise<SessionSettingResult>;
  sessionContextTemplateId: string | null;
  sessionContextDefaultId: string | null;
  venueContextTemplates: readonly ContextTemplateChoice[];
  defaultContextTemplates: readonly ContextTemplateChoice[];
  contextProcessing: boolean;
  processContextDocument?: ProcessContextDocument;
}

const FAILURE_KEYS: Record<string, string> = {
  busy: "workspace.editSaveBusy",
  terminated: "workspace.editSaveTerminated",
  failed: "workspace.editSaveFailed",
};

function EditForm({ onSave, children }: { onSave: () => void; children: ReactNode }) {
  return (
    <form
      className="session-edit-form"
      onKeyDown={enterKeyNavigation}
      onSubmit={(event: FormEvent) => {
        event.preventDefault();
        onSave();
      }}
    >
      {children}
    </form>
  );
}

export function SessionEditPanel(props: SessionEditPanelProps) {
  const { t } = useTranslation();
  const { busy, onApply } = props;
  const [failure, setFailure] = useState("");
  const [wifiNetworkName, setWifiName] = useState(props.wifiNetworkName);
  const [wifiPassword, setWifiPassword] = useState(props.wifiPassword);
  const [shareWifi, setShareWifi] = useState(props.shareWifi);
  const [chosenLanguage, setInputLanguage] = useState(props.inputLanguage);
  // Seeded empty when the languages came after the panel: the select shows the first one, so that one is saved.
  const inputLanguage = chosenLanguage || props.languages[0]?.code || "";
  const [endpointDelayMs, setDelay] = useState(props.endpointDelayMs);
  const initialMode: ContextMode = props.sessionContextTemplateId ? "template" : props.sessionContextDefaultId ? "default" : "none";
  const [mode, setMode] = useState<ContextMode>(initialMode);
  const [templateId, setTemplateId] = useState(props.sessionContextTemplateId ?? "");
  const [defaultId, setDefaultId] = useState(props.sessionContextDefaultId ?? "");
  const [context, setContext] = useState<SessionContext | null>(null);
  const [uploadError, setUploadError] = useState<FieldError | null>(null);
  const [upload] = useState(contextUploader);

  // A form saves nothing while the panel is busy, whatever reached its submit.
  const save = async (edit: SessionSettingEdit) => {
    if (busy) return;
    setFailure("");
    try {
      const result = await onApply(edit);
      if (!result.ok) setFailure(t(FAILURE_KEYS[result.reason] ?? FAILURE_KEYS.failed));
    } catch {
      setFailure(t(FAILURE_KEYS.failed));
    }
  };

  const choose = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.currentTarget.files?.[0];
    event.currentTarget.value = "";
    const process = props.processContextDocument;
    if (!file || !process) return;
    const outcome = await upload(file, process);
    if (outcome.kind === "error") setUploadError(fieldError("upload", t(outcome.key)));
    else if (outcome.kind === "context") {
      setUploadError(null);
      setContext(outcome.context);
    }
  };

  const saveButton = (label: string, disabled = false) => (
    <Button type="submit" variant="secondary" disabled={busy || disabled} className="session-edit-save">
      {label}
    </Button>
  );

  return (
    <section className="session-edit-panel" aria-label={t("workspace.editSession")}>
      <Fieldset legend={t("workspace.editSession")} columns={1}>
        {failure && <p role="alert">{failure}</p>}
        <EditForm onSave={() => void save({ kind: "wifi", wifiNetworkName, wifiPassword, shareWifi })}>
          <Switch label={t("session.shareWifi")} checked={shareWifi} onChange={setShareWifi} />
          <Field label={t("session.wifiName")}>
            <div className="session-edit-row">
              <TextInput value={wifiNetworkName} onChange={(event) => setWifiName(event.currentTarget.value)} />
              {saveButton(t("workspace.saveWifi"))}
            </div>
          </Field>
          <Field label={t("session.wifiPassword")}>
            <PasswordInput
              value={wifiPassword}
              revealLabel={t("session.showWifiPassword")}
              hideLabel={t("session.hideWifiPassword")}
              onChange={(event) => setWifiPassword(event.currentTarget.value)}
            />
          </Field>
        </EditForm>
        <EditForm onSave={() => void (inputLanguage !== "" && save({ kind: "language", inputLanguage }))}>
          <Field label={t("session.language")}>
            <div className="session-edit-row">
              <Select
                value={inputLanguage}
                options={props.languages.map((language) => ({ value: language.code, label: language.name }))}
                onChange={(event) => setInputLanguage(event.currentTarget.value)}
              />
              {saveButton(t("workspace.saveLanguage"), inputLanguage === "")}
            </div>
          </Field>
        </EditForm>
        <EditForm onSave={() => void save({ kind: "delay", endpointDelayMs })}>
          <Field label={t("session.endpointDelay")} info={t("helpers.endpointDelay")}>
            <div className="session-edit-row">
              <Select value={String(endpointDelayMs)} options={ENDPOINT_DELAY_OPTIONS} onChange={(event) => setDelay(Number(event.currentTarget.value))} />
              {saveButton(t("workspace.saveDelay"))}
            </div>
          </Field>
        </EditForm>
        <EditForm
          onSave={() =>
            void save(
              buildContextEdit(mode, {
                sessionContext: cleanSessionContext(context) ?? null,
                sessionContextTemplateId: templateId || null,
                sessionContextDefaultId: defaultId || null,
              }),
            )
          }
        >
          <Field label={t("session.contextMode")} info={t("helpers.contextMode")}>
            <div className="session-edit-row">
              <Select
                value={mode}
                options={CONTEXT_MODES.map((entry) => ({ value: entry.value, label: t(entry.key) }))}
                onChange={(event) => setMode(event.currentTarget.value as ContextMode)}
              />
              {saveButton(t("workspace.saveContext"))}
            </div>
          </Field>
          {mode === "template" && (
            <Field label={t("session.contextTemplate")}>
              <Select
                value={templateId}
                options={templateOptions(t("session.languagePlaceholder"), props.venueContextTemplates)}
                onChange={(event) => setTemplateId(event.currentTarget.value)}
              />
            </Field>
          )}
          {mode === "default" && (
            <Field label={t("session.contextDefault")}>
              <Select
                value={defaultId}
                options={templateOptions(t("session.languagePlaceholder"), props.defaultContextTemplates)}
                onChange={(event) => setDefaultId(event.currentTarget.value)}
              />
            </Field>
          )}
          {mode === "custom" && (
            <>
              <Field label={t("session.contextUpload")} caption={t("session.contextUploadHint")} error={uploadError}>
                <TextInput
                  type="file"
                  accept={CONTEXT_DOCUMENT_ACCEPT}
                  disabled={props.contextProcessing || !props.processContextDocument}
                  onChange={(event) => void choose(event)}
                />
              </Field>
              {props.contextProcessing && <p>{t("session.contextProcessing")}</p>}
              <ContextFields context={context} onChange={setContext} />
            </>
          )}
        </EditForm>
      </Fieldset>
    </section>
  );
}
