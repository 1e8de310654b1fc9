// Stand-ins for the stores the session screens and the root's sessions view work on.

import { makeAutoObservable } from "mobx";

import type { SessionsViewDeps } from "../screens/SessionsView";
import type { SessionController } from "../screens/workspace/workspacePorts";
import type { HostVenue, TranscribeLanguage } from "../services/cloud/graphql/types";
import type { LifecyclePhase, ReleaseOperation } from "../stores/lifecycleController";
import type { CreateHostSessionInput, SessionContext, SessionDraft } from "../stores/sessionDraft";
import { readLastSessionDraft, saveLastSessionDraft, SessionPresetsStore } from "../stores/sessionPresetsStore";
import { SessionSelectionStore } from "../stores/sessionSelectionStore";
import type { SessionSettingEdit } from "../stores/sessionSettings";
import type { TakeoverResult } from "../stores/sessionStore";
import type { SessionRow } from "../screens/sessions/sessionsHost";

export function memoryStorage(): Storage {
  const values = new Map<string, string>();
  return {
    get length() {
      return values.size;
    },
    clear: () => values.clear(),
    key: (index) => [...values.keys()][index] ?? null,
    getItem: (key) => values.get(key) ?? null,
    setItem: (key, value) => void values.set(key, String(value)),
    removeItem: (key) => void values.delete(key),
  };
}

export function fakeHost(log: string[] = []) {
  // What the service answers for a session the rows lack.
  const serviceSessions: Record<string, SessionRow> = {};
  const host = makeAutoObservable({
    venues: [] as HostVenue[],
    selectedVenue: null as HostVenue | null,
    hostedSessions: [] as SessionRow[],
    hostedSessionsHasMore: false,
    createdSession: null as null | { sessionId: string; sessionName?: string | null; venueId?: string | null; sessionStatus?: string | null },
    transcribeLanguages: [] as TranscribeLanguage[],
    bootstrapLoading: false,
    venuesAnswered: true,
    venuesListed: false,
    createSessionLoading: false,
    error: "",
    venueContextTemplates: [] as Array<{ contextId: string; name?: string | null }>,
    defaultContextTemplates: [] as Array<{ contextId: string; name?: string | null }>,
    contextProcessing: false,
    created: [] as CreateHostSessionInput[],
    listings: [] as Array<[string | null, string, number | undefined]>,
    createAnswer: async (input: CreateHostSessionInput): Promise<{ sessionId: string; sessionName: string; venueId: string } | null> => ({
      sessionId: `s-${host.created.length}`,
      sessionName: input.sessionName,
      venueId: input.venueId,
    }),
    processAnswer: async (): Promise<{ context: SessionContext } | null> => null,
    async fetchMyVenues() {
      log.push("fetchMyVenues");
    },
    async fetchMyHostedSessions(status: string | null, timeFilter: string, limit?: number) {
      host.listings.push([status, timeFilter, limit]);
    },
    async loadMoreHostedSessions() {
      log.push("loadMore");
    },
    serviceSessions,
    async lookUpSession(sessionId: string) {
      log.push(`lookUp ${sessionId}`);
      const row = host.serviceSessions[sessionId];
      if (row && !host.hostedSessions.some((known) => known.sessionId === sessionId)) host.hostedSessions = [row, ...host.hostedSessions];
      return Boolean(row);
    },
    async fetchTranscribeLanguages() {},
    async fetchContextTemplates() {},
    selectVenue(venueId: string) {
      host.selectedVenue = host.venues.find((venue) => venue.venueId === venueId) ?? null;
    },
    clearSelectedVenue() {
      host.selectedVenue = null;
    },
    async createSession(input: CreateHostSessionInput) {
      host.created.push(input);
      const created = await host.createAnswer(input);
      if (created) host.createdSession = { ...created, sessionStatus: "CREATED" };
      return created;
    },
    async updateVenueWifi(venueId: string, name: string) {
      log.push(`updateVenueWifi ${venueId} ${name}`);
    },
    async processContextDocument(base64: string, name: string, type: string) {
      log.push(`process ${name} ${type} ${base64.length}`);
      return host.processAnswer();
    },
    async endSession() {
      return null;
    },
    reset() {
      log.push("host reset");
    },
  });
  return host;
}

export function fakeController(sessionId: string, log: string[] = [], phase: LifecyclePhase = "idle"): SessionController & {
  status: { phase: LifecyclePhase; sessionId: string; detail: string | null; busy: boolean; reconnecting: boolean };
  hasHostOwnership: boolean;
  retryingAudio: boolean;
  releasedBy: ReleaseOperation | null;
} {
  const state = makeAutoObservable({
    hasHostOwnership: phase !== "idle" && phase !== "ended",
    retryingAudio: false,
    releasedBy: null as ReleaseOperation | null,
    status: { phase, sessionId, detail: null as string | null, busy: false, reconnecting: false },
    async goLive(id: string) {
      log.push(`goLive ${id}`);
    },
    async retryAudio() {
      log.push("retryAudio");
    },
    async retryRelease() {
      log.push("retryRelease");
    },
    async stopRecording() {
      log.push("stopRecording");
    },
    async exitSession() {
      log.push(`exit ${sessionId}`);
      state.hasHostOwnership = false;
      state.releasedBy = "Exit";
    },
    async endSession() {
      log.push(`end ${sessionId}`);
      state.hasHostOwnership = false;
      state.releasedBy = "End";
    },
    async resumeActiveSession(id: string, connectionId?: string | null) {
      log.push(`resume ${id} ${connectionId ?? ""}`);
    },
    async switchInputDevice(deviceId: string) {
      log.push(`switch ${deviceId}`);
      return "not-live" as const;
    },
    handleRemoteTermination() {
      log.push("handleRemoteTermination");
    },
  });
  return state;
}

