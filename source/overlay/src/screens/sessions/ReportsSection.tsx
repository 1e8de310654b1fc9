import { useTranslation } from "react-i18next";

import type { SessionDraft } from "../../stores/sessionDraft";
import { errorAt, Field, Fieldset, Switch, TextInput, type FieldError } from "../../ui";

export interface ReportsSectionProps {
  draft: SessionDraft;
  onUpdate: (changes: Partial<SessionDraft>) => void;
  // The form's error, shown here when it belongs to "statsEmail" or "reportsEmail".
  error?: FieldError | null;
}

export function ReportsSection({ draft, onUpdate, error }: ReportsSectionProps) {
  const { t } = useTranslation();
  return (
    <Fieldset legend={t("session.sectionReports")} columns={1}>
      <Switch label={t("session.sendStats")} checked={draft.sendStats} onChange={(sendStats) => onUpdate({ sendStats })} />
      <Switch
        label={t("session.sendTranscription")}
        checked={draft.sendTranscription}
        onChange={(sendTranscription) => onUpdate({ sendTranscription })}
      />
      <Switch label={t("session.sendSummary")} checked={draft.sendSummary} onChange={(sendSummary) => onUpdate({ sendSummary })} />
      <div className="ui-columns" data-columns={2}>
        <Field label={t("session.statsEmail")} error={errorAt(error, "statsEmail")}>
          <TextInput type="email" value={draft.statsEmail} onChange={(event) => onUpdate({ statsEmail: event.currentTarget.value })} />
        </Field>
        <Field label={t("session.reportsEmail")} error={errorAt(error, "reportsEmail")}>
          <TextInput type="email" value={draft.reportsEmail} onChange={(event) => onUpdate({ reportsEmail: event.currentTarget.value })} />
        </Field>
      </div>
    </Fieldset>
  );
}
