// Schedules for tests of the schedules' screens: the test account's scope, and a schedule for
// Mondays at 09:00 at venue "v1" named after its id.

import type { ScheduleRecord } from "../schedules/scheduleRules";
import { defaultSessionDraft } from "../stores/sessionDraft";

export const SCHEDULE_SCOPE = { environment: "test", region: "us-east-1", userId: "host" };

export const mondaySchedule = (id: string, fields: Partial<ScheduleRecord> = {}): ScheduleRecord => ({
  id,
  ...SCHEDULE_SCOPE,
  name: id,
  nameTemplate: id,
  venueId: "v1",
  weekday: "MON",
  hour: 9,
  minute: 0,
  draft: { ...defaultSessionDraft(), inputLanguage: "en", sendStats: false },
  ...fields,
});
