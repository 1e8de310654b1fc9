// The in-memory model behind the stand-in: accounts, venues, sessions, audience, captions, the
// host-ownership and takeover rules, the audio worker counts, and the publish side of subscriptions.
import { randomInt, randomUUID } from "node:crypto";

export class BadInput extends Error {}
// A failure the resolvers answer as a GraphQL error with this errorType.
export class ServiceError extends Error {
  constructor(errorType, message) {
    super(message);
    this.errorType = errorType;
  }
}

export const DEMO_VENUE_ID = "venue-demo";
export const DEMO_SESSION_ID = "session-demo";
export const DEMO_ACCOUNTS = [
  { email: "host@demo.test", password: "demo-pass-1", name: "Demo Host" },
  { email: "code@demo.test", password: null, name: "Demo Code" },
];

const LANGUAGES = [
  { code: "en", name: "English", flag: "🇬🇧", isFavorite: true, rtl: false },
  { code: "es", name: "Spanish", flag: "🇪🇸", isFavorite: true, rtl: false },
  { code: "fr", name: "French", flag: "🇫🇷", isFavorite: false, rtl: false },
  { code: "de", name: "German", flag: "🇩🇪", isFavorite: false, rtl: false },
  { code: "pt-BR", name: "Portuguese (Brazil)", flag: "🇧🇷", isFavorite: false, rtl: false },
  { code: "ar", name: "Arabic", flag: "🇸🇦", isFavorite: false, rtl: true },
];
const languageName = (code) => LANGUAGES.find((language) => language.code === code)?.name ?? code;

const DEFAULT_TEMPLATES = [
  {
    contextId: "default-sermon",
    name: "Sermon",
    description: "A spoken sermon",
    category: "worship",
    context: { general: [{ key: "domain", value: "Religion" }], text: "A Sunday sermon.", terms: ["Gospel"], translationTerms: [] },
    isActive: true,
    sortOrder: 1,
    createdBy: "system",
    createdAt: 1_700_000_000_000,
    updatedAt: 1_700_000_000_000,
  },
];

export const WORKER_START_MS = 1500;
export const TAKEOVER_WAIT_SECONDS = 10;

// The fields the service's publishing mutation selects for each kind of status event, besides
// sessionId, type and timestamp; a kind not listed selects only what its publisher passes.
export const STATUS_EVENT_FIELDS = {
  HOST_ONLINE: ["hostConnectionStatus"],
  HOST_OFFLINE: ["hostConnectionStatus", "audioStreamActive"],
  SESSION_TERMINATED: ["sessionStatus", "hostConnectionStatus", "audioStreamActive"],
  AUTO_SILENCE: ["sessionStatus", "hostConnectionStatus", "audioStreamActive"],
  AUTO_NO_HOST: ["sessionStatus", "hostConnectionStatus", "audioStreamActive"],
  AUDIO_STREAM_CHANGED: ["audioStreamActive"],
  LANGUAGE_CHANGED: ["inputLanguage", "inputLanguageName"],
  HOST_LATENCY: ["hostLatencyMs"],
  SCHEDULE_UPDATE: ["expectedStartAt", "expectedEndAt"],
  WIFI_UPDATE: [],
};
// What a viewer's leave or disconnect publishes of the user.
export const USER_LEFT_FIELDS = ["cognitoUsername", "connectionStatus", "lastActiveAt"];

const pick = (record, keys) => Object.fromEntries(keys.filter((key) => Object.hasOwn(record, key)).map((key) => [key, record[key]]));

function requireString(value, what) {
  if (typeof value !== "string" || value.trim() === "") throw new BadInput(`${what} must be a non-empty string`);
  return value;
}

