// The signed-in host's hosting data: venues, hosted sessions (paged by the service and merged by
// session id), source languages, context templates, and the operations on sessions, venue Wi-Fi
// and context documents. Every operation catches its own failures into `error`.
//
// `reset` raises `resetEpoch`: an operation begun before a reset still answers its caller but
// changes no field, so one account's data never reaches the next.

import { action, makeObservable, observable, observableRef, runInAction } from "mobx";

import { watchSubscriptionAck, type SubscriptionAckWatch } from "../services/cloud/subscriptionAck";
import { pageTimers, type Timers } from "../services/timers";
import { randomUuid } from "../services/uuid";
import type { ContextDocumentHandlers } from "../services/cloud/graphql/api";
import type {
  CreatedSession,
  EndedSession,
  HostVenue,
  Maybe,
  ProcessContextDocumentInput,
  SessionInfo,
  StartedSession,
  StatusCounts,
  TranscribeLanguage,
  VenueWifi,
} from "../services/cloud/graphql/types";
import { failureText } from "./failureText";
import { gatewayNotConfigured } from "./gatewayPlaceholder";
import { normalizeProcessedContext, type CreateHostSessionInput, type SessionContext } from "./sessionDraft";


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

export interface ContextTemplate {
  contextId: string;
  name?: Maybe<string>;
  description?: Maybe<string>;
  context?: Maybe<SessionContext>;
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

// The `hostApi` operations the store calls; the optional ones may be missing.
export interface HostStoreApi {
  getMyHostVenues(): Promise<Array<HostVenue | null>>;
  createSession(input: CreateHostSessionInput): Promise<CreatedSession>;
  getTranscribeLanguages(): Promise<Array<TranscribeLanguage | null>>;
  startSession(sessionId: string, connectionId: string): Promise<StartedSession>;
  exitSession(sessionId: string, connectionId: string): Promise<boolean>;
  endSession(sessionId: string, connectionId: string): Promise<EndedSession>;
  getMyHostedSessions(status: string | null, timeFilter: string, limit: number): Promise<HostedSessionsAnswer>;
  updateVenueWifi?(venueId: string, wifiNetworkName: string, wifiPassword: string): Promise<VenueWifi>;
  getVenueContextTemplates?(venueId: string): Promise<Array<ContextTemplate | null>>;
  getDefaultContextTemplates?(): Promise<Array<ContextTemplate | null>>;
  processContextDocument?(input: ProcessContextDocumentInput): Promise<unknown>;
  subscribeContextDocumentProcessed?(requestId: string, handlers: ContextDocumentHandlers): () => void;
  fetchSessionInfo?(sessionId: string): Promise<Maybe<Pick<SessionInfo, "sessionId" | "sessionName" | "sessionStatus" | "venue">>>;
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

// A processed document's context, normalised for the session form.
export interface ProcessedContextDocument {
  context: SessionContext;
  contextCharCount: number;
  wasReduced: boolean;
}

export const DEFAULT_PAGE_SIZE = 20;
// How many of the newest sessions not yet started `findCreatedSession` reads.
export const CREATED_LOOKUP_LIMIT = 50;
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
    venues: [] as HostVenue[],
    selectedVenue: null as HostVenue | null,
    createdSession: null as CreatedSession | null,
    hostedSessions: [] as HostedSessionRow[],
    hostedSessionsHasMore: false,
    hostedStatusCounts: { ...ZERO_COUNTS },
    transcribeLanguages: [] as TranscribeLanguage[],
    bootstrapLoading: false,
    venuesAnswered: false,
    venuesListed: false,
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
  venues: HostVenue[] = [];
  selectedVenue: HostVenue | null = null;
  createdSession: CreatedSession | null = null;
  hostedSessions: HostedSessionRow[] = [];
  hostedSessionsHasMore = false;
  hostedStatusCounts: StatusCounts = { ...ZERO_COUNTS };
  transcribeLanguages: TranscribeLanguage[] = [];
  bootstrapLoading = false;
  // The last venue listing was answered (false before the first and after a failed one).
  venuesAnswered = false;
  // A venue listing has settled, answered or failed, since the last reset: later listings run in
  // the background.
  venuesListed = false;
  createSessionLoading = false;
  sessionsLoading = false;
  languagesLoading = false;
  venueContextTemplates: ContextTemplate[] = [];
  defaultContextTemplates: ContextTemplate[] = [];
  contextProcessing = false;
  error = "";
  // What the last failed creation failed with, so a caller can tell a creation that got no answer
  // from a refusal.
  createFailure: unknown = null;
  // What the last failed start failed with, so a caller can tell a network failure from a refusal.
  startFailure: unknown = null;
  // What the last failed exit or end failed with.
  releaseFailure: unknown = null;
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
      applySessionStart: () => {},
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
      venuesAnswered: observable,
      venuesListed: observable,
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
      land({ venues, selectedVenue: venues.length === 1 ? venues[0] : null, venuesAnswered: true });
    } catch (reason) {
      land({ venues: [], selectedVenue: null, venuesAnswered: false, error: failureText(reason, HOST_ERRORS.venues) });
    } finally {
      land({ bootstrapLoading: false, venuesListed: true });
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

  // A session the rows lack (another filter, a failed listing) is read from the service and put
  // first, so that its name, status and venue are known. Answers whether the rows then hold it.
  async lookUpSession(sessionId: string): Promise<boolean> {
    if (this.hostedSessions.some((row) => row.sessionId === sessionId)) return true;
    if (!this.api.fetchSessionInfo) return false;
    const epoch = this.resetEpoch;
    let info: Awaited<ReturnType<NonNullable<HostStoreApi["fetchSessionInfo"]>>>;
    try {
      info = await this.api.fetchSessionInfo(sessionId);
    } catch {
      return false;
    }
    if (!info || epoch !== this.resetEpoch) return false;
    const row: HostedSessionRow = {
      sessionId,
      sessionName: info.sessionName,
      sessionStatus: info.sessionStatus,
      venueId: info.venue?.venueId,
      venueName: info.venue?.venueName,
    };
    runInAction(() => {
      this.hostedSessions = mergeHostedSessions([row], this.hostedSessions);
    });
    return true;
  }

  // The newest of the host's sessions not yet started at the venue under one of the names, read
  // from the service apart from the loaded list (which it leaves as it is, but for the found row
  // merged in front). Answers the row, null when there is none, or the failure's text.
  async findCreatedSession(venueId: string, names: readonly string[]): Promise<{ session: HostedSessionRow | null } | { error: string }> {
    const epoch = this.resetEpoch;
    let answer: HostedSessionsAnswer;
    try {
      answer = await this.api.getMyHostedSessions("CREATED", "ALL_TIME", CREATED_LOOKUP_LIMIT);
    } catch (reason) {
      return { error: failureText(reason, HOST_ERRORS.sessions) };
    }
    const found = rows(answer?.sessions).find(
      (row) => row.venueId === venueId && row.sessionStatus === "CREATED" && typeof row.sessionName === "string" && names.includes(row.sessionName),
    );
    if (!found) return { session: null };
    if (epoch === this.resetEpoch) {
      runInAction(() => {
        this.hostedSessions = mergeHostedSessions([found], this.hostedSessions);
      });
    }
    return { session: found };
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
    this.createFailure = null;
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
      this.createFailure = reason;
      land({ createdSession: null, error: failureText(reason, HOST_ERRORS.create) });
      return null;
    } finally {
      land({ createSessionLoading: false });
    }
  }

