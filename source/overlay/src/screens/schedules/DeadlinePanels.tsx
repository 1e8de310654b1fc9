import { useEffect } from "react";
import { useTranslation } from "react-i18next";

import { sentenceAround } from "../../i18n/sentenceAround";
import { formatTimeOfDay } from "../../services/clockFormat";
import { pageTimers, type Timers } from "../../services/timers";
import { minutesLeft, type SessionDeadline } from "../../schedules/deadlineRules";
import { Button, Dialog, Fieldset, nowTicker } from "../../ui";
import { ExtendDeadlinePicker, SetDeadlinePicker } from "./MinutesPicker";
import "./schedules.css";

// Seams for tests: the ticker's timers and clock.
export interface DeadlineClock {
  timers?: Timers;
  now?: () => number;
  timeZone?: () => string;
}

export interface DeadlinePanelProps extends DeadlineClock {
  deadline: SessionDeadline;
  // Its automatic close is in flight: nothing can move or cancel it now.
  closing?: boolean;
  onExtend: (minutes: number) => void;
  onCancel: () => void;
}

function ClosingNow() {
  const { t } = useTranslation();
  return (
    <p className="deadline-panel__line" role="status">
      {t("deadline.closingNow")}
    </p>
  );
}

export function DeadlinePanel({ deadline, closing = false, onExtend, onCancel, timers = pageTimers, now = Date.now }: DeadlinePanelProps) {
  const { t } = useTranslation();
  const current = nowTicker(1000, timers, now);
  return (
    <Fieldset legend={t(deadline.scheduleId ? "deadline.panelTitle" : "deadline.autoTurnOffTitle")} columns={1} className="deadline-panel">
      {deadline.startsAt !== undefined && <p className="deadline-panel__line">{t("deadline.startedAt", { time: formatTimeOfDay(deadline.startsAt) })}</p>}
      <p className="deadline-panel__line">
        {t("deadline.closesAt", { time: formatTimeOfDay(deadline.endsAt) })}
        {" · "}
        {t("deadline.remaining", { minutes: minutesLeft(deadline, current) })}
      </p>
      {closing ? (
        <ClosingNow />
      ) : (
        <>
          <p className="deadline-panel__line">{t("deadline.needMoreTime")}</p>
          <ExtendDeadlinePicker onExtend={onExtend} />
          <div>
            <Button size="sm" variant="ghost" onClick={onCancel}>
              {t("deadline.cancelAutoTurnOff")}
            </Button>
          </div>
        </>
      )}
    </Fieldset>
  );
}

export interface AutoTurnOffPanelProps extends DeadlineClock {
  deadline: SessionDeadline | null | undefined;
  closing?: boolean;
  onSet: (endsAt: number) => void;
  onExtend: (minutes: number) => void;
  onCancel: () => void;
}

export function AutoTurnOffPanel({ deadline, closing, onSet, onExtend, onCancel, timers, now, timeZone }: AutoTurnOffPanelProps) {
  const { t } = useTranslation();
  if (deadline) return <DeadlinePanel deadline={deadline} closing={closing} onExtend={onExtend} onCancel={onCancel} timers={timers} now={now} />;
  return (
    <Fieldset legend={t("deadline.autoTurnOffTitle")} columns={1} className="deadline-panel">
      <p className="deadline-panel__line">{t("deadline.autoTurnOffHelp")}</p>
      <SetDeadlinePicker onSet={onSet} now={now} timeZone={timeZone} />
    </Fieldset>
  );
}

export interface DeadlineDialogProps extends DeadlineClock {
  deadline: SessionDeadline;
  closing?: boolean;
  onExtend: (minutes: number) => void;
  onDismiss: () => void;
  // Told once the dialog is on screen for the deadline's present end.
  onShown?: (deadline: SessionDeadline) => void;
}

export function DeadlineDialog({ deadline, closing = false, onExtend, onDismiss, onShown, timers = pageTimers, now = Date.now }: DeadlineDialogProps) {
  const { t } = useTranslation();
  const current = nowTicker(1000, timers, now);
  const { sessionId, endsAt } = deadline;
  useEffect(() => {
    onShown?.(deadline);
    // Once per session and end shown.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sessionId, endsAt]);
  const time = formatTimeOfDay(deadline.endsAt);
  const [before, after] = sentenceAround(t, "deadline.dialogBody", "name", { time });
  return (
    <Dialog
      title={t("deadline.dialogTitle")}
      onClose={onDismiss}
      actions={
        <Button variant="secondary" onClick={onDismiss}>
          {t("deadline.keepEndTime", { time })}
        </Button>
      }
    >
      <p className="deadline-dialog__body">
        {before}
        <bdi className="ui-dialog-name">{deadline.sessionName}</bdi>
        {after}
      </p>
      <p className="deadline-dialog__left">
        <strong>{t("deadline.remaining", { minutes: minutesLeft(deadline, current) })}</strong>
      </p>
      {closing ? <ClosingNow /> : <ExtendDeadlinePicker onExtend={onExtend} />}
    </Dialog>
  );
}
