// The page the schedule benchmark loads in WebKitGTK: the front-end's own wall-clock and schedule
// modules, timed in the page with performance.now().
import { scheduleStartAlarms } from "../../source/overlay/src/schedules/alarms";
import { isScheduleDue, nextScheduleAlarmAt, type ScheduleRecord } from "../../source/overlay/src/schedules/scheduleRules";
import { resolveZonedTime, zonedParts, WEEKDAYS, type LocalTime, type ZonedResolution } from "../../source/overlay/src/schedules/wallClock";

const ZONES = ["America/New_York", "Europe/Berlin", "Australia/Lord_Howe", "Asia/Kolkata", "America/Santiago"];
const silent = { warn: () => {} };

// The minute-by-minute scan the rules are defined by, for checking the answers.
function literalResolve(local: LocalTime, timeZone: string): ZonedResolution {
  const naive = Date.UTC(local.year, local.month - 1, local.day, local.hour, local.minute);
  const number = (p: LocalTime) => p.year * 1e8 + p.month * 1e6 + p.day * 1e4 + p.hour * 100 + p.minute;
  const target = number(local);
  const matches: number[] = [];
  let afterGap: number | null = null;
  let later: number | null = null;
  for (let t = naive - 129_600_000; t <= naive + 129_600_000; t += 60_000) {
    const p = zonedParts(t, timeZone);
    const value = number(p);
    if (value === target) matches.push(t);
    else if (afterGap === null && p.year === local.year && p.month === local.month && p.day === local.day && p.hour * 60 + p.minute > local.hour * 60 + local.minute) afterGap = t;
    if (later === null && value > target) later = t;
  }
  if (matches.length === 1) return { instant: matches[0], resolution: "exact" };
  if (matches.length > 1) return { instant: matches[0], resolution: "overlap", alternativeInstant: matches[1] };
  if (afterGap !== null) return { instant: afterGap, resolution: "gap" };
  return { instant: later ?? naive, resolution: "gap" };
}

// Local times spread over two years, a new one for every call.
function localTimes(count: number): Array<{ local: LocalTime; zone: string }> {
  const times = [];
  for (let i = 0; i < count; i++) {
    const t = Date.UTC(2026, 0, 1) + i * 7_919_000 * 60;
    const parts = zonedParts(t, ZONES[i % ZONES.length]);
    times.push({ local: { ...parts, minute: (parts.minute + i) % 60 }, zone: ZONES[i % ZONES.length] });
  }
  return times;
}

function schedules(count: number): ScheduleRecord[] {
  return Array.from({ length: count }, (_, i) => ({
    id: `s${i}`,
    environment: "bench",
    region: "r",
    userId: "u",
    weekday: WEEKDAYS[i % 7],
    hour: (9 + i) % 24,
    minute: (i * 7) % 60,
    timeZone: ZONES[i % ZONES.length],
    nameTemplate: "{day} {date}",
  }));
}

// Milliseconds per call, each sample timing `batch` calls: the engine's clock under automation
// counts whole milliseconds.
function timed(samples: number, batch: number, work: (call: number) => void): number[] {
  const times = [];
  for (let sample = 0; sample < samples; sample++) {
    const start = performance.now();
    for (let call = sample * batch; call < (sample + 1) * batch; call++) work(call);
    times.push((performance.now() - start) / batch);
  }
  return times;
}

declare global {
  interface Window {
    __bench: unknown;
  }
}

window.__bench = {
  // Milliseconds per resolution, and how many answers differed from the literal scan's.
  resolve(samples: number, batch: number) {
    const inputs = localTimes(samples * batch);
    for (const { local, zone } of inputs.slice(0, 20)) resolveZonedTime(local, zone);
    const times = timed(samples, batch, (call) => resolveZonedTime(inputs[call].local, inputs[call].zone));
    const checked = inputs.slice(0, 50);
    const differing = checked.filter(({ local, zone }) => JSON.stringify(resolveZonedTime(local, zone)) !== JSON.stringify(literalResolve(local, zone))).length;
    return { times, checked: checked.length, differing };
  },
  literal(samples: number) {
    const inputs = localTimes(samples);
    return timed(samples, 1, (call) => literalResolve(inputs[call].local, inputs[call].zone));
  },
  // Milliseconds for the start alarms and the due check of `count` schedules, as each store change
  // and ring computes them, at instants a week apart (no two passes read the same dates).
  schedulePass(count: number, samples: number, batch: number) {
    const records = schedules(count);
    const zone = () => "Europe/Berlin";
    const texts = () => ({ title: "Scheduled session starting", body: "" });
    const nextAt = (record: ScheduleRecord, now: number) => nextScheduleAlarmAt(record, now, zone);
    return timed(samples, batch, (call) => {
      const now = Date.UTC(2026, 5, 1) + call * 7 * 86_400_000;
      scheduleStartAlarms(records, now, texts, nextAt, silent);
      records.filter((record) => isScheduleDue(record, now, zone));
    });
  },
};
