// The wrapper groups through which the rest of the front-end calls the service's operations. Each
// method answers its root field's value, shaped as the callers need it.

import { appLogger, type AppLogger } from "../../appLogger";
import { errorMessage } from "../../errors";
import { runGraphql, runQuery, type AuthMode, type GraphqlObservable, type GraphqlResult } from "./client";
import * as doc from "./documents";
import type {
  ClaimAnswer,
  ContextDocumentResult,
  CreatedSession,
  DefaultContextTemplate,
  EcsServiceStatus,
  EndedSession,
  ForceDisconnectRequestAnswer,
  HeartbeatAnswer,
  HeartbeatInput,
  HostConnection,
  HostedSessionsPage,
  HostedSessionSummary,
  HostMonitorEntry,
  HostMonitorHeartbeatAnswer,
  HostMonitorScope,
  HostVenue,
  Maybe,
  ProcessContextDocumentInput,
  Profile,
  ReportLatencyInput,
  SessionContextUpdate,
  SessionInfo,
  SessionSchedule,
  SessionUserRecord,
  StartedSession,
  TranscribeLanguage,
  UpdateSessionScheduleInput,
  UpdateSessionWifiInput,
  UserExistsRecord,
  Venue,
  VenueContextTemplate,
  VenueWifi,
  VoiceLanguages,
  VoicePreview,
} from "./types";
import { isRecord } from "../../isRecord";

export const NO_DATA = "GraphQL returned no data";
export const GATEWAY_NOT_CONFIGURED = "GraphQL gateway not configured";
export const SUBSCRIPTION_UNAVAILABLE = "GraphQL subscription is unavailable";
export const DOCUMENT_FAILED = "Failed to process document";
export const EMPTY_CONTEXT = "Empty context returned";

type Data = Record<string, unknown>;

// The result's data; a result that still carries errors fails with the first error's message.
export function unwrapGraphqlResult<TData = Data>(result: GraphqlResult<TData>, logger: AppLogger = appLogger): TData {
  const first = result.errors?.[0];
  if (first) {
    logger.error("graphql: operation returned errors", { message: first.message, path: first.path?.join(".") });
    throw new Error(first.message);
  }
  if (result.data === undefined || result.data === null) {
    logger.error("graphql: operation returned no data");
    throw new Error(NO_DATA);
  }
  return result.data;
}

async function rootValue<T>(query: string, variables: Data = {}, authMode?: AuthMode): Promise<Maybe<T>> {
  const operation = authMode ? { query, variables, authMode } : { query, variables };
  const data = unwrapGraphqlResult(await runQuery(operation));
  return data[rootFieldOf(query)] as Maybe<T>;
}

