import { observer } from "mobx-react-lite";
import { useEffect, useId, useRef, useState, type FormEvent, type RefObject } from "react";
import { useTranslation } from "react-i18next";

import { enumerateMediaDevices, type EnumerateDevices } from "../../audio/microphones";
import type { LayoutScope, OverlayLayout } from "../../overlays/overlayLayoutsStore";
import { formatDateTime } from "../../services/clockFormat";
import { SAVED_NAME_MAX_UNITS } from "../../services/storedFields";
import type { Timers } from "../../services/timers";
import { randomUuid } from "../../services/uuid";
import { appLogger, type AppLogger } from "../../services/appLogger";
import {
  fireSchedule,
  SCHEDULE_ERRORS,
  scheduleRunDependencies,
  scheduleRunRecord,
  scheduleSaveCheck,
  type ScheduleHost,
  type ScheduleResult,
} from "../../schedules/fireSchedule";
import { runScopeKey, type ScheduleRunQueue } from "../../schedules/runQueue";
import { createdForOccurrence, SCHEDULED_SESSION_NAME, unansweredForOccurrence, type ScheduleOutcome, type ScheduleRecord } from "../../schedules/scheduleRules";
import { clockParts, systemTimeZone, WEEKDAYS, type Weekday } from "../../schedules/wallClock";
import { weekdayName } from "../../services/clockFormat";
import { ANOTHER_SESSION_HOSTED } from "../../stores/lifecycleController";
import { defaultSessionDraft, type SessionDraft } from "../../stores/sessionDraft";
import { Badge, Button, EmptyState, enterKeyNavigation, Field, Fieldset, Icon, Panel, Select, Switch, TextInput, Toolbar, type Tone } from "../../ui";
import { ContextSection } from "../sessions/ContextSection";
import { InputDevicePicker } from "../sessions/InputDevicePicker";
import { ReportsSection } from "../sessions/ReportsSection";
import { venueLabel, type ContextHost, type CreatedSessionRef } from "../sessions/sessionsHost";
import { TemplateTextInput } from "./TemplateTextInput";
import "./schedules.css";

export interface SchedulesHost extends ScheduleHost, ContextHost {
  readonly venues: ReadonlyArray<{ venueId: string; venueName?: string | null; displayName?: string | null; email?: string | null; wifiNetworkName?: string | null; wifiPassword?: string | null }>;
  readonly selectedVenue: { venueId: string } | null;
  readonly transcribeLanguages: ReadonlyArray<{ code: string; name?: string | null }>;
  fetchTranscribeLanguages(): Promise<unknown>;
}

export interface SchedulesPort {
  list(environment: string, region: string, userId: string): ScheduleRecord[];
  get(id: string): ScheduleRecord | undefined;
  upsert(record: ScheduleRecord): void;
  remove(id: string): void;
  recordRun(id: string, run: { firedAt: number; outcome: ScheduleOutcome; reason?: string; sessionId?: string }): void;
  // The queue the runners' runs go through; a run by hand joins it.
  readonly runs?: ScheduleRunQueue;
}

export interface ScheduleLayoutsPort {
  hydrate(): Promise<void>;
  list(venueId: string, scope?: LayoutScope | null): OverlayLayout[];
}

export interface SchedulesViewProps {
  host: SchedulesHost;
  schedules: SchedulesPort;
  layouts: ScheduleLayoutsPort;
  environment: string;
  region: string;
  userId: string;
  onBack?: () => void;
  onCreated?: (session: CreatedSessionRef) => void;
  enumerateDevices?: EnumerateDevices;
  hostsAnotherSession?: () => boolean;
  applyOverlayLayout?: (layoutId: string, sessionId: string) => Promise<unknown>;
  now?: () => number;
  newId?: () => string;
  currentZone?: () => string;
  logger?: Pick<AppLogger, "warn">;
  // The timers that bound a run's steps.
  timers?: Timers;
}

const OUTCOME_TONES: Record<ScheduleOutcome, Tone> = { started: "success", skipped: "warn", error: "danger" };

// A long list is drawn a page of rows at a time, the next page once the end comes near the view.
export const SCHEDULE_ROWS_PER_PAGE = 50;

function useRowsShown(total: number): { shown: number; end: RefObject<HTMLLIElement | null> } {
  const [pages, setPages] = useState(1);
  const end = useRef<HTMLLIElement>(null);
  const paged = typeof IntersectionObserver !== "undefined";
  const shown = paged ? Math.min(total, pages * SCHEDULE_ROWS_PER_PAGE) : total;
  useEffect(() => {
    const element = end.current;
    if (!paged || !element || shown >= total) return;
    // A new observer reports at once, so pages keep coming while the end stays near the view.
    const observer = new IntersectionObserver((entries) => {
      if (entries.some((entry) => entry.isIntersecting)) setPages((count) => count + 1);
    }, { rootMargin: "800px 0px" });
    observer.observe(element);
    return () => observer.disconnect();
  }, [paged, shown, total]);
  return { shown, end };
}