export function fakeConnection(log: string[] = []) {
  const connection = makeAutoObservable({
    currentConnectionId: null as string | null,
    connectionId: null as string | null,
    heartbeatFailing: false,
    isHeartbeatRejected: false,
    isDisplaced: false,
    displacedSessionId: null as string | null,
    minted: 0,
    takeoverAnswers: [] as Array<() => Promise<TakeoverResult>>,
    initConnectionId() {
      connection.minted += 1;
      connection.connectionId = `c-${connection.minted}`;
      return connection.connectionId;
    },
    adoptConnectionId(connectionId: string) {
      connection.connectionId = connectionId;
    },
    async waitForTakeover(sessionId: string, connectionId: string): Promise<TakeoverResult> {
      log.push(`wait ${sessionId} ${connectionId}`);
      const next = connection.takeoverAnswers.shift();
      return next ? next() : { kind: "not-found", sessionId };
    },
    cancelTakeover() {
      log.push("cancelTakeover");
    },
  });
  return connection;
}

export function fakeLive() {
  return makeAutoObservable({
    elapsedMs: 0,
    latencyQuality: null as "excellent" | "good" | "fair" | "poor" | null,
    silenceDetected: false,
    isEndingSoon: false,
    isSessionTerminated: false,
    requiresTeardown: false,
    audienceUsers: [] as SessionsViewDeps["live"]["audienceUsers"],
  });
}

// The hosting store and the host viewer record into `log`; the wiring, the connection and the
// controllers into `calls`.
export function fakeSessionsDeps(log: string[] = []) {
  const calls: string[] = [];
  const host = fakeHost(log);
  const session = fakeConnection(calls);
  const live = fakeLive();
  const controllers = new Map<string, ReturnType<typeof fakeController>>();
  const edits: SessionSettingEdit[] = [];
  const regions = makeAutoObservable({
    environment: "test",
    currentRegionCode: "ap-southeast-2",
    currentRegion: { frontendUrl: "https://app.dorvane.live/", country: "au" },
    capabilities: { hostMonitorOutputs: true },
  });
  const hostViewer = makeAutoObservable({
    disconnected: false,
    joinAnswer: true,
    async join(sessionId: string, language: string) {
      log.push(`join ${sessionId} ${language}`);
      return hostViewer.joinAnswer;
    },
    async leave() {
      log.push("leave viewer");
    },
  });
  const deps: SessionsViewDeps = {
    host,
    regions,
    user: { profile: { name: "Ada" } },
    session,
    live,
    selection: new SessionSelectionStore(),
    presets: new SessionPresetsStore(memoryStorage(), () => `p-${Math.random()}`),
    lastDrafts: (() => {
      const storage = memoryStorage();
      return {
        read: (venueId: string) => readLastSessionDraft(venueId, storage),
        save: (venueId: string, draft: SessionDraft) => saveLastSessionDraft(venueId, draft, storage),
      };
    })(),
    bindings: {
      bindHostSession: (sessionId) => {
        calls.push(`bindHost ${sessionId}`);
        return () => calls.push(`unbindHost ${sessionId}`);
      },
      bindAudience: (sessionId) => {
        calls.push(`bindAudience ${sessionId}`);
        return () => calls.push(`unbindAudience ${sessionId}`);
      },
      bindForceDisconnect: (sessionId, connectionId) => {
        calls.push(`bindForceDisconnect ${sessionId} ${connectionId}`);
        return () => calls.push(`endForceDisconnect ${sessionId}`);
      },
      forceDisconnectUser: async (sessionId, user) => void calls.push(`forceDisconnect ${sessionId} ${user}`),
    },
    orchestration: () => ({
      teardownSession: async (sessionId) => void calls.push(`teardown ${sessionId}`),
      sessionActivated: async (sessionId) => void calls.push(`activated ${sessionId}`),
    }),
    overlays: {
      hydrate: async () => void calls.push("hydrate"),
      listForSession: () => [],
      update: async () => undefined,
    },
    generateQr: async (link) => (link ? `data:image/png;base64,${btoa(link)}` : null),
    sessionSettings: {
      load: async () => null,
      apply: async (_snapshot, edit) => {
        edits.push(edit);
        return { ok: true };
      },
    },
    controllerFor: (sessionId) => {
      if (!controllers.has(sessionId)) controllers.set(sessionId, fakeController(sessionId, calls));
      return controllers.get(sessionId) ?? null;
    },
    ownedControllers: () => [...controllers.values()].filter((controller) => controller.hasHostOwnership),
    hostViewer,
  };
  return { deps, log, calls, host, session, live, regions, hostViewer, controllers, edits };
}
