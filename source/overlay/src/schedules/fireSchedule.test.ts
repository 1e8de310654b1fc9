import { describe, expect, it } from "vitest";

import { MIC_NONE_AT_ALL, MIC_NOT_AVAILABLE, type AudioInputDevice } from "../audio/microphones";
import { asCloudCallLimitFailure, NETWORK_FAILURE_TEXT } from "../services/cloud/cloudCallLimit";
import { GraphqlServiceFailure } from "../services/cloud/graphql/client";
import { ManualTimers } from "../test-helpers/manualTimers";
import { recordingLogger } from "../test-helpers/recordingLogger";
import { HostStore, type HostStoreApi } from "../stores/hostStore";
import { SchedulesStore } from "../stores/schedulesStore";
import { defaultSessionDraft, DRAFT_ERRORS, type CreateHostSessionInput } from "../stores/sessionDraft";
import { fireSchedule, scheduleRunDependencies, scheduleRunRecord, type FireScheduleDependencies } from "./fireSchedule";
import { createdForOccurrence, unansweredForOccurrence, type ScheduleRecord } from "./scheduleRules";

const now = Date.UTC(2026, 5, 1, 13, 0);
const microphone: AudioInputDevice = { deviceId: "mic-1", label: "Desk", groupId: "g", stableId: "desk" };
const draft = { ...defaultSessionDraft(), inputLanguage: "en", sendStats: false };
const schedule = (fields: Partial<ScheduleRecord> = {}): ScheduleRecord => ({
  id: "s1",
  name: "Morning",
  nameTemplate: "{venue} morning",
  venueId: "v1",
  draft,
  ...fields,
});

function dependencies(overrides: Partial<FireScheduleDependencies> = {}) {
  const created: CreateHostSessionInput[] = [];
  const persisted: string[] = [];
  const deps: FireScheduleDependencies = {
    findVenue: (venueId) => (venueId === "v1" ? { venueId, venueName: "Grace", wifiNetworkName: "Hall", wifiPassword: "pw" } : null),
    hasActiveSessionForVenue: () => false,
    createSession: (input) => {
      created.push(input);
      return Promise.resolve({ sessionId: "ses-1", sessionName: input.sessionName });
    },
    listAudioInputs: () => Promise.resolve([microphone]),
    persistResolvedInputDevice: (deviceId) => persisted.push(deviceId),
    logger: recordingLogger(),
    ...overrides,
  };
  return { deps, created, persisted };
}

