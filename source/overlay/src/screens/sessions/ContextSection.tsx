import { observer } from "mobx-react-lite";
import { useState, type ChangeEvent } from "react";
import { useTranslation } from "react-i18next";

import type { ContextMode, SessionDraft } from "../../stores/sessionDraft";
import { Field, fieldError, Fieldset, Select, TextInput, type FieldError } from "../../ui";
import { ContextFields } from "./ContextFields";
import { CONTEXT_DOCUMENT_ACCEPT, contextUploader } from "./contextUpload";
import type { ContextHost, ContextTemplateChoice } from "./sessionsHost";

export const CONTEXT_MODES: ReadonlyArray<{ value: ContextMode; key: string }> = [
  { value: "none", key: "session.contextNone" },
  { value: "template", key: "session.contextTemplate" },
  { value: "default", key: "session.contextDefault" },
  { value: "custom", key: "session.contextCustom" },
];

export function templateOptions(placeholder: string, templates: readonly ContextTemplateChoice[]) {
  return [
    { value: "", label: placeholder },
    ...templates.map((template) => ({ value: template.contextId, label: template.name || template.contextId })),
  ];
}

export interface ContextSectionProps {
  host: ContextHost;
  draft: SessionDraft;
  onUpdate: (changes: Partial<SessionDraft>) => void;
}

export const ContextSection = observer(function ContextSection({ host, draft, onUpdate }: ContextSectionProps) {
  const { t } = useTranslation();
  const [upload] = useState(contextUploader);
  // Shown at the document chooser.
  const [uploadError, setUploadError] = useState<FieldError | null>(null);
  const context = draft.customContext;

  const choose = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.currentTarget.files?.[0];
    event.currentTarget.value = "";
    if (!file) return;
    const outcome = await upload(file, (...args) => host.processContextDocument(...args));
    if (outcome.kind === "error") setUploadError(fieldError("upload", t(outcome.key)));
    else if (outcome.kind === "context") {
      setUploadError(null);
      onUpdate({ customContext: outcome.context });
    }
  };

  return (
    <Fieldset legend={t("session.sectionContext")} columns={1}>
      <Field label={t("session.contextMode")}>
        <Select
          value={draft.contextMode}
          options={CONTEXT_MODES.map((mode) => ({ value: mode.value, label: t(mode.key) }))}
          onChange={(event) => {
            setUploadError(null);
            onUpdate({ contextMode: event.currentTarget.value as ContextMode });
          }}
        />
      </Field>
      {draft.contextMode === "template" && (
        <Field label={t("session.contextTemplate")}>
          <Select
            value={draft.sessionContextTemplateId ?? ""}
            options={templateOptions(t("session.languagePlaceholder"), host.venueContextTemplates)}
            onChange={(event) => onUpdate({ sessionContextTemplateId: event.currentTarget.value })}
          />
        </Field>
      )}
      {draft.contextMode === "default" && (
        <Field label={t("session.contextDefault")}>
          <Select
            value={draft.sessionContextDefaultId ?? ""}
            options={templateOptions(t("session.languagePlaceholder"), host.defaultContextTemplates)}
            onChange={(event) => onUpdate({ sessionContextDefaultId: event.currentTarget.value })}
          />
        </Field>
      )}
      {draft.contextMode === "custom" && (
        <>
          <Field label={t("session.contextUpload")} caption={t("session.contextUploadHint")} error={uploadError}>
            <TextInput type="file" accept={CONTEXT_DOCUMENT_ACCEPT} disabled={host.contextProcessing} onChange={(event) => void choose(event)} />
          </Field>
          {host.contextProcessing && <p className="session-form-processing">{t("session.contextProcessing")}</p>}
          <ContextFields context={context} onChange={(next) => onUpdate({ customContext: next })} />
          <Field label={t("session.contextText")}>
            <TextInput
              value={context?.text ?? ""}
              onChange={(event) => onUpdate({ customContext: { ...(context ?? {}), text: event.currentTarget.value } })}
            />
          </Field>
        </>
      )}
    </Fieldset>
  );
});
