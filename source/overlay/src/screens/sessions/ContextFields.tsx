import { useTranslation } from "react-i18next";

import { contextGeneralValue, withContextGeneralValue, type SessionContext } from "../../stores/sessionDraft";
import { Field } from "../../ui";
import { cleanTerms, CleanedTextInput, joinTerms, splitTerms, trimmed } from "./CleanedTextInput";

const GENERAL_FIELDS = [
  { key: "domain", label: "session.contextDomain" },
  { key: "topic", label: "session.contextTopic" },
  { key: "setting", label: "session.contextSetting" },
  { key: "speakers", label: "session.contextSpeakers" },
] as const;

// The four general entries and the terms of a custom context; an edit keeps the other parts.
export function ContextFields({
  context,
  onChange,
}: {
  context: SessionContext | null | undefined;
  onChange: (context: SessionContext) => void;
}) {
  const { t } = useTranslation();
  return (
    <>
      {GENERAL_FIELDS.map((field) => (
        <Field key={field.key} label={t(field.label)}>
          <CleanedTextInput
            stored={contextGeneralValue(context, field.key)}
            clean={trimmed}
            onTyped={(typed) => onChange(withContextGeneralValue(context, field.key, typed))}
          />
        </Field>
      ))}
      <Field label={t("session.contextTerms")}>
        <CleanedTextInput
          stored={joinTerms(context?.terms)}
          clean={cleanTerms}
          onTyped={(typed) => onChange({ ...(context ?? {}), terms: splitTerms(typed) })}
        />
      </Field>
    </>
  );
}
