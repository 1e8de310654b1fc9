// The signed-in host's hosting data: venues, hosted sessions (paged by the service and merged by
// session id), source languages, context templates, and the operations on sessions, venue Wi-Fi
// and context documents. Every operation catches its own failures into `error`.
//
// `reset` raises `resetEpoch`: an operation begun before a reset still answers its caller but
// changes no field, so one account's data never reaches the next.

import { action, makeObservable, observable, observableRef, runInAction } from "mobx";

import { watchSubscriptionAck, type SubscriptionAckWatch } from "../services/cloud/subscriptionAck";
import { exposeForTests } from "../services/testHandle";
import { pageTimers, type Timers } from "../services/timers";
import { randomUuid } from "../services/uuid";
import { failureText } from "./failureText";
import { gatewayNotConfigured } from "./gatewayPlaceholder";
import { liveSessionStore } from "./liveSessionStore";
import { normalizeProcessedContext, type CreateHostSessionInput, type SessionContext } from "./sessionDraft";

type Maybe<T> = T | null | undefined;

export interface Venue {
  venueId: string;
  venueSlug?: Maybe<string>;
  venueName?: Maybe<string>;
  venueAddress?: Maybe<string>;
  displayName?: Maybe<string>;
  wifiNetworkName?: Maybe<string>;
  wifiPassword?: Maybe<string>;
  email?: Maybe<string>;
  activeSessionsCount?: Maybe<number>;
}

export interface HostedSessionRow {
  sessionId: string;
  sessionName?: Maybe<string>;
  sessionStatus?: Maybe<string>;
  venueId?: Maybe<string>;
  venueName?: Maybe<string>;
  reportStatus?: Maybe<string>;
  participantCount?: Maybe<number>;
  startedAt?: unknown;
  endedAt?: unknown;
  duration?: Maybe<number>;
}

export interface CreatedSession {
  sessionId: string;
  sessionName?: Maybe<string>;
  sessionDescription?: Maybe<string>;
  venueId?: Maybe<string>;
  venueSlug?: Maybe<string>;
  inputLanguage?: Maybe<string>;
  inputLanguageName?: Maybe<string>;
  sessionStatus?: Maybe<string>;
  createdAt?: unknown;
}

export interface Language {
  code: string;
  name?: Maybe<string>;
  flag?: Maybe<string>;
  isFavorite?: Maybe<boolean>;
  rtl?: Maybe<boolean>;
}

export interface ContextTemplate {
  contextId: string;
  name?: Maybe<string>;
  description?: Maybe<string>;
  context?: Maybe<SessionContext>;
}

export interface StatusCounts {
  active: number;
  created: number;
  terminated: number;
  paused: number;
}

export interface HostedSessionsQuery {
  status: string | null;
  timeFilter: string;
}

export interface HostedSessionsAnswer {
  sessions: Array<HostedSessionRow | null>;
  hasMore?: Maybe<boolean>;
  statusCounts?: Maybe<StatusCounts>;
}

export interface StartAnswer {
  sessionId: string;
  sessionStatus?: Maybe<string>;
  startedAt?: unknown;
}

export interface EndAnswer {
  sessionId?: Maybe<string>;
  sessionStatus?: Maybe<string>;
  participantCount: number;
  languagesUsed: string[];
}

export interface VenueWifiAnswer {
  venueId?: Maybe<string>;
  wifiNetworkName?: Maybe<string>;
  wifiPassword?: Maybe<string>;
}

export interface ContextDocumentResult {
  context: SessionContext;
  contextCharCount: number;
  wasReduced: boolean;
}

export interface ContextDocumentHandlers {
  next: (result: ContextDocumentResult | undefined, failure?: string) => void;
  error: (failure: Error) => void;
}

export interface ProcessContextDocumentInput {
  requestId: string;
  documentBase64: string;
  documentName: string;
  contentType: string;
}