describe("fireSchedule", () => {
  it("creates the session with the expanded name, the venue's Wi-Fi and the resolved microphone", async () => {
    const { deps, created, persisted } = dependencies();
    expect(await fireSchedule(schedule(), deps, now)).toEqual({
      outcome: "started",
      session: { sessionId: "ses-1", sessionName: "Grace morning", venueId: "v1" },
    });
    expect(created[0]).toMatchObject({ sessionName: "Grace morning", wifiNetworkName: "Hall", wifiPassword: "pw", inputLanguage: "en" });
    expect(persisted).toEqual(["mic-1"]);
  });

  it.each([
    ["no venue", schedule({ venueId: "" }), {}, { outcome: "error", reason: "Schedule has no venue" }],
    ["an unknown venue", schedule({ venueId: "v2" }), {}, { outcome: "error", reason: "Venue not found" }],
    ["a venue already live", schedule(), { hasActiveSessionForVenue: () => true }, { outcome: "skipped", reason: "Venue already has an active session" }],
    [
      "another session hosted here",
      schedule(),
      { hasLocalSession: () => true },
      { outcome: "skipped", reason: "This computer is already running another session" },
    ],
    ["a draft without a language", schedule({ draft: { ...draft, inputLanguage: "" } }), {}, { outcome: "error", reason: DRAFT_ERRORS.languageRequired }],
    ["no microphone", schedule(), { listAudioInputs: () => Promise.resolve([]) }, { outcome: "error", reason: MIC_NONE_AT_ALL }],
    [
      "a missing microphone without fallback",
      schedule({ draft: { ...draft, inputDeviceId: "gone", inputDeviceFallback: false } }),
      {},
      { outcome: "error", reason: MIC_NOT_AVAILABLE },
    ],
    ["a failing microphone listing", schedule(), { listAudioInputs: () => Promise.reject(new Error("busy")) }, { outcome: "error", reason: "busy" }],
    [
      "a refused creation with the store's text",
      schedule(),
      { createSession: () => Promise.resolve(null), getCreateError: () => "Venue is closed" },
      { outcome: "error", reason: "Venue is closed" },
    ],
    [
      "a refused creation without a text",
      schedule(),
      { createSession: () => Promise.resolve(null), getCreateError: () => "" },
      { outcome: "error", reason: "Failed to create session" },
    ],
    ["a stored draft without its e-mail fields", schedule({ draft: { inputLanguage: "en" } }), {}, { outcome: "error", reason: DRAFT_ERRORS.emailRequired }],
  ])("answers %s", async (_, record, overrides, expected) => {
    const { deps } = dependencies(overrides);
    const result = await fireSchedule(record, deps, now);
    expect(result).toMatchObject(expected);
    expect(typeof result.reason).toBe("string");
  });

  // Drafts stored by older versions or damaged lack fields; the venue's defaults fill them.
  const hall = { venueId: "v1", venueName: "Grace", email: "office@grace.example" };
  it.each([
    ["an empty draft", {}, { outcome: "error", reason: DRAFT_ERRORS.languageRequired }, null],
    [
      "a draft with only its language",
      { inputLanguage: "pt-BR" },
      { outcome: "started" },
      { inputLanguage: "pt-BR", sendStats: true, statsEmail: "office@grace.example", sendTranscription: false, shareWifi: false },
    ],
    [
      "a draft asking for reports without an address",
      { inputLanguage: "en", sendSummary: true },
      { outcome: "started" },
      { sendSummary: true, reportsEmail: "office@grace.example" },
    ],
  ])("fills %s with the venue's defaults", async (_, stored, expected, sent) => {
    const { deps, created } = dependencies({ findVenue: () => hall });
    expect(await fireSchedule(schedule({ draft: stored }), deps, now)).toMatchObject(expected);
    if (sent === null) expect(created).toEqual([]);
    else expect(created[0]).toMatchObject(sent);
  });

  it("still starts when the layout or the microphone's record fails, and logs both", async () => {
    const logger = recordingLogger();
    const { deps } = dependencies({
      logger,
      applyOverlayLayout: () => Promise.reject(new Error("window refused")),
      persistResolvedInputDevice: () => {
        throw new Error("storage full");
      },
    });
    const result = await fireSchedule(schedule({ overlayLayoutId: "lay-1" }), deps, now);
    expect(result.outcome).toBe("started");
    expect(logger.has("warn", "fireSchedule: applying overlay layout failed (scheduleId=s1 overlayLayoutId=lay-1 sessionId=ses-1 error=window refused)")).toBe(true);
    expect(logger.has("warn", "fireSchedule: persisting the resolved input device failed (scheduleId=s1 sessionId=ses-1 error=storage full)")).toBe(true);
  });
});

describe("scheduleRunDependencies", () => {
  it("reads the venues and the hosted sessions of the hosting store", async () => {
    const host = {
      venues: [{ venueId: "v1" }],
      hostedSessions: [{ venueId: "v1", sessionStatus: "ACTIVE" }, { venueId: "v2", sessionStatus: "TERMINATED" }],
      error: "nope",
      createSession: () => Promise.resolve(null),
    };
    const deps = scheduleRunDependencies({
      host,
      enumerateDevices: () => Promise.resolve([{ deviceId: "m", kind: "audioinput", label: "Mic", groupId: "" }]),
      logger: recordingLogger(),
    });
    expect([deps.findVenue("v1"), deps.findVenue("v3")]).toEqual([{ venueId: "v1" }, undefined]);
    expect([deps.hasActiveSessionForVenue("v1"), deps.hasActiveSessionForVenue("v2")]).toEqual([true, false]);
    expect(deps.getCreateError?.()).toBe("nope");
    expect((await deps.listAudioInputs()).map((device) => device.deviceId)).toEqual(["m"]);
  });
});

