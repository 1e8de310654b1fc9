// The root's schedule and deadline runners: started once the signed-in user is known and the
// first venue fetch has settled, restarted when the scope or the interface language changes.

import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";

import { enumerateMediaDevices } from "../../audio/microphones";
import { appLogger } from "../../services/appLogger";
import type { OwnedLifecycle } from "../../schedules/deadlineCheck";
import type { SchedulesStore } from "../../stores/schedulesStore";
import type { SessionDeadlinesStore } from "../../stores/sessionDeadlinesStore";
import { startScheduleRunners, type RunnerHost } from "./scheduleRunners";

export interface ScheduleWiring {
  readonly scope: { environment: string; region: string; userId: string } | null;
  readonly hostBusy: boolean;
  schedules?: SchedulesStore;
  deadlines?: SessionDeadlinesStore;
  host: RunnerHost;
  hasLocalSession: () => boolean;
  ownedControllers: () => ReadonlyArray<OwnedLifecycle & { readonly hasHostOwnership: boolean; readonly status: { readonly sessionId?: string | null } }>;
  connectionId: () => string;
  openSession: (sessionId: string) => void;
  messages: { push(message: string): unknown };
  applyOverlayLayout?: (layoutId: string, sessionId: string) => Promise<unknown>;
}

export function useScheduleRunners(wiring: ScheduleWiring): void {
  const { t, i18n } = useTranslation();
  const { scope, hostBusy } = wiring;
  const wanted = scope && scope.userId !== "" ? JSON.stringify([scope.environment, scope.region, scope.userId, i18n.language]) : null;
  const [running, setRunning] = useState<string | null>(null);
  // A later venue fetch (the hosting store busy again) does not restart running runners.
  useEffect(() => {
    if (wanted === null) setRunning(null);
    else if (wanted !== running && !hostBusy) setRunning(wanted);
  }, [wanted, running, hostBusy]);
  useEffect(() => {
    const { schedules, deadlines } = wiring;
    if (running === null || !scope || !schedules || !deadlines) return;
    return startScheduleRunners({
      scope,
      schedules,
      deadlines,
      host: wiring.host,
      hasLocalSession: wiring.hasLocalSession,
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