// The `hostApi` operations the store calls; the optional ones may be missing.
export interface HostStoreApi {
  getMyHostVenues(): Promise<Array<Venue | null>>;
  createSession(input: CreateHostSessionInput): Promise<CreatedSession>;
  getTranscribeLanguages(): Promise<Array<Language | null>>;
  startSession(sessionId: string, connectionId: string): Promise<StartAnswer>;
  exitSession(sessionId: string, connectionId: string): Promise<boolean>;
  endSession(sessionId: string, connectionId: string): Promise<EndAnswer>;
  getMyHostedSessions(status: string | null, timeFilter: string, limit: number): Promise<HostedSessionsAnswer>;
  updateVenueWifi?(venueId: string, wifiNetworkName: string, wifiPassword: string): Promise<VenueWifiAnswer>;
  getVenueContextTemplates?(venueId: string): Promise<Array<ContextTemplate | null>>;
  getDefaultContextTemplates?(): Promise<Array<ContextTemplate | null>>;
  processContextDocument?(input: ProcessContextDocumentInput): Promise<unknown>;
  subscribeContextDocumentProcessed?(requestId: string, handlers: ContextDocumentHandlers): () => void;
}

export const placeholderHostStoreApi: HostStoreApi = {
  getMyHostVenues: gatewayNotConfigured,
  createSession: gatewayNotConfigured,
  getTranscribeLanguages: gatewayNotConfigured,
  startSession: gatewayNotConfigured,
  exitSession: gatewayNotConfigured,
  endSession: gatewayNotConfigured,
  getMyHostedSessions: gatewayNotConfigured,
  updateVenueWifi: gatewayNotConfigured,
};

export interface HostStorePorts {
  api: HostStoreApi;
  applySessionStart: (startedAt: unknown, sessionId: string) => void;
  timers: Timers;
  newId: () => string;
  // Tells when the result subscription of a document request has been started by the service.
  watchDocumentSubscription: (requestId: string) => SubscriptionAckWatch;
}

export const DEFAULT_PAGE_SIZE = 20;
export const CONTEXT_DOCUMENT_TIMEOUT_MS = 90000;

export const HOST_ERRORS = {
  venues: "Failed to fetch venues",
  sessions: "Failed to fetch hosted sessions",
  languages: "Failed to fetch languages",
  create: "Failed to create session",
  start: "Failed to start session",
  exit: "Failed to exit session",
  end: "Failed to end session",
  venueWifi: "Failed to update venue Wi-Fi",
  venueWifiUnavailable: "Venue Wi-Fi update is unavailable",
  templates: "Failed to fetch context templates",
  documentUnavailable: "Document processing is unavailable",
  documentTimeout: "Processing timed out. Please try with a smaller file.",
  documentFailed: "Failed to process document",
  documentConnection: "Connection error during processing",
} as const;

const ZERO_COUNTS: StatusCounts = { active: 0, created: 0, terminated: 0, paused: 0 };

function initialFields() {
  return {
    venues: [] as Venue[],
    selectedVenue: null as Venue | null,
    createdSession: null as CreatedSession | null,
    hostedSessions: [] as HostedSessionRow[],
    hostedSessionsHasMore: false,
    hostedStatusCounts: { ...ZERO_COUNTS },
    transcribeLanguages: [] as Language[],
    bootstrapLoading: false,
    createSessionLoading: false,
    sessionsLoading: false,
    languagesLoading: false,
    venueContextTemplates: [] as ContextTemplate[],
    defaultContextTemplates: [] as ContextTemplate[],
    contextProcessing: false,
    error: "",
    hostedSessionsQuery: null as HostedSessionsQuery | null,
    hostedSessionsPageSize: DEFAULT_PAGE_SIZE,
    hostedSessionsLastLimit: 0,
  };
}

// Each session id keeps the position of its first row and the values of its last.
export function mergeHostedSessions(...lists: ReadonlyArray<readonly HostedSessionRow[]>): HostedSessionRow[] {
  const merged = new Map<string, HostedSessionRow>();
  for (const row of lists.flat()) merged.set(row.sessionId, row);
  return [...merged.values()];
}

const rows = <T>(list: Maybe<Array<T | null>>): T[] => (list ?? []).filter((item): item is T => item !== null && item !== undefined);
const byText = (a: Maybe<string>, b: Maybe<string>) => (a ?? "").localeCompare(b ?? "");

export class HostStore {
  venues: Venue[] = [];
  selectedVenue: Venue | null = null;
  createdSession: CreatedSession | null = null;
  hostedSessions: HostedSessionRow[] = [];
  hostedSessionsHasMore = false;
  hostedStatusCounts: StatusCounts = { ...ZERO_COUNTS };
  transcribeLanguages: Language[] = [];
  bootstrapLoading = false;
  createSessionLoading = false;
  sessionsLoading = false;
  languagesLoading = false;
  venueContextTemplates: ContextTemplate[] = [];
  defaultContextTemplates: ContextTemplate[] = [];
  contextProcessing = false;
  error = "";
  hostedSessionsQuery: HostedSessionsQuery | null = null;
  hostedSessionsPageSize = DEFAULT_PAGE_SIZE;
  hostedSessionsLastLimit = 0;

