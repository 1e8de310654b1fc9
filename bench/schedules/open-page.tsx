// The page the Schedules benchmark loads in WebKitGTK: the real schedules and deadlines stores read
// from local storage, and the real Schedules view drawn with the page's styles and the English
// catalogue. Each step is timed with performance.now(); layout is forced by reading a size.
import "../../source/overlay/src/ui/pageStyles";

import { createInstance } from "i18next";
import { observable } from "mobx";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { I18nextProvider, initReactI18next } from "react-i18next";

import english from "../../source/overlay/src/i18n/locales/en/common.json";
import { SchedulesView, type SchedulesHost } from "../../source/overlay/src/screens/schedules/SchedulesView";
import { WEEKDAYS } from "../../source/overlay/src/schedules/wallClock";
import { SCHEDULES_STORAGE_KEY, SchedulesStore } from "../../source/overlay/src/stores/schedulesStore";
import { DEADLINES_STORAGE_KEY, SessionDeadlinesStore } from "../../source/overlay/src/stores/sessionDeadlinesStore";
import { defaultSessionDraft } from "../../source/overlay/src/stores/sessionDraft";

const scope = { environment: "bench", region: "us-east-1", userId: "host" };
const silent = { warn: () => {} };

const host: SchedulesHost = observable({
  venues: [{ venueId: "v1", venueName: "Main hall" }],
  selectedVenue: null,
  transcribeLanguages: [{ code: "en", name: "English" }],
  hostedSessions: [],
  error: "",
  venueContextTemplates: [],
  defaultContextTemplates: [],
  contextProcessing: false,
  processContextDocument: () => Promise.resolve(null),
  fetchContextTemplates: () => Promise.resolve(),
  fetchTranscribeLanguages: () => Promise.resolve(),
  createSession: () => Promise.resolve(null),
});

// Schedules as the view saves them, each with a few runs; the first one's name is `nameUnits` long.
// Past 5,000 they are kept short (no draft, template, zone or runs): WebKit's local storage holds
// about 5 MB.
function storedSchedules(count: number, nameUnits: number): string {
  const short = count > 5000;
  const draft = { ...defaultSessionDraft(), inputLanguage: "en", sessionName: "Sunday service" };
  return JSON.stringify(
    Array.from({ length: count }, (_, i) => ({
      id: short ? `s${i}` : `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`,
      ...scope,
      name: i === 0 && nameUnits > 0 ? "n".repeat(nameUnits) : `Service ${i}`,
      ...(short ? {} : { nameTemplate: `Service ${i} {date}`, timeZone: "Europe/Berlin" }),
      venueId: "v1",
      weekday: WEEKDAYS[i % 7],
      hour: (8 + i) % 24,
      minute: (i * 5) % 60,
      ...(short ? {} : { draft }),
      enabled: i % 5 !== 0,
      autoStart: true,
      runHistory: Array.from({ length: short ? 0 : 3 }, (_, run) => ({ firedAt: 1_780_000_000_000 + run * 604_800_000, outcome: "started", sessionId: `s-${i}-${run}` })),
    })),
  );
}

const i18n = createInstance();
const ready = i18n.use(initReactI18next).init({
  lng: "en",
  resources: { en: { common: english } },
  ns: ["common"],
  defaultNS: "common",
  interpolation: { escapeValue: false },
});

const element = document.getElementById("root")!;

// One opening of the Schedules view: the store reads local storage, the view renders, the page
// lays it out.
async function openSchedules(count: number, nameUnits: number) {
  await ready;
  localStorage.setItem(SCHEDULES_STORAGE_KEY, storedSchedules(count, nameUnits));
  await new Promise((resolve) => setTimeout(resolve, 50));
  const start = performance.now();
  const store = new SchedulesStore({ storage: localStorage, logger: silent, currentZone: () => "Europe/Berlin" });
  const read = performance.now();
  const root = createRoot(element);
  flushSync(() =>
    root.render(
      <I18nextProvider i18n={i18n}>
        <SchedulesView host={host} schedules={store} layouts={{ hydrate: () => Promise.resolve(), list: () => [] }} {...scope} enumerateDevices={() => Promise.resolve([])} />
      </I18nextProvider>,
    ),
  );
  const rendered = performance.now();
  const height = element.scrollHeight + element.getBoundingClientRect().height;
  const laidOut = performance.now();
  const rows = element.querySelectorAll(".schedules-view-row").length;
  root.unmount();
  localStorage.removeItem(SCHEDULES_STORAGE_KEY);
  return { read: read - start, render: rendered - read, layout: laidOut - rendered, total: laidOut - start, rows, height };
}

// The deadlines store as a reload makes it, from `count` stored deadlines.
async function reloadDeadlines(count: number) {
  const stored = Array.from({ length: count }, (_, i) => ({
    sessionId: `session-${i}`,
    sessionName: `Session ${i}`,
    ...scope,
    endsAt: 1_780_000_000_000 + i * 60_000,
  }));
  localStorage.setItem(DEADLINES_STORAGE_KEY, JSON.stringify(stored));
  await new Promise((resolve) => setTimeout(resolve, 50));
  const start = performance.now();
  const store = new SessionDeadlinesStore({ storage: localStorage, logger: silent });
  store.list(scope.environment, scope.region, scope.userId);
  const total = performance.now() - start;
  localStorage.removeItem(DEADLINES_STORAGE_KEY);
  return { total, loaded: store.deadlines.length };
}

(window as unknown as { __bench: unknown }).__bench = { openSchedules, reloadDeadlines };
