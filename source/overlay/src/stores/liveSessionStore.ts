// The workspace's picture of the entered session: its users and audience figures, its status
// events and the elapsed time since it started. Answers that arrive after a later enter or leave
// are dropped by `enterEpoch`.

import { action, computed, makeObservable, observable, observableRef, observableShallow, runInAction } from "mobx";

import { pageTimers, type TimerHandle, type Timers } from "../services/timers";
import { gatewayNotConfigured } from "./gatewayPlaceholder";
import type { LatencyQuality, SessionInfoSummary } from "../services/cloud/liveSessionWiring";

export const USERS_REPOLL_MS = 60000;
export const ELAPSED_TICK_MS = 1000;

export interface SessionUser {
  cognitoUsername: string;
  name?: string | null;
  selectedLanguage?: string | null;
  selectedLanguageName?: string | null;
  selectedLanguageFlag?: string | null;
  selectedVoice?: string | null;
  connectionStatus?: string | null;
  connectedAt?: number | null;
  lastActiveAt?: number | null;
  latencyMs?: number | null;
  isHost?: boolean | null;
  participantType?: string | null;
}

export interface LanguageShare {
  language: string;
  languageName: string | null;
  flag: string | null;
  count: number;
}

// A status event as the subscription delivers it; every member may be missing.
export interface SessionStatusPayload {
  sessionId?: string | null;
  type?: string | null;
  hostConnectionStatus?: string | null;
  sessionStatus?: string | null;
  audioStreamActive?: unknown;
  inputLanguage?: string | null;
  inputLanguageName?: string | null;
  hostLatencyMs?: unknown;
  expectedStartAt?: unknown;
  expectedEndAt?: unknown;
  timestamp?: unknown;
}

export interface SessionUsersEvent {
  sessionId?: string | null;
  user?: Partial<SessionUser> | null;
}

export interface LiveSessionStoreApi {
  getSessionUsers(sessionId: string, includeStale: boolean): Promise<Array<SessionUser | null> | null | undefined>;
  fetchSessionInfo(sessionId: string): Promise<SessionInfoSummary | null | undefined>;
}

export const placeholderLiveSessionApi: LiveSessionStoreApi = {
  getSessionUsers: gatewayNotConfigured,
  fetchSessionInfo: gatewayNotConfigured,
};

export interface LiveSessionStorePorts {
  timers: Timers;
  now: () => number;
}

export function isAudienceUser(user: SessionUser): boolean {
  return user.connectionStatus === "ACTIVE" && user.isHost !== true && user.participantType !== "MONITOR";
}

// Audience users per chosen language: largest count first, ties by language code.
export function deriveAudienceSummary(users: readonly SessionUser[]): { viewerCount: number; languageBreakdown: LanguageShare[] } {
  const audience = users.filter(isAudienceUser);
  const shares = new Map<string, LanguageShare>();
  for (const user of audience) {
    const language = user.selectedLanguage;
    if (!language) continue;
    const share = shares.get(language);
    if (share) share.count += 1;
    else shares.set(language, { language, languageName: user.selectedLanguageName ?? null, flag: user.selectedLanguageFlag ?? null, count: 1 });
  }
  const languageBreakdown = [...shares.values()].sort((a, b) => b.count - a.count || a.language.localeCompare(b.language));
  return { viewerCount: audience.length, languageBreakdown };
}

const numberOrNull = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);

// The fields that every enter resets; a leave resets the same except the status-event lists.
function initialSessionFields() {
  return {
    users: [] as SessionUser[],
    viewerCount: 0,
    languageBreakdown: [] as LanguageShare[],
    sessionStatus: null as string | null,
    hostConnectionStatus: null as string | null,
    audioStreamActive: null as boolean | null,
    inputLanguage: null as string | null,
    inputLanguageName: null as string | null,
    hostLatencyMs: null as number | null,
    expectedStartAt: null as number | null,
    expectedEndAt: null as number | null,
    isEndingSoon: false,
    silenceDetected: false,
    isSessionTerminated: false,
    isDisplaced: false,
    requiresTeardown: false,
    terminationReason: null as string | null,
    sessionStartedAt: null as number | null,
    elapsedMs: 0,
  };
}