  private api: HostStoreApi;
  private readonly ports: HostStorePorts;
  private resetEpoch = 0;
  // Raised by every listing, so that an answer overtaken by a later listing changes nothing.
  private listingGeneration = 0;

  constructor(ports: Partial<HostStorePorts> = {}) {
    this.ports = {
      api: placeholderHostStoreApi,
      applySessionStart: (startedAt, sessionId) => liveSessionStore.applySessionStart(startedAt as number | null, sessionId),
      timers: pageTimers,
      newId: randomUuid,
      watchDocumentSubscription: (requestId) => watchSubscriptionAck((variables) => variables.requestId === requestId),
      ...ports,
    };
    this.api = this.ports.api;
    makeObservable(this, {
      venues: observableRef,
      selectedVenue: observableRef,
      createdSession: observableRef,
      hostedSessions: observableRef,
      hostedSessionsHasMore: observable,
      hostedStatusCounts: observableRef,
      transcribeLanguages: observableRef,
      bootstrapLoading: observable,
      createSessionLoading: observable,
      sessionsLoading: observable,
      languagesLoading: observable,
      venueContextTemplates: observableRef,
      defaultContextTemplates: observableRef,
      contextProcessing: observable,
      error: observable,
      hostedSessionsQuery: observableRef,
      hostedSessionsPageSize: observable,
      hostedSessionsLastLimit: observable,
      selectVenue: action,
      clearSelectedVenue: action,
      reset: action,
    });
  }

  setHostStoreApi(api: HostStoreApi): void {
    this.api = api;
  }

  reset(): void {
    this.resetEpoch += 1;
    Object.assign(this, initialFields());
  }

  selectVenue(venueId: string): void {
    this.selectedVenue = this.venues.find((venue) => venue.venueId === venueId) ?? null;
  }

  clearSelectedVenue(): void {
    this.selectedVenue = null;
  }

  async fetchMyVenues(): Promise<void> {
    const land = this.begin({ bootstrapLoading: true });
    try {
      const venues = rows(await this.api.getMyHostVenues()).sort((a, b) => byText(a.venueName, b.venueName));
      land({ venues, selectedVenue: venues.length === 1 ? venues[0] : null });
    } catch (reason) {
      land({ venues: [], selectedVenue: null, error: failureText(reason, HOST_ERRORS.venues) });
    } finally {
      land({ bootstrapLoading: false });
    }
  }

  // A status of null asks for every status.
  async fetchMyHostedSessions(wantedStatus: string | null | undefined, timeFilter: string, limit: number = DEFAULT_PAGE_SIZE): Promise<void> {
    const status = wantedStatus ?? null;
    const query = this.hostedSessionsQuery;
    const appending = query !== null && query.status === status && query.timeFilter === timeFilter && limit > this.hostedSessionsLastLimit;
    const listing = ++this.listingGeneration;
    const landAny = this.begin({ sessionsLoading: true });
    const land: typeof landAny = (changes) => listing === this.listingGeneration && landAny(changes);
    try {
      const answer = await this.api.getMyHostedSessions(status, timeFilter, limit);
      const fresh = rows(answer?.sessions);
      land(() => ({
        hostedSessions: appending ? mergeHostedSessions(this.hostedSessions, fresh) : mergeHostedSessions(fresh),
        hostedSessionsHasMore: answer?.hasMore === true,
        ...(answer?.statusCounts ? { hostedStatusCounts: answer.statusCounts } : {}),
        hostedSessionsQuery: { status, timeFilter },
        hostedSessionsPageSize: Math.max(1, limit),
        hostedSessionsLastLimit: limit,
      }));
    } catch (reason) {
      land({
        hostedSessions: [],
        hostedSessionsHasMore: false,
        error: failureText(reason, HOST_ERRORS.sessions),
        hostedSessionsQuery: null,
        hostedSessionsPageSize: DEFAULT_PAGE_SIZE,
        hostedSessionsLastLimit: 0,
      });
    } finally {
      land({ sessionsLoading: false });
    }
  }