describe("a run after one whose creation got no answer", () => {
  const created = { sessionId: "ses-late", sessionName: "Grace morning", venueId: "v1", sessionStatus: "CREATED" };
  const noAnswer = () => asCloudCallLimitFailure(new GraphqlServiceFailure([{ message: NETWORK_FAILURE_TEXT, errorType: "NetworkError" }]));

  // The service makes the session of a creation even when its answer never comes back; a refusal
  // makes none.
  function service(firstFailure: unknown, listing: () => Promise<unknown> = () => Promise.resolve(null)) {
    const sessions: Array<typeof created> = [];
    const calls: string[] = [];
    let creations = 0;
    const api = {
      createSession: (input: CreateHostSessionInput) => {
        calls.push(`create ${input.sessionName}`);
        if ((creations += 1) === 1) {
          if (!(firstFailure instanceof GraphqlServiceFailure) || firstFailure.errors[0].errorType === "NetworkError") sessions.push(created);
          return Promise.reject(firstFailure);
        }
        return Promise.resolve({ ...created, sessionId: "ses-second" });
      },
      getMyHostedSessions: async (status: string | null, timeFilter: string, limit: number) => {
        calls.push(`list ${status} ${timeFilter} ${limit}`);
        await listing();
        return { sessions: [{ sessionId: "old", sessionName: "Grace morning", venueId: "v2", sessionStatus: "CREATED" }, ...sessions], hasMore: false };
      },
    } as unknown as HostStoreApi;
    const host = new HostStore({ api });
    host.venues = [{ venueId: "v1", venueName: "Grace" }];
    const schedules = new SchedulesStore({ storage: null, logger: recordingLogger(), currentZone: () => "UTC" });
    schedules.upsert(schedule({ weekday: "MON", hour: 13, minute: 0, timeZone: "UTC" }));
    const deps = scheduleRunDependencies({
      host,
      alreadyCreated: (record, at) => createdForOccurrence(schedules.get(record.id) ?? record, at, () => "UTC"),
      unansweredRuns: (record, at) => unansweredForOccurrence(schedules.get(record.id) ?? record, at, () => "UTC"),
      enumerateDevices: () => Promise.resolve([{ deviceId: "m", kind: "audioinput", label: "Mic", groupId: "" }]),
      logger: recordingLogger(),
    });
    const press = async (at: number) => {
      const result = await fireSchedule(schedules.get("s1")!, deps, at);
      schedules.recordRun("s1", scheduleRunRecord(result, at));
      return [result.outcome, result.reason ?? result.session?.sessionId];
    };
    return { press, calls, host, schedules };
  }

  it.each([
    ["the call limit", noAnswer(), ["error", NETWORK_FAILURE_TEXT], ["started", "ses-late"], ["create Grace morning", "list CREATED ALL_TIME 50"]],
    [
      "a transport failure",
      new GraphqlServiceFailure([{ message: "Network error", errorType: "NetworkError" }]),
      ["error", "Failed to create session"],
      ["started", "ses-late"],
      ["create Grace morning", "list CREATED ALL_TIME 50"],
    ],
    [
      "a refusal",
      new GraphqlServiceFailure([{ message: "Venue closed", errorType: "Unauthorized" }]),
      ["error", "Failed to create session"],
      ["started", "ses-second"],
      ["create Grace morning", "create Grace morning"],
    ],
  ])("after %s, uses the session the service made, or creates one when it made none", async (_, failure, first, second, calls) => {
    const run = service(failure);
    expect(await run.press(now - 120_000)).toEqual(first);
    expect(await run.press(now - 60_000)).toEqual(second);
    expect(run.calls).toEqual(calls);
    // The alarm's own run at the occurrence: that session is the occurrence's.
    expect(await run.press(now)).toEqual(["skipped", "A session was already created for this occurrence"]);
    expect(run.calls).toEqual(calls);
    if (second[1] === "ses-late") expect(run.host.hostedSessions.map((row) => row.sessionId)).toContain("ses-late");
  });

  it("creates when the service holds no such session, and fails without creating when it cannot be asked", async () => {
    const none = service(asCloudCallLimitFailure(new GraphqlServiceFailure([{ message: NETWORK_FAILURE_TEXT, errorType: "NetworkError" }])));
    expect(await none.press(now - 120_000)).toEqual(["error", NETWORK_FAILURE_TEXT]);
    none.calls.length = 0;
    // What the service made is not the one sought once the schedule's name changed meanwhile.
    const stored = none.schedules.get("s1")!;
    none.schedules.upsert({ ...stored, runHistory: stored.runHistory?.map((run) => ({ ...run, sessionName: "Another name" })) });
    expect(await none.press(now - 60_000)).toEqual(["started", "ses-second"]);
    expect(none.calls).toEqual(["list CREATED ALL_TIME 50", "create Grace morning"]);

    const unreachable = service(noAnswer(), () => Promise.reject(noAnswer()));
    await unreachable.press(now - 120_000);
    expect(await unreachable.press(now - 60_000)).toEqual(["error", NETWORK_FAILURE_TEXT]);
    expect(unreachable.calls).toEqual(["create Grace morning", "list CREATED ALL_TIME 50"]);
    // Still unknown: the next run asks again.
    expect(unansweredForOccurrence(unreachable.schedules.get("s1")!, now, () => "UTC")).toHaveLength(1);
  });

  it("marks a run whose own limit passed before the creation answered", async () => {
    const timers = new ManualTimers();
    const { deps } = dependencies({ createSession: () => new Promise(() => {}), timers });
    const result = fireSchedule(schedule(), deps, now);
    await Promise.resolve();
    for (let turn = 0; turn < 5 && timers.delays.length < 2; turn += 1) await new Promise((resolve) => setTimeout(resolve, 0));
    timers.fireAll();
    expect(scheduleRunRecord(await result, now)).toEqual({
      firedAt: now,
      outcome: "error",
      reason: "Creating the session did not answer within 60 s",
      sessionId: undefined,
      unanswered: true,
      sessionName: "Grace morning",
    });
  });
});