export class LiveSessionStore {
  sessionId: string | null = null;
  users: SessionUser[] = [];
  viewerCount = 0;
  languageBreakdown: LanguageShare[] = [];
  statusEvents: SessionStatusPayload[] = [];
  unknownStatusEvents: SessionStatusPayload[] = [];
  lastUnknownStatus: string | null = null;
  trackedSubscriptionCount = 0;
  sessionStatus: string | null = null;
  hostConnectionStatus: string | null = null;
  audioStreamActive: boolean | null = null;
  inputLanguage: string | null = null;
  inputLanguageName: string | null = null;
  hostLatencyMs: number | null = null;
  expectedStartAt: number | null = null;
  expectedEndAt: number | null = null;
  isEndingSoon = false;
  silenceDetected = false;
  isSessionTerminated = false;
  isDisplaced = false;
  requiresTeardown = false;
  terminationReason: string | null = null;
  sessionStartedAt: number | null = null;
  elapsedMs = 0;

  private api: LiveSessionStoreApi = placeholderLiveSessionApi;
  private latencyQualitySource: () => LatencyQuality | null = () => null;
  private unregisterSubscriptionById: (id: string) => unknown = () => {};
  private readonly ports: LiveSessionStorePorts;
  private repollTimer: TimerHandle | null = null;
  private elapsedTimer: TimerHandle | null = null;
  private enterEpoch = 0;
  private readonly trackedSubscriptionIds = new Set<string>();

  constructor(ports: Partial<LiveSessionStorePorts> = {}) {
    this.ports = { timers: pageTimers, now: Date.now, ...ports };
    makeObservable<LiveSessionStore, "latencyQualitySource" | "applyUsers" | "applyStartedAt">(this, {
      sessionId: observable,
      users: observableRef,
      viewerCount: observable,
      languageBreakdown: observableRef,
      statusEvents: observableShallow,
      unknownStatusEvents: observableShallow,
      lastUnknownStatus: observable,
      trackedSubscriptionCount: observable,
      sessionStatus: observable,
      hostConnectionStatus: observable,
      audioStreamActive: observable,
      inputLanguage: observable,
      inputLanguageName: observable,
      hostLatencyMs: observable,
      expectedStartAt: observable,
      expectedEndAt: observable,
      isEndingSoon: observable,
      silenceDetected: observable,
      isSessionTerminated: observable,
      isDisplaced: observable,
      requiresTeardown: observable,
      terminationReason: observable,
      sessionStartedAt: observable,
      elapsedMs: observable,
      latencyQualitySource: observableRef,
      latencyQuality: computed,
      audienceUsers: computed,
      setLatencyQualitySource: action,
      enterSession: action,
      leaveSession: action,
      handleSessionUsersUpdate: action,
      handleSessionStatusUpdate: action,
      trackSubscription: action,
      untrackSubscription: action,
      unsubscribeTrackedSubscriptions: action,
      applySessionStart: action,
      updateElapsedMs: action,
      applyUsers: action,
      applyStartedAt: action,
    });
  }

  setApi(api: LiveSessionStoreApi): void {
    this.api = api;
  }

  setLatencyQualitySource(source: () => LatencyQuality | null): void {
    this.latencyQualitySource = source;
  }

  setSubscriptionUnregister(unregister: (id: string) => unknown): void {
    this.unregisterSubscriptionById = unregister;
  }

  get latencyQuality(): LatencyQuality | null {
    return this.latencyQualitySource();
  }

  get audienceUsers(): SessionUser[] {
    return this.users.filter(isAudienceUser);
  }

  async enterSession(sessionId: string): Promise<void> {
    this.stopUsersRepoll();
    this.stopElapsedTicker();
    const epoch = ++this.enterEpoch;
    Object.assign(this, initialSessionFields(), {
      sessionId,
      statusEvents: [],
      unknownStatusEvents: [],
      lastUnknownStatus: null,
    });
    try {
      const info = await this.api.fetchSessionInfo(sessionId);
      if (epoch !== this.enterEpoch) return;
      if (info && "startedAt" in info) this.applyStartedAt(numberOrNull(info.startedAt));
    } catch {
      if (epoch !== this.enterEpoch) return;
    }
    // A failed users read is ignored like a failed re-poll: the re-poll and the ticker still start.
    await this.refreshUsers(epoch);
    if (epoch !== this.enterEpoch) return;
    this.startUsersRepoll();
    this.startElapsedTicker();
  }