  // Each further page asks for the last limit plus the page size, which doubles it: 20, 40, 80.
  async loadMoreHostedSessions(): Promise<void> {
    const query = this.hostedSessionsQuery;
    if (!this.hostedSessionsHasMore || this.sessionsLoading || !query) return;
    await this.fetchMyHostedSessions(query.status, query.timeFilter, this.hostedSessionsLastLimit + this.hostedSessionsPageSize);
  }

  async fetchTranscribeLanguages(): Promise<void> {
    const land = this.begin({ languagesLoading: true });
    try {
      const languages = rows(await this.api.getTranscribeLanguages()).sort(
        (a, b) => Number(b.isFavorite === true) - Number(a.isFavorite === true) || byText(a.name, b.name),
      );
      land({ transcribeLanguages: languages });
    } catch (reason) {
      land({ transcribeLanguages: [], error: failureText(reason, HOST_ERRORS.languages) });
    } finally {
      land({ languagesLoading: false });
    }
  }

  async createSession(input: CreateHostSessionInput): Promise<CreatedSession | null> {
    const land = this.begin({ createSessionLoading: true });
    try {
      const created = await this.api.createSession(input);
      const row: HostedSessionRow = {
        sessionId: created.sessionId,
        sessionName: created.sessionName,
        sessionStatus: created.sessionStatus,
        venueId: created.venueId,
      };
      land(() => ({ createdSession: created, hostedSessions: mergeHostedSessions([row], this.hostedSessions) }));
      return created;
    } catch (reason) {
      land({ createdSession: null, error: failureText(reason, HOST_ERRORS.create) });
      return null;
    } finally {
      land({ createSessionLoading: false });
    }
  }

  async startSession(sessionId: string, connectionId: string): Promise<StartAnswer | null> {
    const land = this.begin();
    try {
      const answer = await this.api.startSession(sessionId, connectionId);
      const started: StartAnswer = { sessionId: answer.sessionId, sessionStatus: answer.sessionStatus, startedAt: answer.startedAt };
      if (land(() => this.withSessionStatus(sessionId, answer.sessionStatus))) {
        this.ports.applySessionStart(answer.startedAt, answer.sessionId);
      }
      return started;
    } catch (reason) {
      land({ error: failureText(reason, HOST_ERRORS.start) });
      return null;
    }
  }

  async exitSession(sessionId: string, connectionId: string): Promise<boolean> {
    const land = this.begin();
    try {
      return (await this.api.exitSession(sessionId, connectionId)) === true;
    } catch (reason) {
      land({ error: failureText(reason, HOST_ERRORS.exit) });
      return false;
    }
  }

  async endSession(sessionId: string, connectionId: string): Promise<EndAnswer | null> {
    const land = this.begin();
    try {
      const answer = await this.api.endSession(sessionId, connectionId);
      land(() => {
        const venueId =
          this.hostedSessions.find((row) => row.sessionId === sessionId)?.venueId ??
          (this.createdSession?.sessionId === sessionId ? this.createdSession.venueId : null);
        const lowered = (venue: Venue): Venue =>
          venue.venueId === venueId ? { ...venue, activeSessionsCount: Math.max(0, (venue.activeSessionsCount ?? 0) - 1) } : venue;
        return {
          ...this.withSessionStatus(sessionId, answer.sessionStatus),
          ...(venueId
            ? { venues: this.venues.map(lowered), selectedVenue: this.selectedVenue ? lowered(this.selectedVenue) : null }
            : {}),
        };
      });
      return {
        sessionId: answer.sessionId,
        sessionStatus: answer.sessionStatus,
        participantCount: answer.participantCount,
        languagesUsed: answer.languagesUsed,
      };
    } catch (reason) {
      land({ error: failureText(reason, HOST_ERRORS.end) });
      return null;
    }
  }

  async updateVenueWifi(venueId: string, wifiNetworkName: string, wifiPassword: string): Promise<VenueWifiAnswer | null> {
    const land = this.begin();
    const update = this.api.updateVenueWifi;
    if (!update) {
      land({ error: HOST_ERRORS.venueWifiUnavailable });
      return null;
    }
    try {
      const answer = await update.call(this.api, venueId, wifiNetworkName, wifiPassword);
      const withWifi = (venue: Venue): Venue =>
        venue.venueId === venueId ? { ...venue, wifiNetworkName: answer.wifiNetworkName, wifiPassword: answer.wifiPassword } : venue;
      land(() => ({ venues: this.venues.map(withWifi), selectedVenue: this.selectedVenue ? withWifi(this.selectedVenue) : null }));
      return { venueId: answer.venueId, wifiNetworkName: answer.wifiNetworkName, wifiPassword: answer.wifiPassword };
    } catch (reason) {
      land({ error: failureText(reason, HOST_ERRORS.venueWifi) });
      return null;
    }
  }

