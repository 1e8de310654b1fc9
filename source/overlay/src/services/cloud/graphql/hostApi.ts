// The host's operations: profile, venues, sessions, languages, voices, context templates and
// documents, and the audio worker's status.

import { errorMessage } from "../../errors";
import { isRecord } from "../../isRecord";
import { runGraphql, type GraphqlObservable } from "./client";
import * as doc from "./documents";
import { NO_DATA, orDefault, required, rootValue, withoutNulls } from "./operationResult";
import { fetchSessionInfo, forceDisconnectUser, getSessionUsers } from "./sessionQueries";
import type {
  ContextDocumentResult,
  CreatedSession,
  DefaultContextTemplate,
  EcsServiceStatus,
  EndedSession,
  HostVenue,
  HostedSessionSummary,
  HostedSessionsPage,
  Maybe,
  ProcessContextDocumentInput,
  Profile,
  StartedSession,
  TranscribeLanguage,
  UserExistsRecord,
  Venue,
  VenueContextTemplate,
  VenueWifi,
  VoiceLanguages,
  VoicePreview,
} from "./types";

export const SUBSCRIPTION_UNAVAILABLE = "GraphQL subscription is unavailable";
export const DOCUMENT_FAILED = "Failed to process document";
export const EMPTY_CONTEXT = "Empty context returned";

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
  return isRecord(payload) ? (payload) : undefined;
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