  leaveSession(): void {
    this.stopUsersRepoll();
    this.stopElapsedTicker();
    this.enterEpoch += 1;
    Object.assign(this, initialSessionFields(), { sessionId: null, trackedSubscriptionCount: 0 });
    this.trackedSubscriptionIds.clear();
  }

  // Reads the users once; a failed read changes nothing. An answer after a later enter or leave,
  // or after the given epoch has passed, is dropped.
  async refreshUsers(epoch?: number): Promise<void> {
    const sessionId = this.sessionId;
    if (!sessionId) return;
    const startedIn = epoch ?? this.enterEpoch;
    let users: Array<SessionUser | null> | null | undefined;
    try {
      users = await this.api.getSessionUsers(sessionId, false);
    } catch {
      return;
    }
    if (startedIn !== this.enterEpoch) return;
    this.applyUsers((users ?? []).filter((user): user is SessionUser => user !== null && typeof user === "object"));
  }

  handleSessionUsersUpdate(event: SessionUsersEvent): void {
    if (!this.sessionId || event.sessionId !== this.sessionId) return;
    const incoming = event.user;
    if (!incoming || typeof incoming.cognitoUsername !== "string") return;
    // The service sends null for every field the triggering change did not select.
    const carried = Object.fromEntries(Object.entries(incoming).filter(([, value]) => value !== undefined && value !== null));
    const index = this.users.findIndex((user) => user.cognitoUsername === incoming.cognitoUsername);
    const users = [...this.users];
    if (index >= 0) users[index] = { ...users[index], ...carried };
    else users.push(carried as unknown as SessionUser);
    this.applyUsers(users);
  }

  handleSessionStatusUpdate(event: SessionStatusPayload): void {
    if (!event || typeof event.type !== "string") return;
    if (this.sessionId && event.sessionId !== this.sessionId) return;
    this.statusEvents.push(event);
    switch (event.type) {
      case "HOST_ONLINE":
        this.hostConnectionStatus = event.hostConnectionStatus || "ONLINE";
        if (this.sessionStartedAt === null) this.applySessionStart();
        break;
      case "HOST_OFFLINE":
        this.hostConnectionStatus = event.hostConnectionStatus || "OFFLINE";
        this.audioStreamActive = false;
        break;
      case "SESSION_TERMINATED":
        this.endSessionLocally(event.sessionStatus || "TERMINATED");
        break;
      case "AUTO_SILENCE":
      case "AUTO_NO_HOST":
        this.endSessionLocally("TERMINATED");
        break;
      case "CONNECTION_TAKEOVER":
        this.isDisplaced = true;
        this.requiresTeardown = true;
        break;
      case "SESSION_ENDING_SOON":
        this.isEndingSoon = true;
        break;
      case "SILENCE_DETECTED":
        this.silenceDetected = true;
        break;
      case "AUDIO_RESUMED":
        this.silenceDetected = false;
        break;
      case "AUDIO_STREAM_CHANGED":
        if (typeof event.audioStreamActive === "boolean") this.audioStreamActive = event.audioStreamActive;
        break;
      case "LANGUAGE_CHANGED":
        if (event.inputLanguage) this.inputLanguage = event.inputLanguage;
        if (event.inputLanguageName) this.inputLanguageName = event.inputLanguageName;
        break;
      case "HOST_LATENCY":
        this.hostLatencyMs = numberOrNull(event.hostLatencyMs);
        break;
      case "SCHEDULE_UPDATE":
        if ("expectedStartAt" in event) this.expectedStartAt = numberOrNull(event.expectedStartAt);
        if ("expectedEndAt" in event) this.expectedEndAt = numberOrNull(event.expectedEndAt);
        break;
      case "WIFI_UPDATE":
        break;
      default:
        this.lastUnknownStatus = event.type;
        this.unknownStatusEvents.push(event);
    }
  }

