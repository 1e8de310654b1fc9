// Records of the service's answers, with the members the documents select. The service's values
// are passed on as received, so every member may be missing or null.

export type Maybe<T> = T | null | undefined;

export interface UserExistsRecord {
  success?: Maybe<boolean>;
  userExists?: Maybe<boolean>;
  hasPassword?: Maybe<boolean>;
  message?: Maybe<string>;
  suggestedMethod?: Maybe<string>;
}

export interface Profile {
  cognitoUsername?: Maybe<string>;
  name?: Maybe<string>;
  identifierType?: Maybe<string>;
  email?: Maybe<string>;
  phoneNumber?: Maybe<string>;
  canHost?: Maybe<boolean>;
  isAdmin?: Maybe<boolean>;
  betaAccess?: Maybe<boolean>;
  profileComplete?: Maybe<boolean>;
  hasPassword?: Maybe<boolean>;
  emailVerifiedViaOtp?: Maybe<boolean>;
  otpVerifiedAt?: Maybe<string | number>;
  createdAt?: Maybe<string | number>;
}

export interface HostVenue {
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

export interface VoiceSettings {
  allowedEngines?: Maybe<string[]>;
  oneVoicePerLanguage?: Maybe<boolean>;
  textOnly?: Maybe<boolean>;
  sonioxEnabled?: Maybe<boolean>;
}

export interface VenueBranding {
  displayName?: Maybe<string>;
  logoDarkKey?: Maybe<string>;
  logoLightKey?: Maybe<string>;
  iconDarkKey?: Maybe<string>;
  iconLightKey?: Maybe<string>;
  primaryColor?: Maybe<string>;
  headerBgColor?: Maybe<string>;
  backgroundColor?: Maybe<string>;
  backgroundType?: Maybe<string>;
}

export interface Venue extends VenueBranding {
  venueId: string;
  venueSlug?: Maybe<string>;
  venueName?: Maybe<string>;
  venueAddress?: Maybe<string>;
  venueDescription?: Maybe<string>;
  unlisted?: Maybe<boolean>;
  maxLanguages?: Maybe<number>;
  denomination?: Maybe<string>;
  pastorName?: Maybe<string>;
  phoneNumber?: Maybe<string>;
  website?: Maybe<string>;
  email?: Maybe<string>;
  createdAt?: Maybe<string | number>;
  updatedAt?: Maybe<string | number>;
  status?: Maybe<string>;
  maxParticipants?: Maybe<number>;
  voiceSettings?: Maybe<VoiceSettings>;
  wifiNetworkName?: Maybe<string>;
  wifiPassword?: Maybe<string>;
}

export interface ContextPair {
  key: string;
  value: string;
}

export interface TranslationTerm {
  source: string;
  target: string;
}

// SonioxContextInput and the context records the service answers.
export interface SessionContext {
  general?: Maybe<ContextPair[]>;
  text?: Maybe<string>;
  terms?: Maybe<string[]>;
  translationTerms?: Maybe<TranslationTerm[]>;
}

export interface VenueContextTemplate {
  venueId?: Maybe<string>;
  contextId: string;
  name?: Maybe<string>;
  description?: Maybe<string>;
  context?: Maybe<SessionContext>;
  createdBy?: Maybe<string>;
  createdAt?: Maybe<string | number>;
  updatedAt?: Maybe<string | number>;
  isDefault?: Maybe<boolean>;
}

export interface DefaultContextTemplate {
  contextId: string;
  name?: Maybe<string>;
  description?: Maybe<string>;
  category?: Maybe<string>;
  context?: Maybe<SessionContext>;
  isActive?: Maybe<boolean>;
  sortOrder?: Maybe<number>;
  createdBy?: Maybe<string>;
  createdAt?: Maybe<string | number>;
  updatedAt?: Maybe<string | number>;
}

export interface TranscribeLanguage {
  code: string;
  name?: Maybe<string>;
  flag?: Maybe<string>;
  isFavorite?: Maybe<boolean>;
  rtl?: Maybe<boolean>;
}

export interface Voice {
  id: string;
  name?: Maybe<string>;
  languageCode?: Maybe<string>;
  languageName?: Maybe<string>;
  gender?: Maybe<string>;
  supportedEngines?: Maybe<string[]>;
  dialectLabel?: Maybe<string>;
  showAlways?: Maybe<boolean>;
  tier?: Maybe<string>;
}

export interface VoiceLanguages {
  voices?: Maybe<Voice[]>;
  count?: Maybe<number>;
  service?: Maybe<string>;
}

export interface VoicePreview {
  voiceId?: Maybe<string>;
  languageCode?: Maybe<string>;
  audioUrl?: Maybe<string>;
  cached?: Maybe<boolean>;
}

export interface StatusCounts {
  active: number;
  created: number;
  terminated: number;
  paused: number;
}

export interface HostedSessionSummary {
  sessionId: string;
  sessionName: Maybe<string>;
  sessionStatus: Maybe<string>;
  venueId: string | null;
  venueName: string | null;
  reportStatus: string | null;
  participantCount: Maybe<number>;
  startedAt: string | number | null;
  endedAt: string | number | null;
  duration: number | null;
}

export interface HostedSessionsPage {
  sessions: HostedSessionSummary[];
  hasMore: boolean;
  statusCounts: StatusCounts;
}

export interface SessionVenue extends VenueBranding {
  venueId?: Maybe<string>;
  venueSlug?: Maybe<string>;
  venueName?: Maybe<string>;
  venueAddress?: Maybe<string>;
  wifiNetworkName?: Maybe<string>;
  wifiPassword?: Maybe<string>;
  unlisted?: Maybe<boolean>;
}

export interface SessionInfo {
  sessionId: string;
  sessionName?: Maybe<string>;
  sessionDescription?: Maybe<string>;
  hostName?: Maybe<string>;
  venue?: Maybe<SessionVenue>;
  textOnly?: Maybe<boolean>;
  createdAt?: Maybe<string | number>;
  terminationReason?: Maybe<string>;
  audioStartedAt?: Maybe<string | number>;
  sessionStatus?: Maybe<string>;
  inputLanguage?: Maybe<string>;
  inputLanguageName?: Maybe<string>;
  participantCount?: Maybe<number>;
  isActive?: Maybe<boolean>;
  hostConnectionStatus?: Maybe<string>;
  startedAt?: Maybe<string | number>;
  shareWifi?: Maybe<boolean>;
  wifiNetworkName?: Maybe<string>;
  wifiPassword?: Maybe<string>;
  expectedStartAt?: Maybe<string | number>;
  expectedEndAt?: Maybe<string | number>;
  sessionContext?: Maybe<SessionContext>;
  sessionContextName?: Maybe<string>;
  sessionContextTemplateId?: Maybe<string>;
  sessionContextDefaultId?: Maybe<string>;
  endpointDelayMs?: Maybe<number>;
}

export interface SessionUserRecord {
  cognitoUsername: string;
  name?: Maybe<string>;
  selectedLanguage?: Maybe<string>;
  selectedLanguageName?: Maybe<string>;
  selectedLanguageFlag?: Maybe<string>;
  selectedVoice?: Maybe<string>;
  connectionStatus?: Maybe<string>;
  connectedAt?: Maybe<number>;
  lastActiveAt?: Maybe<number>;
  latencyMs?: Maybe<number>;
  isHost?: Maybe<boolean>;
}

export interface HostConnection {
  sessionId?: Maybe<string>;
  sessionStatus?: Maybe<string>;
  isOwner?: Maybe<boolean>;
  hostConnectionStatus?: Maybe<string>;
  hostConnectionId?: Maybe<string>;
  hostLastActiveAt?: Maybe<number>;
}

export interface EcsServiceStatus {
  regionCode?: Maybe<string>;
  clusterName?: Maybe<string>;
  serviceName?: Maybe<string>;
  desiredCount?: Maybe<number>;
  runningCount?: Maybe<number>;
  pendingCount?: Maybe<number>;
  lastAction?: Maybe<string>;
  lastActionAt?: Maybe<string | number>;
  lastActionReason?: Maybe<string>;
  alwaysOnActive?: Maybe<boolean>;
  alwaysOnScheduleId?: Maybe<string>;
  alwaysOnDesiredCount?: Maybe<number>;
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
  createdAt?: Maybe<string | number>;
}

export interface StartedSession {
  sessionId: string;
  sessionStatus?: Maybe<string>;
  startedAt?: Maybe<string | number>;
}

export interface EndedSession {
  sessionId: Maybe<string>;
  sessionStatus: Maybe<string>;
  participantCount: number;
  languagesUsed: string[];
}

export interface VenueWifi {
  venueId?: Maybe<string>;
  wifiNetworkName?: Maybe<string>;
  wifiPassword?: Maybe<string>;
}

export interface HeartbeatAnswer {
  success?: Maybe<boolean>;
  serverReceivedAt?: Maybe<number>;
  serverRespondedAt?: Maybe<number>;
  status?: Maybe<string>;
}

export interface ClaimAnswer {
  success?: Maybe<boolean>;
  sessionId?: Maybe<string>;
}

export interface ForceDisconnectRequestAnswer {
  success: boolean;
  message?: Maybe<string>;
  waitSeconds?: Maybe<number>;
}

export interface SessionSchedule {
  sessionId: string;
  expectedStartAt?: Maybe<string | number>;
  expectedEndAt?: Maybe<string | number>;
}

export interface HeartbeatInput {
  sessionId: string;
  connectionId: string;
  userType: "HOST" | "VIEWER";
}

export interface ReportLatencyInput {
  sessionId: string;
  totalRttMs: number;
  serverProcessingMs: number;
  userType: "HOST" | "VIEWER";
}

export interface ProcessContextDocumentInput {
  requestId: string;
  documentBase64: string;
  documentName: string;
  contentType: string;
}

export interface UpdateSessionWifiInput {
  sessionId: string;
  wifiNetworkName: Maybe<string>;
  wifiPassword: Maybe<string>;
  shareWifi: boolean;
}

export interface UpdateSessionScheduleInput {
  sessionId: string;
  expectedStartAt: Maybe<string | number>;
  expectedEndAt: Maybe<string | number>;
}

export interface SessionContextUpdate {
  sessionId: string;
  sessionContext: Maybe<SessionContext>;
  sessionContextName: Maybe<string>;
  sessionContextTemplateId: Maybe<string>;
  sessionContextDefaultId: Maybe<string>;
}

export interface HostMonitorScope {
  sessionId: string;
  instanceId: string;
  monitorSetId: string;
  connectionId: string;
}

export interface HostMonitorEntry {
  outputId: string;
  language: string;
}

export interface HostMonitorHeartbeatAnswer {
  success: boolean;
  status: string | null;
}

// A live caption update, as OnViewerTranslationUpdate delivers it. A partial result is later
// replaced by the final one with the same resultId.
export interface TranslationEvent {
  sessionId: string;
  originalText?: Maybe<string>;
  translatedText?: Maybe<string>;
  sourceLanguage?: Maybe<string>;
  targetLanguage?: Maybe<string>;
  language?: Maybe<string>;
  isPartial?: Maybe<boolean>;
  resultId?: Maybe<string>;
  timestamp?: Maybe<string | number>;
}

export interface SessionUsersUpdate {
  sessionId: string;
  user?: Maybe<SessionUserRecord>;
}

export interface SessionStatusEvent {
  sessionId: string;
  type: string;
  hostConnectionStatus?: Maybe<string>;
  sessionStatus?: Maybe<string>;
  audioStreamActive?: Maybe<boolean>;
  inputLanguage?: Maybe<string>;
  inputLanguageName?: Maybe<string>;
  hostLatencyMs?: Maybe<number>;
  expectedStartAt?: Maybe<string | number>;
  expectedEndAt?: Maybe<string | number>;
  timestamp?: Maybe<string | number>;
}

export interface ForceDisconnectEvent {
  sessionId: string;
  type: string;
  targetConnectionId?: Maybe<string>;
  requestingConnectionId?: Maybe<string>;
}

export interface ContextDocumentResult {
  context: {
    general?: ContextPair[];
    text?: string;
    terms?: string[];
    translationTerms?: TranslationTerm[];
  };
  contextCharCount: number;
  wasReduced: boolean;
}