export interface ScheduleEditor {
  nameTemplate: string;
  weekday: Weekday;
  time: string;
  endTime: string;
  venueId: string;
  overlayLayoutId: string;
  autoStart: boolean;
  draft: SessionDraft;
}

// The record "Save schedule" stores, or null when the editor cannot give one.
export function scheduleFromEditor(
  editor: ScheduleEditor,
  scope: { environment: string; region: string; userId: string },
  id: string,
  timeZone: string,
): ScheduleRecord | null {
  const start = clockParts(editor.time);
  if (scope.userId === "" || editor.venueId === "" || start === null) return null;
  const end = editor.endTime === "" ? null : clockParts(editor.endTime);
  const name = editor.nameTemplate.trim();
  const record: ScheduleRecord = {
    id,
    ...scope,
    name: name === "" ? SCHEDULED_SESSION_NAME : name,
    venueId: editor.venueId,
    weekday: editor.weekday,
    hour: start.hour,
    minute: start.minute,
    timeZone,
    nameTemplate: editor.nameTemplate,
    draft: editor.draft,
    enabled: true,
    autoStart: editor.autoStart,
  };
  if (end) {
    record.endHour = end.hour;
    record.endMinute = end.minute;
  }
  if (editor.overlayLayoutId !== "") record.overlayLayoutId = editor.overlayLayoutId;
  return record;
}

// The error line a finished run leaves: empty after a started run.
export function runErrorText(result: ScheduleResult, t: (key: string) => string): string {
  if (result.outcome === "started" && result.session) return "";
  if (result.reason === ANOTHER_SESSION_HOSTED) return t("session.anotherSessionRunning");
  if (result.reason === SCHEDULE_ERRORS.alreadyCreated) return t("schedules.alreadyCreated");
  return result.reason || t("session.createFailed");
}