  async startSession(sessionId: string, connectionId: string): Promise<StartedSession | null> {
    this.startFailure = null;
    const land = this.begin();
    try {
      const answer = await this.api.startSession(sessionId, connectionId);
      const started: StartedSession = { sessionId: answer.sessionId, sessionStatus: answer.sessionStatus, startedAt: answer.startedAt };
      if (land(() => this.withSessionStatus(sessionId, answer.sessionStatus))) {
        this.ports.applySessionStart(answer.startedAt, answer.sessionId);
      }
      return started;
    } catch (reason) {
      this.startFailure = reason;
      land({ error: failureText(reason, HOST_ERRORS.start) });
      return null;
    }
  }

  async exitSession(sessionId: string, connectionId: string): Promise<boolean> {
    this.releaseFailure = null;
    const land = this.begin();
    try {
      return (await this.api.exitSession(sessionId, connectionId)) === true;
    } catch (reason) {
      this.releaseFailure = reason;
      land({ error: failureText(reason, HOST_ERRORS.exit) });
      return false;
    }
  }

  async endSession(sessionId: string, connectionId: string): Promise<EndedSession | null> {
    this.releaseFailure = null;
    const land = this.begin();
    try {
      const answer = await this.api.endSession(sessionId, connectionId);
      land(() => {
        const venueId =
          this.hostedSessions.find((row) => row.sessionId === sessionId)?.venueId ??
          (this.createdSession?.sessionId === sessionId ? this.createdSession.venueId : null);
        const lowered = (venue: HostVenue): HostVenue =>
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
      this.releaseFailure = reason;
      land({ error: failureText(reason, HOST_ERRORS.end) });
      return null;
    }
  }

  async updateVenueWifi(venueId: string, wifiNetworkName: string, wifiPassword: string): Promise<VenueWifi | null> {
    const land = this.begin();
    // eslint-disable-next-line @typescript-eslint/unbound-method -- called with the api as `this`
    const update = this.api.updateVenueWifi;
    if (!update) {
      land({ error: HOST_ERRORS.venueWifiUnavailable });
      return null;
    }
    try {
      const answer = await update.call(this.api, venueId, wifiNetworkName, wifiPassword);
      const withWifi = (venue: HostVenue): HostVenue =>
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
  async processContextDocument(documentBase64: string, documentName: string, contentType: string): Promise<ProcessedContextDocument | null> {
    const land = this.begin();
    // eslint-disable-next-line @typescript-eslint/unbound-method -- called with the api as `this`
    const { processContextDocument: send, subscribeContextDocumentProcessed: subscribe } = this.api;
    if (!send || !subscribe) {
      land({ error: HOST_ERRORS.documentUnavailable });
      return null;
    }
    const requestId = this.ports.newId();
    land({ contextProcessing: true });
    return new Promise<ProcessedContextDocument | null>((resolve) => {
      let finished = false;
      let cancel: (() => void) | null = null;
      const acknowledged = this.ports.watchDocumentSubscription(requestId);
      const finish = (result: ProcessedContextDocument | null, error?: string) => {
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