export function createModel({ now = () => Date.now(), onCode } = {}) {
  const listeners = new Set(); // {field, matches(payload), deliver(payload)}
  let state;

  function fresh() {
    return {
      accounts: new Map(), // username → account
      venues: new Map(),
      sessions: new Map(),
      codes: new Map(), // email → last code sent
      heartbeatRefusals: [], // {sessionId|null, status}
      hostMonitorRefusals: [],
      withheldDocuments: 0,
      documentResults: [], // withheld results, in order
      waitSeconds: TAKEOVER_WAIT_SECONDS,
      ecs: { desiredCount: 0, runningCount: 0, pendingCount: 0, lastAction: null, lastActionAt: null, lastActionReason: null },
      workerStartMs: WORKER_START_MS,
      workerTimer: null,
      takeovers: new Set(), // ends of the takeovers still waiting for the holder
    };
  }

  function endTakeovers() {
    for (const end of [...(state?.takeovers ?? [])]) end();
  }

  const publish = (field, payload) => {
    for (const listener of listeners) if (listener.field === field && listener.matches(payload)) listener.deliver(payload);
  };

  function addVenue(venue) {
    const record = {
      venueSlug: venue.venueId,
      venueAddress: "1 Demo Street",
      venueDescription: "A venue of the stand-in service",
      unlisted: false,
      maxLanguages: 10,
      denomination: null,
      pastorName: null,
      phoneNumber: null,
      website: null,
      email: null,
      createdAt: now(),
      updatedAt: now(),
      status: "ACTIVE",
      maxParticipants: 500,
      voiceSettings: { allowedEngines: ["standard"], oneVoicePerLanguage: false, textOnly: false, sonioxEnabled: true },
      wifiNetworkName: null,
      wifiPassword: null,
      displayName: venue.venueName,
      logoDarkKey: null,
      logoLightKey: null,
      iconDarkKey: null,
      iconLightKey: null,
      primaryColor: "#3355ff",
      headerBgColor: "#ffffff",
      backgroundColor: "#ffffff",
      backgroundType: "solid",
      hosts: new Set(),
      ...venue,
    };
    state.venues.set(record.venueId, record);
    return record;
  }

  // `withoutProfile`: the service knows no profile for the account (GetMyProfile answers null).
  function createAccount({ email, password = null, name, canHost = true, venueId, withoutProfile = false } = {}) {
    requireString(email, "email");
    if (password !== null && typeof password !== "string") throw new BadInput("password must be a string or null");
    if (findAccount(email)) throw new BadInput(`an account for ${email} exists already`);
    const account = {
      username: randomUUID(),
      sub: randomUUID(),
      email: email.trim().toLowerCase(),
      password: password || null,
      name: name ?? email.split("@")[0],
      canHost: canHost !== false,
      isAdmin: false,
      betaAccess: false,
      createdAt: now(),
      otpVerifiedAt: null,
      withoutProfile: withoutProfile === true,
    };
    // venueId null: an account that hosts no venue.
    if (venueId === null) {
      state.accounts.set(account.username, account);
      return { username: account.username, sub: account.sub, email: account.email, venueId: null };
    }
    const venue =
      venueId === undefined
        ? addVenue({ venueId: `venue-${randomUUID().slice(0, 8)}`, venueName: `${account.name}'s venue` })
        : state.venues.get(venueId);
    if (!venue) throw new BadInput(`no venue ${venueId}`);
    state.accounts.set(account.username, account);
    venue.hosts.add(account.username);
    return { username: account.username, sub: account.sub, email: account.email, venueId: venue.venueId };
  }

  // A further venue hosted by an existing account.
  function addHostVenue(account, venueName) {
    const venue = addVenue({ venueId: `venue-${randomUUID().slice(0, 8)}`, venueName });
    venue.hosts.add(account.username);
    return { venueId: venue.venueId, venueName: venue.venueName };
  }

  function findAccount(identifier) {
    if (typeof identifier !== "string") return null;
    const key = identifier.trim().toLowerCase();
    for (const account of state.accounts.values()) if (account.email === key || account.username === identifier) return account;
    return null;
  }

  function newSession({ venueId, sessionName, ownerUsername, inputLanguage = "en", ...rest }) {
    const session = {
      sessionId: `session-${randomUUID()}`,
      sessionName,
      sessionDescription: null,
      venueId,
      ownerUsername,
      sessionStatus: "CREATED",
      inputLanguage,
      createdAt: now(),
      startedAt: null,
      endedAt: null,
      audioStartedAt: null,
      terminationReason: null,
      hostConnectionId: null,
      hostConnectionStatus: "OFFLINE",
      hostLastActiveAt: null,
      hostLatencyMs: null,
      audioStreamActive: false,
      shareWifi: false,
      wifiNetworkName: null,
      wifiPassword: null,
      expectedStartAt: null,
      expectedEndAt: null,
      sessionContext: null,
      sessionContextName: null,
      sessionContextTemplateId: null,
      sessionContextDefaultId: null,
      endpointDelayMs: 2000,
      reportStatus: null,
      users: new Map(), // cognitoUsername → SessionUser
      everJoined: new Set(),
      languagesUsed: new Set(),
      monitors: new Map(), // scope key → {scope, outputs}
      ...rest,
    };
    state.sessions.set(session.sessionId, session);
    return session;
  }

  function seed() {
    endTakeovers();
    state = fresh();
    addVenue({ venueId: DEMO_VENUE_ID, venueName: "Demo Chapel", email: "office@demo-chapel.test" });
    const made = DEMO_ACCOUNTS.map((account) => createAccount({ ...account, venueId: DEMO_VENUE_ID }));
    const session = newSession({ venueId: DEMO_VENUE_ID, sessionName: "Demo service", ownerUsername: made[0].username });
    state.sessions.delete(session.sessionId);
    session.sessionId = DEMO_SESSION_ID;
    state.sessions.set(DEMO_SESSION_ID, session);
  }
  seed();

  // ---- helpers for resolvers ----

  const hostsVenue = (account, venueId) => state.venues.get(venueId)?.hosts.has(account.username) ?? false;

  function sessionFor(account, sessionId) {
    const session = state.sessions.get(sessionId);
    if (!session) throw new ServiceError("NotFound", `Session ${sessionId} not found`);
    return session;
  }

  function hostedSession(account, sessionId) {
    const session = sessionFor(account, sessionId);
    if (!hostsVenue(account, session.venueId)) throw new ServiceError("Unauthorized", "Not a host of this session");
    return session;
  }

  // An event carries only what the service's publishing mutation selected (see STATUS_EVENT_FIELDS);
  // subscribers get null for every other field.
  const statusEvent = (session, type, extra = {}) => {
    const current = {
      hostConnectionStatus: session.hostConnectionStatus,
      sessionStatus: session.sessionStatus,
      audioStreamActive: session.audioStreamActive,
      inputLanguage: session.inputLanguage,
      inputLanguageName: languageName(session.inputLanguage),
      hostLatencyMs: session.hostLatencyMs,
      expectedStartAt: session.expectedStartAt,
      expectedEndAt: session.expectedEndAt,
      ...extra,
    };
    const selected = [...(STATUS_EVENT_FIELDS[type] ?? []), ...Object.keys(extra)];
    publish("onSessionStatusUpdate", {
      ...pick(current, selected),
      sessionId: session.sessionId,
      type,
      timestamp: extra.timestamp ?? now(),
    });
  };

  // A join sends the whole user; a leave or a disconnect only what changed (USER_LEFT_FIELDS).
  const publishUser = (session, user, fields = null) =>
    publish("onSessionUsersUpdate", { sessionId: session.sessionId, user: fields ? pick(user, fields) : { ...user } });

  function setHostOnline(session, connectionId) {
    const wasOnline = session.hostConnectionStatus === "ONLINE";
    session.hostConnectionId = connectionId;
    session.hostLastActiveAt = now();
    session.hostConnectionStatus = "ONLINE";
    if (!wasOnline) statusEvent(session, "HOST_ONLINE");
  }

  function setHostOffline(session) {
    session.hostConnectionId = null;
    const wasOnline = session.hostConnectionStatus === "ONLINE";
    session.hostConnectionStatus = "OFFLINE";
    session.audioStreamActive = false;
    if (wasOnline) statusEvent(session, "HOST_OFFLINE");
  }

  function terminate(session, reason, type = "SESSION_TERMINATED") {
    if (session.sessionStatus === "TERMINATED") return;
    session.sessionStatus = "TERMINATED";
    session.endedAt = now();
    session.terminationReason = reason;
    session.hostConnectionId = null;
    session.hostConnectionStatus = "OFFLINE";
    session.audioStreamActive = false;
    statusEvent(session, type);
  }

  function sessionUser(account, extra) {
    return {
      cognitoUsername: account.username,
      name: account.name,
      selectedLanguage: null,
      selectedLanguageName: null,
      selectedLanguageFlag: null,
      selectedVoice: null,
      connectionStatus: "ACTIVE",
      connectedAt: now(),
      lastActiveAt: now(),
      latencyMs: null,
      isHost: false,
      ...extra,
    };
  }

  function monitorKey(scope) {
    return [scope.instanceId, scope.monitorSetId, scope.connectionId].join("\u0000");
  }

  const pickRefusal = (list, sessionId) => {
    const index = list.findIndex((refusal) => refusal.sessionId == null || refusal.sessionId === sessionId);
    return index < 0 ? null : list.splice(index, 1)[0];
  };

  function scheduleWorker() {
    clearTimeout(state.workerTimer);
    state.workerTimer = setTimeout(() => {
      state.ecs.runningCount = state.ecs.desiredCount;
      state.ecs.pendingCount = 0;
    }, state.workerStartMs);
    state.workerTimer.unref?.();
  }

  const ecsRecord = (regionCode) => ({
    regionCode,
    clusterName: "standin-cluster",
    serviceName: "standin-audio-worker",
    alwaysOnActive: false,
    alwaysOnScheduleId: null,
    alwaysOnDesiredCount: 0,
    ...state.ecs,
  });

  const operations = {
    checkUserExists(username) {
      const account = findAccount(username);
      if (!account) return { success: true, userExists: false, hasPassword: false, message: "User not found", suggestedMethod: null };
      return {
        success: true,
        userExists: true,
        hasPassword: account.password !== null,
        message: null,
        suggestedMethod: account.password !== null ? "PASSWORD" : "OTP",
      };
    },
    getMyProfile(account) {
      if (account.withoutProfile) return null;
      return {
        cognitoUsername: account.username,
        name: account.name,
        identifierType: "EMAIL",
        email: account.email,
        phoneNumber: null,
        canHost: account.canHost,
        isAdmin: account.isAdmin,
        betaAccess: account.betaAccess,
        profileComplete: true,
        hasPassword: account.password !== null,
        emailVerifiedViaOtp: account.otpVerifiedAt !== null,
        otpVerifiedAt: account.otpVerifiedAt,
        createdAt: account.createdAt,
      };
    },
    getMyHostVenues(account) {
      return [...state.venues.values()]
        .filter((venue) => venue.hosts.has(account.username))
        .map((venue) => ({
          ...venue,
          activeSessionsCount: [...state.sessions.values()].filter((s) => s.venueId === venue.venueId && s.sessionStatus === "ACTIVE").length,
        }));
    },
    getVenue(account, venueId) {
      return state.venues.get(venueId) ?? null;
    },
    getVenueContextTemplates(account, venueId) {
      if (!state.venues.has(venueId)) return [];
      return [
        {
          venueId,
          contextId: `${venueId}-template`,
          name: "Venue template",
          description: "Terms of this venue",
          context: { general: [{ key: "venue", value: state.venues.get(venueId).venueName }], text: null, terms: ["Chapel"], translationTerms: [{ source: "Chapel", target: "Capilla" }] },
          createdBy: "standin",
          createdAt: 1_700_000_000_000,
          updatedAt: 1_700_000_000_000,
          isDefault: false,
        },
      ];
    },
    getDefaultContextTemplates() {
      return DEFAULT_TEMPLATES;
    },
    getTranscribeLanguages() {
      return { languages: LANGUAGES, count: LANGUAGES.length, service: "standin" };
    },
    getVoiceLanguages(account, language) {
      const voices = [
        { id: `${language}-voice-1`, name: "Alex", languageCode: language, languageName: languageName(language), gender: "FEMALE", supportedEngines: ["standard"], dialectLabel: null, showAlways: true, tier: "standard" },
      ];
      return { voices, count: voices.length, service: "standin" };
    },
    getVoicePreview(account, voiceId, languageCode) {
      return { voiceId, languageCode, audioUrl: null, cached: false };
    },
    getMyHostedSessions(account, status, timeFilter, limit) {
      const mine = [...state.sessions.values()]
        .filter((session) => hostsVenue(account, session.venueId))
        .sort((a, b) => b.createdAt - a.createdAt || (a.sessionId < b.sessionId ? -1 : 1));
      const counts = { active: 0, created: 0, terminated: 0, paused: 0 };
      for (const session of mine) {
        const key = session.sessionStatus.toLowerCase();
        if (key in counts) counts[key] += 1;
      }
      const filtered = status ? mine.filter((session) => session.sessionStatus === status) : mine;
      const size = Number.isInteger(limit) && limit > 0 ? limit : 20;
      return {
        totalCount: filtered.length,
        sessions: filtered.slice(0, size).map((session) => ({
          ...session,
          venue: { venueId: session.venueId, venueName: state.venues.get(session.venueId)?.venueName ?? null },
          participantCount: session.everJoined.size,
          duration: session.endedAt && session.startedAt ? session.endedAt - session.startedAt : null,
        })),
        hasMore: filtered.length > size,
        statusCounts: counts,
        appliedFilters: { timeFilter: timeFilter ?? null, status: status ?? null },
      };
    },
    getSessionInfo(account, sessionId) {
      const session = state.sessions.get(sessionId);
      if (!session) return null;
      const venue = state.venues.get(session.venueId);
      const owner = state.accounts.get(session.ownerUsername);
      return {
        ...session,
        hostName: owner?.name ?? null,
        venue,
        textOnly: false,
        inputLanguageName: languageName(session.inputLanguage),
        participantCount: [...session.users.values()].filter((u) => u.connectionStatus === "ACTIVE" && !u.isHost).length,
        isActive: session.sessionStatus === "ACTIVE",
      };
    },
    getSessionUsers(account, sessionId, includeStale) {
      const session = sessionFor(account, sessionId);
      return [...session.users.values()].filter((user) => includeStale || user.connectionStatus === "ACTIVE");
    },
    getMyHostConnection(account, sessionId) {
      const session = sessionFor(account, sessionId);
      return {
        sessionId,
        sessionStatus: session.sessionStatus,
        isOwner: hostsVenue(account, session.venueId),
        hostConnectionStatus: session.hostConnectionStatus,
        hostConnectionId: session.hostConnectionId,
        hostLastActiveAt: session.hostLastActiveAt,
      };
    },
    getEcsServiceStatus(account, regionCode) {
      return ecsRecord(regionCode);
    },
    createHostSession(account, input) {
      if (!hostsVenue(account, input.venueId)) throw new ServiceError("Unauthorized", "Not a host of this venue");
      const { venueId, sessionName, inputLanguage, ...rest } = input;
      const session = newSession({ venueId, sessionName, inputLanguage, ownerUsername: account.username });
      for (const key of ["sessionDescription", "shareWifi", "wifiNetworkName", "wifiPassword", "endpointDelayMs", "sessionContext",
        "sessionContextName", "sessionContextTemplateId", "sessionContextDefaultId", "expectedStartAt", "expectedEndAt"]) {
        if (rest[key] !== undefined) session[key] = rest[key];
      }
      session.createInput = input;
      return { ...session, venueSlug: state.venues.get(venueId).venueSlug, inputLanguageName: languageName(inputLanguage) };
    },
    startHostSession(account, sessionId, connectionId) {
      const session = hostedSession(account, sessionId);
      if (session.sessionStatus === "TERMINATED") throw new ServiceError("SessionTerminated", "Session has ended");
      session.sessionStatus = "ACTIVE";
      session.startedAt ??= now();
      setHostOnline(session, connectionId);
      return { sessionId, sessionStatus: session.sessionStatus, startedAt: session.startedAt };
    },
    exitHostSession(account, sessionId, connectionId) {
      const session = hostedSession(account, sessionId);
      if (session.hostConnectionId === connectionId) setHostOffline(session);
      return true;
    },
    endHostSession(account, sessionId) {
      const session = hostedSession(account, sessionId);
      terminate(session, "HOST_ENDED");
      return {
        sessionId,
        sessionStatus: session.sessionStatus,
        endedAt: session.endedAt,
        duration: session.startedAt ? session.endedAt - session.startedAt : 0,
        totalUsers: session.everJoined.size,
        summary: { participantCount: session.everJoined.size, languagesUsed: [...session.languagesUsed] },
      };
    },
    claimHostSession(account, sessionId, connectionId) {
      const session = hostedSession(account, sessionId);
      if (session.sessionStatus === "TERMINATED") return { success: false, sessionId };
      setHostOnline(session, connectionId);
      return { success: true, sessionId };
    },
    requestHostForceDisconnect(account, sessionId, connectionId) {
      const session = hostedSession(account, sessionId);
      const holder = session.hostConnectionId;
      if (!holder || holder === connectionId) return { success: false, message: "No other connection holds this session", waitSeconds: 0 };
      publish("onHostForceDisconnect", { sessionId, type: "DISCONNECT_REQUEST", targetConnectionId: holder, requestingConnectionId: connectionId });
      return { success: true, message: "Disconnect requested", waitSeconds: state.waitSeconds };
    },
    confirmHostDisconnect(account, sessionId, requestingConnectionId) {
      const session = hostedSession(account, sessionId);
      const holder = session.hostConnectionId;
      session.hostConnectionId = null;
      session.hostLastActiveAt = null;
      session.hostConnectionStatus = "OFFLINE";
      if (holder) statusEvent(session, "HOST_OFFLINE", { hostConnectionStatus: "OFFLINE" });
      publish("onHostForceDisconnect", { sessionId, type: "DISCONNECT_CONFIRMED", targetConnectionId: requestingConnectionId, requestingConnectionId });
      return true;
    },
    forceDisconnectUser(account, sessionId, cognitoUsername) {
      const session = hostedSession(account, sessionId);
      const user = session.users.get(cognitoUsername);
      if (!user) return false;
      user.connectionStatus = "DISCONNECTED";
      user.viewerConnectionId = null;
      publishUser(session, user, USER_LEFT_FIELDS);
      return true;
    },
    heartbeat(account, input) {
      const receivedAt = now();
      const answer = (success, status) => ({ success, serverReceivedAt: receivedAt, serverRespondedAt: now(), status });
      const session = state.sessions.get(input.sessionId);
      const refusal = pickRefusal(state.heartbeatRefusals, input.sessionId);
      if (refusal) return answer(false, refusal.status);
      if (!session) return answer(false, "SESSION_NOT_FOUND");
      if (session.sessionStatus === "TERMINATED") return answer(false, "SESSION_TERMINATED");
      if (input.userType === "HOST") {
        if (!hostsVenue(account, session.venueId)) return answer(false, "NOT_HOST");
        if (session.hostConnectionId !== input.connectionId) return answer(false, "CONNECTION_REPLACED");
        setHostOnline(session, input.connectionId);
        return answer(true, "OK");
      }
      const user = [...session.users.values()].find((u) => u.viewerConnectionId === input.connectionId);
      if (!user || user.connectionStatus !== "ACTIVE") return answer(false, "NOT_CONNECTED");
      user.lastActiveAt = now();
      return answer(true, "OK");
    },
    reportLatency(account, input) {
      const session = state.sessions.get(input.sessionId);
      if (!session) return false;
      if (input.userType === "HOST") {
        session.hostLatencyMs = input.totalRttMs ?? null;
        statusEvent(session, "HOST_LATENCY");
      }
      session.latencyReports = [...(session.latencyReports ?? []), { ...input, at: now() }].slice(-50);
      return true;
    },
    updateHostAudioStreamStatus(account, sessionId, connectionId, active) {
      const session = hostedSession(account, sessionId);
      if (session.hostConnectionId !== connectionId) return false;
      if (active && !session.audioStartedAt) session.audioStartedAt = now();
      if (session.audioStreamActive !== active) {
        session.audioStreamActive = active;
        statusEvent(session, "AUDIO_STREAM_CHANGED");
      }
      return true;
    },
    updateHostSessionLanguage(account, sessionId, connectionId, inputLanguage) {
      const session = hostedSession(account, sessionId);
      session.inputLanguage = inputLanguage;
      statusEvent(session, "LANGUAGE_CHANGED");
      return { sessionId, inputLanguage, inputLanguageName: languageName(inputLanguage) };
    },
    // Arguments left out keep their value; null clears it.
    updateSessionContext(account, args) {
      const session = hostedSession(account, args.sessionId);
      for (const key of ["sessionContext", "sessionContextName", "sessionContextTemplateId", "sessionContextDefaultId"]) {
        if (key in args) session[key] = args[key];
      }
      return true;
    },
    updateSessionEndpointDelay(account, sessionId, endpointDelayMs) {
      hostedSession(account, sessionId).endpointDelayMs = endpointDelayMs;
      return true;
    },
    updateSessionSchedule(account, input) {
      const session = hostedSession(account, input.sessionId);
      for (const key of ["expectedStartAt", "expectedEndAt"]) {
        if (key in input) session[key] = input[key];
      }
      statusEvent(session, "SCHEDULE_UPDATE");
      return { sessionId: session.sessionId, expectedStartAt: session.expectedStartAt, expectedEndAt: session.expectedEndAt };
    },
    updateSessionWifi(account, input) {
      const session = hostedSession(account, input.sessionId);
      for (const key of ["wifiNetworkName", "wifiPassword", "shareWifi"]) if (key in input) session[key] = input[key];
      statusEvent(session, "WIFI_UPDATE");
      return true;
    },
    updateMyVenueWifi(account, input) {
      if (!hostsVenue(account, input.venueId)) throw new ServiceError("Unauthorized", "Not a host of this venue");
      const venue = state.venues.get(input.venueId);
      for (const key of ["wifiNetworkName", "wifiPassword"]) if (key in input) venue[key] = input[key];
      venue.updatedAt = now();
      return { venueId: venue.venueId, wifiNetworkName: venue.wifiNetworkName, wifiPassword: venue.wifiPassword };
    },
    processContextDocument(account, input) {
      const text = Buffer.from(input.documentBase64, "base64").toString("utf8").trim();
      const result = text
        ? {
            requestId: input.requestId,
            context: { general: [{ key: "document", value: input.documentName ?? "document" }], text: text.slice(0, 2000), terms: [], translationTerms: [] },
            contextCharCount: Math.min(text.length, 2000),
            wasReduced: text.length > 2000,
            error: null,
          }
        : { requestId: input.requestId, context: null, contextCharCount: 0, wasReduced: false, error: "The document holds no text" };
      if (state.withheldDocuments > 0) {
        state.withheldDocuments -= 1;
        state.documentResults.push(result);
      } else {
        setTimeout(() => publish("onContextDocumentProcessed", result), 50).unref?.();
      }
      return true;
    },
    requestEcsScaleUp(account, input, regionCode) {
      const ecs = state.ecs;
      ecs.lastAction = "SCALE_UP";
      ecs.lastActionAt = now();
      ecs.lastActionReason = input.reason ?? null;
      if (ecs.runningCount === 0 && ecs.desiredCount === 0) {
        ecs.desiredCount = 1;
        ecs.pendingCount = 1;
        scheduleWorker();
      }
      return ecsRecord(regionCode);
    },
    joinViewerSession(account, input) {
      const session = state.sessions.get(input.sessionId);
      if (!session || session.sessionStatus === "TERMINATED") return null;
      const user = sessionUser(account, {
        selectedLanguage: input.selectedLanguage ?? null,
        selectedLanguageName: input.selectedLanguage ? languageName(input.selectedLanguage) : null,
        viewerConnectionId: input.connectionId,
      });
      session.users.set(account.username, user);
      session.everJoined.add(account.username);
      if (input.selectedLanguage) session.languagesUsed.add(input.selectedLanguage);
      publishUser(session, user);
      return { sessionId: input.sessionId, connectionId: input.connectionId, selectedLanguage: user.selectedLanguage, connectionStatus: "ACTIVE" };
    },
    leaveViewerSession(account, sessionId, connectionId) {
      const session = state.sessions.get(sessionId);
      const user = session?.users.get(account.username);
      if (!user || user.viewerConnectionId !== connectionId) return false;
      user.connectionStatus = "DISCONNECTED";
      user.viewerConnectionId = null;
      publishUser(session, user, USER_LEFT_FIELDS);
      return true;
    },
    joinHostMonitor(account, input) {
      return operations.updateHostMonitor(account, input, true);
    },
    updateHostMonitor(account, input, join = false) {
      const session = hostedSession(account, input.sessionId);
      const key = monitorKey(input);
      const previous = session.monitors.get(key);
      const outputs = input.entries.map((entry) => ({
        outputId: entry.outputId,
        language: entry.language,
        purposes: entry.purposes ?? [],
        connectionStatus: "ACTIVE",
        joinedAt: previous?.outputs.find((o) => o.outputId === entry.outputId)?.joinedAt ?? now(),
        lastActiveAt: now(),
      }));
      session.monitors.set(key, { scope: { ...input, entries: undefined }, outputs, joined: join || previous?.joined });
      return outputs;
    },
    hostMonitorHeartbeat(account, input) {
      const session = hostedSession(account, input.sessionId);
      const refusal = pickRefusal(state.hostMonitorRefusals, input.sessionId);
      const expectedCount = input.entries.length;
      if (refusal) return { success: false, refreshedCount: 0, expectedCount, status: refusal.status };
      if (session.sessionStatus === "TERMINATED") return { success: false, refreshedCount: 0, expectedCount, status: "SESSION_TERMINATED" };
      const set = session.monitors.get(monitorKey(input));
      if (!set) return { success: false, refreshedCount: 0, expectedCount, status: "NOT_JOINED" };
      let refreshed = 0;
      for (const output of set.outputs) {
        if (input.entries.some((entry) => entry.outputId === output.outputId)) {
          output.lastActiveAt = now();
          refreshed += 1;
        }
      }
      return { success: true, refreshedCount: refreshed, expectedCount, status: "OK" };
    },
    leaveHostMonitor(account, input) {
      const session = hostedSession(account, input.sessionId);
      return session.monitors.delete(monitorKey(input));
    },
  };

  return {
    operations,
    findAccount,
    createAccount,
    addHostVenue,
    reset: seed,
    get state() {
      return state;
    },
    // Subscriptions: `matches` picks the payloads of one subscription's arguments.
    listen(field, matches, deliver, args = {}) {
      const listener = { field, matches, deliver, args };
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    // The caption languages someone is subscribed to in a session.
    subscribedLanguages(sessionId) {
      return [...listeners]
        .filter((listener) => listener.field === "onViewerTranslationUpdate" && listener.args.sessionId === sessionId)
        .map((listener) => listener.args.language);
    },
    publish,
    issueCode(email) {
      const code = String(randomInt(0, 1_000_000)).padStart(6, "0");
      state.codes.set(email, code);
      onCode?.(email, code);
      return code;
    },
    lastCode(email) {
      return state.codes.get(String(email).trim().toLowerCase()) ?? null;
    },
    markOtpVerified(account) {
      account.otpVerifiedAt = now();
    },
    terminate(sessionId, reason, type) {
      const session = state.sessions.get(sessionId);
      if (!session) throw new BadInput(`no session ${sessionId}`);
      terminate(session, reason, type);
    },
    statusEvent(sessionId, event) {
      const session = state.sessions.get(sessionId);
      if (!session) throw new BadInput(`no session ${sessionId}`);
      statusEvent(session, requireString(event.type, "type"), event);
    },
    audienceJoin({ sessionId, name, language = "es", cognitoUsername, isHost = false, participantType }) {
      const session = state.sessions.get(sessionId);
      if (!session) throw new BadInput(`no session ${sessionId}`);
      const username = cognitoUsername ?? `viewer-${randomUUID().slice(0, 8)}`;
      const flag = LANGUAGES.find((l) => l.code === language)?.flag ?? null;
      const user = sessionUser(
        { username, name: name ?? username },
        { selectedLanguage: language, selectedLanguageName: languageName(language), selectedLanguageFlag: flag, isHost, ...(participantType ? { participantType } : {}) },
      );
      session.users.set(username, user);
      session.everJoined.add(username);
      session.languagesUsed.add(language);
      publishUser(session, user);
      return { cognitoUsername: username };
    },
    audienceLeave({ sessionId, cognitoUsername }) {
      const user = state.sessions.get(sessionId)?.users.get(cognitoUsername);
      if (!user) throw new BadInput(`no user ${cognitoUsername} in session ${sessionId}`);
      user.connectionStatus = "DISCONNECTED";
      publishUser(state.sessions.get(sessionId), user, USER_LEFT_FIELDS);
      return true;
    },
    refuseHeartbeat({ sessionId = null, status }) {
      state.heartbeatRefusals.push({ sessionId, status: requireString(status, "status") });
    },
    refuseHostMonitorHeartbeat({ sessionId = null, status }) {
      state.hostMonitorRefusals.push({ sessionId, status: requireString(status, "status") });
    },
    withholdDocuments(count) {
      state.withheldDocuments = count;
    },
    releaseDocuments() {
      const results = state.documentResults.splice(0);
      for (const result of results) publish("onContextDocumentProcessed", result);
      return results.length;
    },
    setWaitSeconds(seconds) {
      state.waitSeconds = seconds;
    },
    setWorkers({ desiredCount, runningCount, pendingCount, startMs }) {
      for (const [key, value] of Object.entries({ desiredCount, runningCount, pendingCount })) {
        if (value !== undefined) state.ecs[key] = value;
      }
      if (startMs !== undefined) state.workerStartMs = startMs;
    },
    // Another computer of the session's hosts takes hosting over with `connectionId`: the holder
    // is asked to let go and the session is claimed when it confirms, or after the takeover wait
    // (plus the clients' 2 s grace) when it never does. A session nobody holds is claimed at once.
    takeOver(sessionId, connectionId) {
      const session = state.sessions.get(sessionId);
      if (!session) throw new BadInput(`no session ${sessionId}`);
      if (session.sessionStatus === "TERMINATED") throw new BadInput(`session ${sessionId} has ended`);
      const holder = session.hostConnectionId;
      const takeovers = state.takeovers;
      let timer = null;
      let listener = null;
      const end = () => {
        clearTimeout(timer);
        listeners.delete(listener);
        takeovers.delete(end);
      };
      const claim = () => {
        end();
        if (session.sessionStatus !== "TERMINATED") setHostOnline(session, connectionId);
      };
      if (!holder || holder === connectionId) {
        claim();
        return { connectionId, holder, claimed: true };
      }
      listener = {
        field: "onHostForceDisconnect",
        matches: (payload) => payload.sessionId === sessionId && payload.type === "DISCONNECT_CONFIRMED" && payload.targetConnectionId === connectionId,
        deliver: claim,
        args: { sessionId },
      };
      listeners.add(listener);
      timer = setTimeout(claim, (state.waitSeconds + 2) * 1000);
      timer.unref?.();
      takeovers.add(end);
      publish("onHostForceDisconnect", { sessionId, type: "DISCONNECT_REQUEST", targetConnectionId: holder, requestingConnectionId: connectionId });
      return { connectionId, holder, claimed: false };
    },
    close() {
      endTakeovers();
      clearTimeout(state.workerTimer);
      listeners.clear();
    },
  };
}
