// The root's schedule and deadline runners: started once the signed-in user is known and the venue
// listing has answered, restarted when the scope or the interface language changes. While the
// listing failed the runners stay stopped and the listing is retried.

import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";

import { enumerateMediaDevices } from "../../audio/microphones";
import { appLogger } from "../../services/appLogger";
import type { OwnedLifecycle } from "../../schedules/deadlineCheck";
import type { SchedulesStore } from "../../stores/schedulesStore";
import type { SessionDeadlinesStore } from "../../stores/sessionDeadlinesStore";
import { retryVenueListing, startScheduleRunners, type RunnerHost, type RunnerScopeLife, type VenueListingHost } from "./scheduleRunners";

export interface ScheduleWiring {
  readonly scope: { environment: string; region: string; userId: string } | null;
  readonly hostBusy: boolean;
  schedules?: SchedulesStore;
  deadlines?: SessionDeadlinesStore;
  host: RunnerHost & VenueListingHost;
  hasLocalSession: () => boolean;
  // The service has said the session ended; observable.
  sessionEnded?: (sessionId: string) => boolean;
  ownedControllers: () => ReadonlyArray<OwnedLifecycle & { readonly hasHostOwnership: boolean; readonly status: { readonly sessionId?: string | null } }>;
  connectionId: () => string;
  openSession: (sessionId: string) => void;
  messages: { push(message: string): unknown };
  applyOverlayLayout?: (layoutId: string, sessionId: string) => Promise<unknown>;
}

export function useScheduleRunners(wiring: ScheduleWiring): void {
  const { t, i18n } = useTranslation();
  const { scope, hostBusy, host } = wiring;
  const scopeKey = scope && scope.userId !== "" ? JSON.stringify([scope.environment, scope.region, scope.userId]) : null;
  const wanted = scopeKey === null ? null : JSON.stringify([scopeKey, i18n.language]);
  const venuesAnswered = host.venuesAnswered;
  const [running, setRunning] = useState<string | null>(null);
  // A later venue fetch (the hosting store busy again) does not restart running runners; one that
  // fails stops them until a retry is answered.
  useEffect(() => {
    if (wanted === null || (!venuesAnswered && !hostBusy)) setRunning(null);
    else if (wanted !== running && !hostBusy) setRunning(wanted);
  }, [wanted, running, hostBusy, venuesAnswered]);
  useEffect(() => (scopeKey === null ? undefined : retryVenueListing(host, appLogger)), [scopeKey, host]);

  // One life per signed-in scope, held by the schedules' run queue so that runs by hand share it:
  // it keeps the closes in flight across restarts, and ends when the scope does.
  const queue = wiring.schedules?.runs;
  useEffect(() => {
    if (queue && (scopeKey === null || queue.lifeOf(scopeKey) === null)) queue.endLife();
  }, [scopeKey, queue]);
  useEffect(() => () => queue?.endLife(), [queue]);

  useEffect(() => {
    const { schedules, deadlines } = wiring;
    if (running === null || scopeKey === null || !scope || !schedules || !deadlines) return;
    const scopeLife = schedules.runs.openLife(scopeKey);
    const life: RunnerScopeLife = {
      closing: deadlines.closing,
      get active() {
        return scopeLife.active;
      },
    };
    return startScheduleRunners({
      scope,
      life,
      schedules,
      deadlines,
      host: wiring.host,
      hasLocalSession: wiring.hasLocalSession,
      sessionEnded: wiring.sessionEnded,
      ownedController: (sessionId) =>
        wiring.ownedControllers().find((controller) => controller.hasHostOwnership && controller.status.sessionId === sessionId),
      connectionId: wiring.connectionId,
      openSession: wiring.openSession,
      messages: { push: (message) => void wiring.messages.push(message) },
      t,
      logger: appLogger,
      enumerateDevices: enumerateMediaDevices,
      applyOverlayLayout: wiring.applyOverlayLayout,
    });
    // Restarted only when the running key changes; the rest is read through the wiring.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [running]);
}