  async fetchContextTemplates(venueId: string): Promise<void> {
    const land = this.begin();
    try {
      const [venueTemplates, defaultTemplates] = await Promise.all([
        this.api.getVenueContextTemplates ? this.api.getVenueContextTemplates(venueId) : [],
        this.api.getDefaultContextTemplates ? this.api.getDefaultContextTemplates() : [],
      ]);
      land({ venueContextTemplates: rows<ContextTemplate>(venueTemplates), defaultContextTemplates: rows<ContextTemplate>(defaultTemplates) });
    } catch (reason) {
      land({ venueContextTemplates: [], defaultContextTemplates: [], error: failureText(reason, HOST_ERRORS.templates) });
    }
  }

  // Subscribes to the result and sends the document once the service has started the
  // subscription, so that a fast answer cannot be missed; gives up after 90000 ms. The first
  // outcome finishes it; later ones are ignored.
  async processContextDocument(documentBase64: string, documentName: string, contentType: string): Promise<ContextDocumentResult | null> {
    const land = this.begin();
    const { processContextDocument: send, subscribeContextDocumentProcessed: subscribe } = this.api;
    if (!send || !subscribe) {
      land({ error: HOST_ERRORS.documentUnavailable });
      return null;
    }
    const requestId = this.ports.newId();
    land({ contextProcessing: true });
    return new Promise<ContextDocumentResult | null>((resolve) => {
      let finished = false;
      let cancel: (() => void) | null = null;
      const acknowledged = this.ports.watchDocumentSubscription(requestId);
      const finish = (result: ContextDocumentResult | null, error?: string) => {
        if (finished) return;
        finished = true;
        this.ports.timers.cancelOnce(timer);
        acknowledged.stop();
        cancel?.();
        land({ contextProcessing: false, ...(error !== undefined ? { error } : {}) });
        resolve(result);
      };
      const timer = this.ports.timers.startOnce(() => finish(null, HOST_ERRORS.documentTimeout), CONTEXT_DOCUMENT_TIMEOUT_MS);
      const stop = subscribe.call(this.api, requestId, {
        next: (result, failure) => {
          if (!result) finish(null, failure || HOST_ERRORS.documentFailed);
          else finish({ context: normalizeProcessedContext(result.context), contextCharCount: result.contextCharCount, wasReduced: result.wasReduced });
        },
        error: () => finish(null, HOST_ERRORS.documentConnection),
      });
      if (finished) {
        stop();
        return;
      }
      cancel = stop;
      void acknowledged.ready.then(() => {
        if (finished) return;
        send.call(this.api, { requestId, documentBase64, documentName, contentType }).catch((reason: unknown) => {
          finish(null, failureText(reason, HOST_ERRORS.documentFailed));
        });
      });
    });
  }

  // Empties `error` and applies the starting fields; answers the function through which the
  // operation later changes fields, which it does only while no reset came between.
  private begin(starting: Partial<HostStore> = {}) {
    const epoch = this.resetEpoch;
    runInAction(() => Object.assign(this, { error: "", ...starting }));
    return (changes: Partial<HostStore> | (() => Partial<HostStore>)): boolean => {
      if (epoch !== this.resetEpoch) return false;
      runInAction(() => Object.assign(this, typeof changes === "function" ? changes() : changes));
      return true;
    };
  }

  private withSessionStatus(sessionId: string, sessionStatus: Maybe<string>): Partial<HostStore> {
    return {
      hostedSessions: this.hostedSessions.map((row) => (row.sessionId === sessionId ? { ...row, sessionStatus } : row)),
      ...(this.createdSession?.sessionId === sessionId ? { createdSession: { ...this.createdSession, sessionStatus } } : {}),
    };
  }
}

export const hostStore = new HostStore();
exposeForTests("hostStore", hostStore);

export function setHostStoreApi(api: HostStoreApi): void {
  hostStore.setHostStoreApi(api);
}
