// What the session screens read and call of the hosting store.

import type {
  CreatedSession,
  HostedSessionSummary,
  HostVenue,
  Maybe,
  TranscribeLanguage,
  VenueContextTemplate,
} from "../../services/cloud/graphql/types";
import type { CreateHostSessionInput, SessionContext } from "../../stores/sessionDraft";

export type SessionRow = Pick<HostedSessionSummary, "sessionId"> & {
  sessionName?: Maybe<string>;
  sessionStatus?: Maybe<string>;
  venueId?: Maybe<string>;
  venueName?: Maybe<string>;
};

export type ContextTemplateChoice = Pick<VenueContextTemplate, "contextId" | "name">;

export type ProcessContextDocument = (
  documentBase64: string,
  documentName: string,
  contentType: string,
) => Promise<{ context: SessionContext } | null | undefined>;

export interface SessionRecordsHost {
  readonly hostedSessions: readonly SessionRow[];
  readonly createdSession: Pick<CreatedSession, "sessionId" | "sessionName" | "venueId" | "sessionStatus"> | null;
}

export interface SessionListHost extends SessionRecordsHost {
  readonly hostedSessionsHasMore: boolean;
  fetchMyHostedSessions(status: string | null, timeFilter: string, limit?: number): Promise<unknown>;
  loadMoreHostedSessions(): Promise<unknown>;
}

export interface ContextHost {
  readonly venueContextTemplates: readonly ContextTemplateChoice[];
  readonly defaultContextTemplates: readonly ContextTemplateChoice[];
  readonly contextProcessing: boolean;
  processContextDocument: ProcessContextDocument;
  fetchContextTemplates(venueId: string): Promise<unknown>;
}

export interface SessionFormHost extends SessionRecordsHost, ContextHost {
  readonly venues: readonly HostVenue[];
  readonly selectedVenue: HostVenue | null;
  readonly transcribeLanguages: readonly TranscribeLanguage[];
  readonly createSessionLoading: boolean;
  readonly error: string;
  selectVenue(venueId: string): void;
  clearSelectedVenue(): void;
  fetchTranscribeLanguages(): Promise<unknown>;
  createSession(input: CreateHostSessionInput): Promise<Pick<CreatedSession, "sessionId" | "sessionName" | "venueId"> | null>;
  updateVenueWifi(venueId: string, wifiNetworkName: string, wifiPassword: string): Promise<unknown>;
}

export interface CreatedSessionRef {
  sessionId: string;
  sessionName: string;
  venueId?: string;
}

// A venue's label: its display name, else its name, else its id.
export function venueLabel(venue: Pick<HostVenue, "venueId" | "displayName" | "venueName">): string {
  return venue.displayName || venue.venueName || venue.venueId;
}