export const SchedulesView = observer(function SchedulesView(props: SchedulesViewProps) {
  const { t, i18n } = useTranslation();
  const { host, schedules, layouts, environment, region, userId } = props;
  const now = props.now ?? Date.now;
  const enumerateDevices = props.enumerateDevices ?? enumerateMediaDevices;
  const firstVenueId = () => host.selectedVenue?.venueId ?? host.venues[0]?.venueId ?? "";
  const venueOf = (venueId: string) => host.venues.find((venue) => venue.venueId === venueId) ?? null;
  const [editor, setEditor] = useState<ScheduleEditor>(() => ({
    nameTemplate: "{day} {date}",
    weekday: "SUN",
    time: "10:00",
    endTime: "",
    venueId: firstVenueId(),
    overlayLayoutId: "",
    autoStart: true,
    draft: defaultSessionDraft(venueOf(firstVenueId())),
  }));
  const [error, setError] = useState("");
  const [saveError, setSaveError] = useState("");
  const saveErrorId = useId();
  const [expanded, setExpanded] = useState<string | null>(null);
  const [running, setRunning] = useState<ReadonlySet<string>>(new Set());
  const scope = { environment, region, userId };
  const change = (patch: Partial<ScheduleEditor>) => setEditor((current) => ({ ...current, ...patch }));
  const updateDraft = (patch: Partial<SessionDraft>) => setEditor((current) => ({ ...current, draft: { ...current.draft, ...patch } }));

  useEffect(() => {
    if (host.transcribeLanguages.length === 0) host.fetchTranscribeLanguages().catch(() => {});
    layouts.hydrate().catch(() => {});
    // Once, when the view is first shown.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  // A chosen venue that is gone gives way to the selected venue, else the first.
  const venueIds = host.venues.map((venue) => venue.venueId).join("\n");
  useEffect(() => {
    if (!host.venues.some((venue) => venue.venueId === editor.venueId)) change({ venueId: firstVenueId() });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [venueIds]);
  useEffect(() => {
    setEditor((current) => ({ ...current, draft: defaultSessionDraft(venueOf(current.venueId)) }));
    if (editor.venueId !== "") host.fetchContextTemplates(editor.venueId).catch(() => {});
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [editor.venueId]);

  const list = userId === "" ? [] : schedules.list(environment, region, userId);
  const rows = useRowsShown(list.length);
  const venueLayouts = editor.venueId === "" ? [] : layouts.list(editor.venueId, scope);

  const save = (event: FormEvent) => {
    event.preventDefault();
    const record = scheduleFromEditor(editor, scope, (props.newId ?? randomUuid)(), (props.currentZone ?? systemTimeZone)());
    if (!record) return;
    // Checked by the rules its run applies, so that a schedule that could never run is not saved.
    const venue = venueOf(record.venueId ?? "");
    const built = venue ? scheduleSaveCheck(record, venue, now()) : null;
    if (built && "error" in built) {
      setSaveError(built.error);
      return;
    }
    schedules.upsert(record);
    setSaveError("");
    setError("");
  };

  // Built from the stored record, which a run may have changed since this row was drawn.
  const storeAgain = (id: string, patch: Partial<ScheduleRecord>) => {
    const stored = schedules.get(id);
    if (stored) schedules.upsert({ ...stored, ...patch });
  };

  // Recorded even when the view has been left meanwhile. It waits its turn behind the runs already
  // queued and is recorded in its turn, so that each run sees the sessions the runs of the same
  // schedule created for its occurrence. Once the signed-in scope it was started in has ended, it
  // only records its outcome.
  const runNow = async (record: ScheduleRecord) => {
    setRunning((current) => new Set(current).add(record.id));
    const queue = schedules.runs;
    const life = queue?.lifeOf(runScopeKey(environment, region, userId)) ?? null;
    const active = () => life === null || life.active;
    const zone = props.currentZone ?? systemTimeZone;
    const deps = scheduleRunDependencies({
      host,
      alreadyCreated: (run, at) => createdForOccurrence(schedules.get(run.id) ?? run, at, zone),
      unansweredRuns: (run, at) => unansweredForOccurrence(schedules.get(run.id) ?? run, at, zone),
      hasLocalSession: () => props.hostsAnotherSession?.() === true,
      enumerateDevices,
      applyOverlayLayout: props.applyOverlayLayout,
      active,
      logger: props.logger ?? appLogger,
      timers: props.timers,
    });
    const run = async () => {
      const firedAt = now();
      const result = await fireSchedule(record, deps, firedAt);
      schedules.recordRun(record.id, scheduleRunRecord(result, firedAt));
      return result;
    };
    const result = await (queue ? queue.enqueue(run) : run());
    setRunning((current) => {
      const next = new Set(current);
      next.delete(record.id);
      return next;
    });
    if (!active()) return;
    setError(runErrorText(result, t));
    if (result.outcome === "started" && result.session && record.autoStart !== false) props.onCreated?.(result.session);
  };

  return (
    <section data-testid="schedules-view" className="schedules-view">
      <Panel
        title={t("schedules.title")}
        subtitle={t("schedules.subtitle")}
        actions={props.onBack && <Button onClick={props.onBack}>{t("settings.backToSessions")}</Button>}
      >
        <p className="schedules-view-help">{t("schedules.help")}</p>
        <form className="session-form-body" onKeyDown={enterKeyNavigation} onSubmit={save}>
          <Fieldset legend={t("schedules.sectionWhen")} columns={1}>
            <Field label={t("schedules.name")} caption={t("session.nameCaption")}>
              <TemplateTextInput maxLength={SAVED_NAME_MAX_UNITS} value={editor.nameTemplate} onChange={(event) => change({ nameTemplate: event.currentTarget.value })} />
            </Field>
            <div className="ui-columns" data-columns={3}>
              <Field label={t("schedules.weekday")}>
                <Select
                  value={editor.weekday}
                  options={WEEKDAYS.map((weekday, index) => ({ value: weekday, label: weekdayName(index, i18n.language) }))}
                  onChange={(event) => change({ weekday: event.currentTarget.value as Weekday })}
                />
              </Field>
              <Field label={t("schedules.time")}>
                <TextInput type="time" value={editor.time} onChange={(event) => change({ time: event.currentTarget.value })} />
              </Field>
              <Field label={t("schedules.endTime")} caption={t("schedules.endTimeCaption")}>
                <TextInput type="time" value={editor.endTime} onChange={(event) => change({ endTime: event.currentTarget.value })} />
              </Field>
            </div>
            <Field label={t("schedules.venue")}>
              <Select
                value={editor.venueId}
                options={host.venues.map((venue) => ({ value: venue.venueId, label: venueLabel(venue) }))}
                onChange={(event) => change({ venueId: event.currentTarget.value })}
              />
            </Field>
          </Fieldset>
          <Fieldset legend={t("session.sectionDetails")} columns={1}>
            <Field label={t("session.language")}>
              <Select
                value={editor.draft.inputLanguage}
                options={[
                  { value: "", label: t("session.languagePlaceholder") },
                  ...host.transcribeLanguages.map((language) => ({ value: language.code, label: language.name || language.code })),
                ]}
                onChange={(event) => updateDraft({ inputLanguage: event.currentTarget.value })}
              />
            </Field>
            <InputDevicePicker
              selectedId={editor.draft.inputDeviceId}
              onChange={(inputDeviceId) => updateDraft({ inputDeviceId })}
              enumerate={enumerateDevices}
              fallback={{ enabled: editor.draft.inputDeviceFallback !== false, onChange: (inputDeviceFallback) => updateDraft({ inputDeviceFallback }) }}
            />
          </Fieldset>
          <ContextSection host={host} draft={editor.draft} onUpdate={updateDraft} />
          <ReportsSection draft={editor.draft} onUpdate={updateDraft} />
          <Fieldset legend={t("schedules.sectionOnStart")} columns={1}>
            <Field label={t("schedules.overlayLayout")} caption={t("schedules.overlayLayoutCaption")}>
              <Select
                value={editor.overlayLayoutId}
                options={[{ value: "", label: t("overlay.layoutNone") }, ...venueLayouts.map((layout) => ({ value: layout.id, label: layout.name }))]}
                onChange={(event) => change({ overlayLayoutId: event.currentTarget.value })}
              />
            </Field>
            <Switch label={t("schedules.autoStart")} caption={t("schedules.autoStartCaption")} checked={editor.autoStart} onChange={(autoStart) => change({ autoStart })} />
          </Fieldset>
          <Toolbar label={t("session.actions")}>
            <Button type="submit" variant="primary" aria-describedby={saveError === "" ? undefined : saveErrorId}>
              {t("schedules.save")}
            </Button>
            {saveError !== "" && (
              <p id={saveErrorId} className="schedules-view-save-error" role="alert">
                <bdi>{saveError}</bdi>
              </p>
            )}
          </Toolbar>
        </form>
        {error !== "" && (
          <p className="schedules-view-error" role="alert">
            <bdi>{error}</bdi>
          </p>
        )}
        {list.length === 0 ? (
          <EmptyState title={t("schedules.title")} body={t("schedules.empty")} icon="schedules" />
        ) : (
          <ul className="schedules-view-list">
            {list.slice(0, rows.shown).map((record) => {
              const runs = record.runHistory ?? [];
              const newest = runs.at(-1);
              const open = expanded === record.id;
              return (
                <li key={record.id} className="schedules-view-row">
                  <div className="schedules-view-row-main">
                    <Button variant="ghost" size="sm" aria-expanded={open} onClick={() => setExpanded(open ? null : record.id)}>
                      <bdi>{record.name}</bdi>
                      <Icon name="chevronDown" className={open ? "schedules-view-chevron schedules-view-chevron--open" : "schedules-view-chevron"} />
                    </Button>
                    {newest && <Badge tone={OUTCOME_TONES[newest.outcome]}>{t(`schedules.outcome.${newest.outcome}`)}</Badge>}
                    <Switch label={t("schedules.enabled")} checked={record.enabled !== false} onChange={(enabled) => storeAgain(record.id, { enabled })} />
                    <Switch label={t("schedules.autoStart")} checked={record.autoStart !== false} onChange={(autoStart) => storeAgain(record.id, { autoStart })} />
                    <Button size="sm" disabled={running.has(record.id)} onClick={() => void runNow(record)}>
                      {t("schedules.startNow")}
                    </Button>
                    <Button size="sm" variant="ghost" onClick={() => schedules.remove(record.id)}>
                      {t("schedules.remove")}
                    </Button>
                  </div>
                  {open &&
                    (runs.length === 0 ? (
                      <p className="schedules-view-history-empty">{t("schedules.noRuns")}</p>
                    ) : (
                      <ul className="schedules-view-history" data-testid={`schedule-history-${record.id}`}>
                        {[...runs].reverse().map((run, index) => (
                          <li key={`${run.firedAt}-${index}`}>
                            <Badge tone={OUTCOME_TONES[run.outcome]}>{t(`schedules.outcome.${run.outcome}`)}</Badge>
                            <bdi>{formatDateTime(run.firedAt)}</bdi>
                            {run.reason && <bdi>{run.reason}</bdi>}
                            {run.sessionId && <code>{run.sessionId}</code>}
                          </li>
                        ))}
                      </ul>
                    ))}
                </li>
              );
            })}
            {rows.shown < list.length && <li ref={rows.end} className="schedules-view-more" aria-hidden="true" />}
          </ul>
        )}
      </Panel>
    </section>
  );
});