  trackSubscription(id: string): void {
    this.trackedSubscriptionIds.add(id);
    this.trackedSubscriptionCount = this.trackedSubscriptionIds.size;
  }

  untrackSubscription(id: string): void {
    this.trackedSubscriptionIds.delete(id);
    this.trackedSubscriptionCount = this.trackedSubscriptionIds.size;
  }

  unsubscribeTrackedSubscriptions(): void {
    for (const id of [...this.trackedSubscriptionIds]) this.unregisterSubscriptionById(id);
    this.trackedSubscriptionIds.clear();
    this.trackedSubscriptionCount = 0;
  }

  // Reads the termination reason of the entered session; a failed read leaves it as it was.
  async fetchTerminationReason(): Promise<void> {
    const sessionId = this.sessionId;
    if (!sessionId) return;
    const epoch = this.enterEpoch;
    try {
      const info = await this.api.fetchSessionInfo(sessionId);
      if (epoch !== this.enterEpoch) return;
      runInAction(() => {
        this.terminationReason = info?.terminationReason ?? null;
      });
    } catch {
      // The reason stays as it was.
    }
  }

  // Takes a numeric start time at once; without one, reads it from the session info and falls back
  // to the current time when no start time is known yet.
  applySessionStart(startedAt?: number | null, sessionId?: string | null): void {
    if (!this.sessionId) return;
    if (sessionId && sessionId !== this.sessionId) return;
    const known = numberOrNull(startedAt);
    if (known !== null) {
      this.applyStartedAt(known);
      return;
    }
    void this.hydrateStartedAt(this.sessionId);
  }

  private async hydrateStartedAt(sessionId: string): Promise<void> {
    const epoch = this.enterEpoch;
    let startedAt: number | null = null;
    try {
      startedAt = numberOrNull((await this.api.fetchSessionInfo(sessionId))?.startedAt);
    } catch {
      // Falls back to the current time below.
    }
    if (epoch !== this.enterEpoch) return;
    if (startedAt !== null) this.applyStartedAt(startedAt);
    else if (this.sessionStartedAt === null) this.applyStartedAt(this.ports.now());
  }

  updateElapsedMs(): void {
    if (this.sessionStartedAt === null) return;
    this.elapsedMs = Math.max(0, this.ports.now() - this.sessionStartedAt);
  }

  startUsersRepoll(): void {
    this.stopUsersRepoll();
    const epoch = this.enterEpoch;
    this.repollTimer = this.ports.timers.startRepeating(() => {
      if (epoch !== this.enterEpoch) {
        this.stopUsersRepoll();
        return;
      }
      void this.refreshUsers(epoch);
    }, USERS_REPOLL_MS);
  }

  stopUsersRepoll(): void {
    if (this.repollTimer === null) return;
    this.ports.timers.stopRepeating(this.repollTimer);
    this.repollTimer = null;
  }

  startElapsedTicker(): void {
    this.stopElapsedTicker();
    this.updateElapsedMs();
    this.elapsedTimer = this.ports.timers.startRepeating(() => this.updateElapsedMs(), ELAPSED_TICK_MS);
  }

  stopElapsedTicker(): void {
    if (this.elapsedTimer === null) return;
    this.ports.timers.stopRepeating(this.elapsedTimer);
    this.elapsedTimer = null;
  }

  private endSessionLocally(sessionStatus: string): void {
    this.sessionStatus = sessionStatus;
    this.isSessionTerminated = true;
    this.requiresTeardown = true;
    this.stopUsersRepoll();
    this.stopElapsedTicker();
    this.unsubscribeTrackedSubscriptions();
    void this.fetchTerminationReason();
  }

  private applyUsers(users: SessionUser[]): void {
    const summary = deriveAudienceSummary(users);
    this.users = users;
    this.viewerCount = summary.viewerCount;
    this.languageBreakdown = summary.languageBreakdown;
  }

  private applyStartedAt(startedAt: number | null): void {
    this.sessionStartedAt = startedAt;
    this.updateElapsedMs();
  }
}