const ROOT_FIELD = /\{\s*([A-Za-z_][A-Za-z0-9_]*)/;

// Each document selects one root field, named like its operation with a lower-case first letter.
function rootFieldOf(query: string): string {
  const match = ROOT_FIELD.exec(query);
  if (!match) throw new Error("a GraphQL document without a root field");
  return match[1];
}

function required<T>(value: Maybe<T>): T {
  if (value === null || value === undefined) throw new Error(NO_DATA);
  return value;
}

function orDefault<T>(value: Maybe<T>, fallback: T): T {
  return value === null || value === undefined ? fallback : value;
}

function withoutNulls<T>(list: Maybe<readonly Maybe<T>[]>): T[] {
  return (list ?? []).filter((item): item is T => item !== null && item !== undefined);
}

// ---- Shared by hostApi and connectionApi -------------------------------------------------------

async function fetchSessionInfo(sessionId: string): Promise<SessionInfo | null> {
  return orDefault(await rootValue<SessionInfo>(doc.GetSessionInfo, { sessionId }), null);
}

async function getSessionUsers(sessionId: string, includeStale?: boolean): Promise<SessionUserRecord[]> {
  const variables: Data = includeStale === undefined ? { sessionId } : { sessionId, includeStale };
  return orDefault(await rootValue<SessionUserRecord[]>(doc.GetSessionUsers, variables), []);
}

async function forceDisconnectUser(sessionId: string, cognitoUsername: string): Promise<boolean> {
  return orDefault(await rootValue<boolean>(doc.ForceDisconnectUser, { sessionId, cognitoUsername }), true);
}

// ---- hostApi -----------------------------------------------------------------------------------

interface RawHostedSession {
  sessionId: string;
  sessionName?: Maybe<string>;
  sessionStatus?: Maybe<string>;
  venue?: Maybe<{ venueId?: Maybe<string>; venueName?: Maybe<string> }>;
  reportStatus?: Maybe<string>;
  participantCount?: Maybe<number>;
  startedAt?: Maybe<string | number>;
  endedAt?: Maybe<string | number>;
  duration?: Maybe<number>;
}

interface RawHostedSessions {
  sessions?: Maybe<Maybe<RawHostedSession>[]>;
  hasMore?: Maybe<boolean>;
  statusCounts?: Maybe<HostedSessionsPage["statusCounts"]>;
}

function hostedSession(raw: RawHostedSession): HostedSessionSummary {
  return {
    sessionId: raw.sessionId,
    sessionName: raw.sessionName,
    sessionStatus: raw.sessionStatus,
    venueId: raw.venue?.venueId ?? null,
    venueName: raw.venue?.venueName ?? null,
    reportStatus: raw.reportStatus ?? null,
    participantCount: raw.participantCount,
    startedAt: raw.startedAt ?? null,
    endedAt: raw.endedAt ?? null,
    duration: raw.duration ?? null,
  };
}

interface RawEndedSession {
  sessionId?: Maybe<string>;
  sessionStatus?: Maybe<string>;
  summary?: Maybe<{ participantCount?: Maybe<number>; languagesUsed?: Maybe<string[]> }>;
}

export interface ContextDocumentHandlers {
  // Either a result, or none and the reason the document gave nothing.
  next: (result: ContextDocumentResult | undefined, failure?: string) => void;
  error: (failure: Error) => void;
}

interface RawContextDocument {
  error?: Maybe<string>;
  context?: Maybe<{
    general?: Maybe<ContextDocumentResult["context"]["general"]>;
    text?: Maybe<string>;
    terms?: Maybe<string[]>;
    translationTerms?: Maybe<ContextDocumentResult["context"]["translationTerms"]>;
  }>;
  contextCharCount?: Maybe<number>;
  wasReduced?: Maybe<boolean>;
}

function asError(reason: unknown): Error {
  return reason instanceof Error ? reason : new Error(errorMessage(reason));
}

function contextDocumentPayload(message: unknown): RawContextDocument | undefined {
  if (!isRecord(message)) return undefined;
  const data = message.data;
  const payload = isRecord(data) && data.onContextDocumentProcessed !== undefined ? data.onContextDocumentProcessed : message.onContextDocumentProcessed;
  return isRecord(payload) ? (payload as RawContextDocument) : undefined;
}

function contextDocumentResult(payload: RawContextDocument & { context: NonNullable<RawContextDocument["context"]> }): ContextDocumentResult {
  const context: ContextDocumentResult["context"] = {};
  const { general, text, terms, translationTerms } = payload.context;
  if (general != null) context.general = general;
  if (text != null) context.text = text;
  if (terms != null) context.terms = terms;
  if (translationTerms != null) context.translationTerms = translationTerms;
  return {
    context,
    contextCharCount: typeof payload.contextCharCount === "number" ? payload.contextCharCount : 0,
    wasReduced: typeof payload.wasReduced === "boolean" ? payload.wasReduced : false,
  };
}

function isObservable(value: unknown): value is GraphqlObservable {
  return isRecord(value) && typeof value.subscribe === "function";
}

// Reports every problem through the handlers and never fails itself; answers the cancel function.
export function subscribeContextDocumentProcessed(requestId: string, handlers: ContextDocumentHandlers): () => void {
  let observable: unknown;
  try {
    observable = runGraphql({ query: doc.OnContextDocumentProcessed, variables: { requestId } });
  } catch (reason) {
    handlers.error(asError(reason));
    return () => {};
  }
  if (!isObservable(observable)) {
    handlers.error(new Error(SUBSCRIPTION_UNAVAILABLE));
    return () => {};
  }
  const handle = observable.subscribe({
    next: (message) => {
      const payload = contextDocumentPayload(message);
      if (!payload) handlers.next(undefined, DOCUMENT_FAILED);
      else if (payload.error) handlers.next(undefined, payload.error);
      else if (!payload.context) handlers.next(undefined, EMPTY_CONTEXT);
      else handlers.next(contextDocumentResult({ ...payload, context: payload.context }));
    },
    error: (failure) => handlers.error(asError(failure)),
  });
  return () => handle.unsubscribe();
}

export const hostApi = {
  async getMyProfile(): Promise<Profile | null> {
    return orDefault(await rootValue<Profile>(doc.GetMyProfile), null);
  },
  async getMyHostVenues(): Promise<HostVenue[]> {
    return withoutNulls(await rootValue<Maybe<HostVenue>[]>(doc.GetMyHostVenues));
  },
  // Sent with the API key, so it works before anyone is signed in.
  async checkUserExists(username: string): Promise<UserExistsRecord | null> {
    return orDefault(await rootValue<UserExistsRecord>(doc.CheckUserExists, { username }, "apiKey"), null);
  },
  async createSession(input: Record<string, unknown>): Promise<CreatedSession> {
    return required(await rootValue<CreatedSession>(doc.CreateHostSession, { input }));
  },
  async getTranscribeLanguages(): Promise<TranscribeLanguage[]> {
    const answer = await rootValue<{ languages?: Maybe<TranscribeLanguage[]> }>(doc.GetTranscribeLanguages);
    return orDefault(answer?.languages, []);
  },
  fetchSessionInfo,
  getSessionUsers,
  forceDisconnectUser,
  async getVenue(venueId: string): Promise<Venue | null> {
    return orDefault(await rootValue<Venue>(doc.GetVenue, { venueId }), null);
  },
  async getVoiceLanguages(language: string, venueId: string): Promise<VoiceLanguages | null> {
    return orDefault(await rootValue<VoiceLanguages>(doc.GetVoiceLanguages, { language, venueId }), null);
  },
  async getVoicePreview(voiceId: string, languageCode: string): Promise<VoicePreview> {
    return required(await rootValue<VoicePreview>(doc.GetVoicePreview, { voiceId, languageCode }));
  },
  async getVenueContextTemplates(venueId: string): Promise<VenueContextTemplate[]> {
    return orDefault(await rootValue<VenueContextTemplate[]>(doc.GetVenueContextTemplates, { venueId }), []);
  },
  async getDefaultContextTemplates(): Promise<DefaultContextTemplate[]> {
    return orDefault(await rootValue<DefaultContextTemplate[]>(doc.GetDefaultContextTemplates), []);
  },
  // A false answer fails like a missing one.
  async processContextDocument(input: ProcessContextDocumentInput): Promise<true> {
    const answer = await rootValue<boolean>(doc.ProcessContextDocument, { input });
    if (!answer) throw new Error(NO_DATA);
    return true;
  },
  subscribeContextDocumentProcessed,
  async updateVenueWifi(venueId: string, wifiNetworkName: Maybe<string>, wifiPassword: Maybe<string>): Promise<VenueWifi> {
    return required(await rootValue<VenueWifi>(doc.UpdateMyVenueWifi, { input: { venueId, wifiNetworkName, wifiPassword } }));
  },
  async startSession(sessionId: string, connectionId: string): Promise<StartedSession> {
    return required(await rootValue<StartedSession>(doc.StartHostSession, { sessionId, connectionId }));
  },
  async exitSession(sessionId: string, connectionId: string): Promise<boolean> {
    return orDefault(await rootValue<boolean>(doc.ExitHostSession, { sessionId, connectionId }), true);
  },
  async endSession(sessionId: string, connectionId: string): Promise<EndedSession> {
    const ended = required(await rootValue<RawEndedSession>(doc.EndHostSession, { sessionId, connectionId }));
    return {
      sessionId: ended.sessionId,
      sessionStatus: ended.sessionStatus,
      participantCount: ended.summary?.participantCount ?? 0,
      languagesUsed: ended.summary?.languagesUsed ?? [],
    };
  },
  async getMyHostedSessions(status?: Maybe<string>, timeFilter?: Maybe<string>, limit?: Maybe<number>): Promise<HostedSessionsPage> {
    const answer = await rootValue<RawHostedSessions>(doc.GetMyHostedSessions, { status, timeFilter, limit });
    return {
      sessions: withoutNulls(answer?.sessions).map(hostedSession),
      hasMore: answer?.hasMore ?? false,
      statusCounts: answer?.statusCounts ?? { active: 0, created: 0, terminated: 0, paused: 0 },
    };
  },
  async getEcsServiceStatus(): Promise<EcsServiceStatus> {
    return required(await rootValue<EcsServiceStatus>(doc.GetEcsServiceStatus));
  },
  async requestEcsScaleUp(reason: string): Promise<EcsServiceStatus | null> {
    return orDefault(await rootValue<EcsServiceStatus>(doc.RequestEcsScaleUp, { input: { reason } }), null);
  },
};

export type HostApi = typeof hostApi;

// ---- connectionApi -----------------------------------------------------------------------------

export const connectionApi = {
  async heartbeat(input: HeartbeatInput): Promise<HeartbeatAnswer> {
    return required(await rootValue<HeartbeatAnswer>(doc.Heartbeat, { input }));
  },
  async reportLatency(input: ReportLatencyInput): Promise<boolean> {
    return orDefault(await rootValue<boolean>(doc.ReportLatency, { input }), true);
  },
  fetchSessionInfo,
  getSessionUsers,
  forceDisconnectUser,
  async getMyHostConnection(sessionId: string): Promise<HostConnection | null> {
    return orDefault(await rootValue<HostConnection>(doc.GetMyHostConnection, { sessionId }), null);
  },
  async claimHostSession(sessionId: string, connectionId: string): Promise<ClaimAnswer> {
    return required(await rootValue<ClaimAnswer>(doc.ClaimHostSession, { sessionId, connectionId }));
  },
  async requestHostForceDisconnect(sessionId: string, connectionId: string): Promise<ForceDisconnectRequestAnswer> {
    const answer = await rootValue<ForceDisconnectRequestAnswer>(doc.RequestHostForceDisconnect, { sessionId, connectionId });
    return orDefault(answer, { success: false });
  },
  async confirmHostDisconnect(sessionId: string, requestingConnectionId: string): Promise<boolean> {
    return orDefault(await rootValue<boolean>(doc.ConfirmHostDisconnect, { sessionId, requestingConnectionId }), true);
  },
  async updateHostAudioStreamStatus(sessionId: string, connectionId: string, active: boolean): Promise<boolean> {
    return orDefault(await rootValue<boolean>(doc.UpdateHostAudioStreamStatus, { sessionId, connectionId, active }), true);
  },
};

export type ConnectionApi = typeof connectionApi;

// ---- sessionSettingsApi ------------------------------------------------------------------------

export const sessionSettingsApi = {
  async updateSessionWifi(input: UpdateSessionWifiInput): Promise<boolean> {
    return orDefault(await rootValue<boolean>(doc.UpdateSessionWifi, { input }), true);
  },
  async updateSessionSchedule(input: UpdateSessionScheduleInput): Promise<SessionSchedule> {
    return orDefault(await rootValue<SessionSchedule>(doc.UpdateSessionSchedule, { input }), { sessionId: input.sessionId });
  },
  async updateHostSessionLanguage(sessionId: string, connectionId: string, inputLanguage: string): Promise<{ inputLanguage: Maybe<string> }> {
    const answer = required(
      await rootValue<{ inputLanguage?: Maybe<string> }>(doc.UpdateHostSessionLanguage, { sessionId, connectionId, inputLanguage }),
    );
    return { inputLanguage: answer.inputLanguage };
  },
  async updateSessionContext(update: SessionContextUpdate): Promise<boolean> {
    const { sessionId, sessionContext, sessionContextName, sessionContextTemplateId, sessionContextDefaultId } = update;
    const variables = { sessionId, sessionContext, sessionContextName, sessionContextTemplateId, sessionContextDefaultId };
    return orDefault(await rootValue<boolean>(doc.UpdateSessionContext, variables), true);
  },
  async updateSessionEndpointDelay(sessionId: string, endpointDelayMs: number): Promise<boolean> {
    return orDefault(await rootValue<boolean>(doc.UpdateSessionEndpointDelay, { sessionId, endpointDelayMs }), true);
  },
};

export type SessionSettingsApi = typeof sessionSettingsApi;

// ---- viewerApi ---------------------------------------------------------------------------------

export const viewerApi = {
  async join(sessionId: string, connectionId: string, selectedLanguage: string): Promise<boolean> {
    const answer = await rootValue<unknown>(doc.JoinViewerSession, { input: { sessionId, connectionId, selectedLanguage } });
    return answer !== null && answer !== undefined;
  },
  async leave(sessionId: string, connectionId: string): Promise<boolean> {
    return orDefault(await rootValue<boolean>(doc.LeaveViewerSession, { sessionId, connectionId }), true);
  },
};

export type ViewerApi = typeof viewerApi;

// ---- hostMonitor -------------------------------------------------------------------------------

// Errors carried in a result the client handed over are logged and answered, not thrown; a
// failure of the client itself reaches the caller.
async function runMonitored(query: string, input: Data, logger: AppLogger): Promise<{ ok: boolean; data: Data }> {
  const result = await runQuery({ query, variables: { input } });
  const first = result.errors?.[0];
  if (first) {
    logger.error("hostMonitor: graphql operation returned errors", { message: first.message });
    return { ok: false, data: {} };
  }
  return { ok: true, data: result.data ?? {} };
}

function scopeMembers(scope: HostMonitorScope): HostMonitorScope {
  return { sessionId: scope.sessionId, instanceId: scope.instanceId, monitorSetId: scope.monitorSetId, connectionId: scope.connectionId };
}

function monitorSet(scope: HostMonitorScope, entries: readonly HostMonitorEntry[]): Data {
  return { ...scopeMembers(scope), entries: entries.map((entry) => ({ ...entry, purposes: ["OVERLAY"] })) };
}

export function createHostMonitor(logger: AppLogger = appLogger) {
  return {
    async sync(scope: HostMonitorScope, entries: readonly HostMonitorEntry[], join: boolean): Promise<boolean> {
      const query = join ? doc.JoinHostMonitor : doc.UpdateHostMonitor;
      return (await runMonitored(query, monitorSet(scope, entries), logger)).ok;
    },
    async heartbeat(scope: HostMonitorScope, entries: readonly HostMonitorEntry[]): Promise<HostMonitorHeartbeatAnswer> {
      const { ok, data } = await runMonitored(doc.HostMonitorHeartbeat, monitorSet(scope, entries), logger);
      if (!ok) return { success: false, status: "GRAPHQL_ERROR" };
      const answer = data.hostMonitorHeartbeat as Maybe<{ success?: Maybe<boolean>; status?: Maybe<string> }>;
      return { success: answer?.success ?? false, status: answer?.status ?? null };
    },
    async leave(scope: HostMonitorScope): Promise<boolean> {
      return (await runMonitored(doc.LeaveHostMonitor, { ...scopeMembers(scope) }, logger)).ok;
    },
  };
}

export const hostMonitor = createHostMonitor();

export type HostMonitor = typeof hostMonitor;

// ---- Placeholder groups ------------------------------------------------------------------------

// The same shape as `group`, every method failing with "GraphQL gateway not configured"; stores
// start with one until the bootstrap installs the real group.
export function placeholderGroup<T extends object>(group: T): T {
  const placeholder: Record<string, unknown> = {};
  for (const name of Object.keys(group)) {
    placeholder[name] = () => Promise.reject(new Error(GATEWAY_NOT_CONFIGURED));
  }
  return placeholder as T;
}

export const placeholderHostApi: HostApi = {
  ...placeholderGroup(hostApi),
  subscribeContextDocumentProcessed: (_requestId, handlers) => {
    handlers.error(new Error(GATEWAY_NOT_CONFIGURED));
    return () => {};
  },
};
export const placeholderConnectionApi: ConnectionApi = placeholderGroup(connectionApi);
export const placeholderSessionSettingsApi: SessionSettingsApi = placeholderGroup(sessionSettingsApi);
