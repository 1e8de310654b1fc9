// The control API: one method per action, each taking one record. The HTTP control port calls
// them by name (POST /<action> with a JSON body, or GET /<action>?<fields>); bad input throws
// BadInput (HTTP 400) before anything changes.
import { randomUUID } from "node:crypto";
import { decodeJwt } from "jose";

import { TOKEN_EXPIRED } from "./disruptions.mjs";
import { BadInput } from "./model.mjs";
import { DEFAULT_ROTATION_GRACE_SECONDS } from "./tokens.mjs";

const isRecord = (value) => value !== null && typeof value === "object" && !Array.isArray(value);

function text(value, what, { optional = false } = {}) {
  if (value === undefined && optional) return undefined;
  if (typeof value !== "string" || value.trim() === "") throw new BadInput(`${what} must be a non-empty string`);
  return value;
}

function count(value, what, { min = 0, max = 1_000_000, optional = false } = {}) {
  if (value === undefined && optional) return undefined;
  const number = typeof value === "string" && value.trim() !== "" ? Number(value) : value;
  if (!Number.isInteger(number) || number < min || number > max) throw new BadInput(`${what} must be an integer from ${min} to ${max}`);
  return number;
}

// A session as plain data (no maps), for tests to read.
function snapshot(session) {
  const { users, everJoined, languagesUsed, monitors, ...rest } = session;
  return {
    ...rest,
    users: [...users.values()],
    participantCount: everJoined.size,
    languagesUsed: [...languagesUsed],
    monitors: [...monitors.values()].map((set) => ({ ...set, scope: { ...set.scope } })),
  };
}

export function createControl({ model, tokens, primaryPool, faults, disruptions, realtime, cognito, audio, audioConnections, requests, clearRequests }) {
  const sessionOf = (sessionId) => {
    const session = model.state.sessions.get(text(sessionId, "sessionId"));
    if (!session) throw new BadInput(`no session ${sessionId}`);
    return session;
  };
  const accountOf = (email) => {
    const account = model.findAccount(text(email, "email"));
    if (!account) throw new BadInput(`no account ${email}`);
    return account;
  };
  const withRecord = (action) => (argument = {}) => {
    if (!isRecord(argument)) throw new BadInput("the argument must be a JSON object");
    return action(argument);
  };

  const actions = {
    // Back to the seeded state: demo accounts, venue and session; no faults, codes or log.
    reset() {
      model.reset();
      cognito.reset();
      audio.reset();
      faults.reset();
      disruptions.reset();
      tokens.setLifetimes({ accessSeconds: 3600, idSeconds: 3600, refreshSeconds: 30 * 86400 });
      tokens.setRotationGrace(DEFAULT_ROTATION_GRACE_SECONDS);
      clearRequests();
      return true;
    },
    // `venueId` null makes an account that hosts no venue; absent gives it a venue of its own.
    // `withoutProfile` true makes one whose profile read answers null.
    createAccount({ email, password = null, name, canHost = true, venueId, withoutProfile = false }) {
      text(email, "email");
      if (password !== null) text(password, "password");
      if (name !== undefined) text(name, "name");
      if (typeof canHost !== "boolean") throw new BadInput("canHost must be a boolean");
      if (venueId !== undefined && venueId !== null) text(venueId, "venueId");
      if (typeof withoutProfile !== "boolean") throw new BadInput("withoutProfile must be a boolean");
      return model.createAccount({ email, password, name, canHost, venueId, withoutProfile });
    },
    addVenue({ email, venueName }) {
      return model.addHostVenue(accountOf(email), text(venueName, "venueName"));
    },
    account({ email }) {
      const account = accountOf(email);
      return { username: account.username, sub: account.sub, email: account.email, name: account.name, hasPassword: account.password !== null };
    },
    lastCode({ email }) {
      accountOf(email);
      return model.lastCode(email);
    },
    setTokenLifetimes({ accessSeconds, idSeconds, refreshSeconds }) {
      const next = {
        accessSeconds: count(accessSeconds, "accessSeconds", { min: 1, max: 86400, optional: true }),
        idSeconds: count(idSeconds, "idSeconds", { min: 1, max: 86400, optional: true }),
        refreshSeconds: count(refreshSeconds, "refreshSeconds", { min: 1, max: 3650 * 86400, optional: true }),
      };
      tokens.setLifetimes(Object.fromEntries(Object.entries(next).filter(([, value]) => value !== undefined)));
      return { ...tokens.lifetimes };
    },
    // How long a rotated-out refresh token stays usable (0 to 60 s; 10 s after a reset).
    setRefreshGrace({ seconds }) {
      tokens.setRotationGrace(count(seconds, "seconds", { max: 60 }));
      return true;
    },
    // An id token of a sign-in of the account at the primary region, as a password sign-in gets
    // it, with its jti (the tokenId of the audio handshakes it passes).
    async issueIdToken({ email }) {
      const { IdToken } = await tokens.signIn(primaryPool, accountOf(email));
      return { idToken: IdToken, tokenId: decodeJwt(IdToken).jti };
    },
    // Revokes every refresh token of the account and the tokens they made.
    revokeTokens({ email }) {
      return tokens.revokeUser(accountOf(email).username);
    },
    // Lets the account's refresh tokens run out (the refresh then fails with NotAuthorizedException).
    expireRefreshTokens({ email }) {
      tokens.expireRefreshTokens(accountOf(email).username);
      return true;
    },
    pushCaption({ sessionId, language, translatedText, originalText = "", sourceLanguage, isPartial = false, resultId, timestamp }) {
      const session = sessionOf(sessionId);
      text(language, "language");
      text(translatedText, "translatedText");
      if (typeof originalText !== "string") throw new BadInput("originalText must be a string");
      if (typeof isPartial !== "boolean") throw new BadInput("isPartial must be a boolean");
      const event = {
        sessionId: session.sessionId,
        originalText,
        translatedText,
        sourceLanguage: sourceLanguage ?? session.inputLanguage,
        targetLanguage: language,
        language,
        isPartial,
        resultId: resultId === undefined ? randomUUID() : text(resultId, "resultId"),
        timestamp: timestamp ?? Date.now(),
      };
      model.publish("onViewerTranslationUpdate", event);
      return event;
    },
    pushStatus({ sessionId, type, ...fields }) {
      sessionOf(sessionId);
      model.statusEvent(sessionId, { ...fields, type: text(type, "type") });
      return true;
    },
    // Ends a session from the service side (reason "ADMIN" unless given), with its status event.
    terminateSession({ sessionId, reason = "ADMIN", type = "SESSION_TERMINATED" }) {
      sessionOf(sessionId);
      model.terminate(sessionId, text(reason, "reason"), text(type, "type"));
      return true;
    },
    // Another computer takes hosting over (a fresh connection id unless given): see model.takeOver.
    takeOverHosting({ sessionId, connectionId = `standin-${randomUUID()}` }) {
      sessionOf(sessionId);
      return model.takeOver(sessionId, text(connectionId, "connectionId"));
    },
    audienceJoin({ sessionId, name, language, cognitoUsername, isHost, participantType }) {
      sessionOf(sessionId);
      if (name !== undefined) text(name, "name");
      if (language !== undefined) text(language, "language");
      if (cognitoUsername !== undefined) text(cognitoUsername, "cognitoUsername");
      if (isHost !== undefined && typeof isHost !== "boolean") throw new BadInput("isHost must be a boolean");
      return model.audienceJoin({ sessionId, name, language, cognitoUsername, isHost, participantType });
    },
    audienceLeave({ sessionId, cognitoUsername }) {
      sessionOf(sessionId);
      return model.audienceLeave({ sessionId, cognitoUsername: text(cognitoUsername, "cognitoUsername") });
    },
    dropSockets() {
      return realtime.dropSockets();
    },
    // The service's error on every open subscription now, "Token has expired." unless given.
    failSubscriptions({ errorType = TOKEN_EXPIRED.errorType, message = TOKEN_EXPIRED.message }) {
      return realtime.failSubscriptions([{ errorType: text(errorType, "errorType"), message: text(message, "message") }]);
    },
    // The next real-time handshake is answered with connection_error 401.
    refuseNextHandshake() {
      disruptions.refuseNextHandshake();
      return true;
    },
    // Drops every real-time socket, then drops every request and upgrade of the region servers
    // (sign-in, GraphQL, real-time) for `seconds`; the audio endpoint stays up.
    outage({ seconds }) {
      disruptions.startOutage(count(seconds, "seconds", { min: 1, max: 600 }) * 1000);
      return realtime.dropSockets();
    },
    // The whole service out for `seconds`, as the network makes it: every real-time and audio
    // connection is cut, then the region servers drop every request and upgrade and the audio
    // endpoint every new connection, the audio endpoint for `audioSeconds` when that is longer.
    // Answers {realtime, audio}, the connections cut.
    serviceOutage({ seconds, audioSeconds }) {
      const ms = count(seconds, "seconds", { min: 1, max: 600 }) * 1000;
      const audioMs = count(audioSeconds ?? seconds, "audioSeconds", { min: 1, max: 600 }) * 1000;
      disruptions.startOutage(ms, { audioMs: Math.max(ms, audioMs) });
      return { realtime: realtime.dropSockets(), audio: audioConnections.dropAll() };
    },
    // Ends an outage at once, the audio endpoint's too.
    endOutage() {
      disruptions.endOutage();
      return true;
    },
    failNext(argument) {
      faults.failNext({ ...argument, count: count(argument.count ?? 1, "count", { min: 1 }) });
      return true;
    },
    delayNext(argument) {
      faults.delayNext({ ...argument, count: count(argument.count ?? 1, "count", { min: 1 }), ms: count(argument.ms, "ms", { max: 600_000 }) });
      return true;
    },
    // The operations whose calls have arrived and wait for their delayed answer, one per call.
    delayedCalls() {
      return faults.delayedNow();
    },
    // The next `count` calls of `operation` get no answer at all; each is held until its socket
    // closes.
    holdNext(argument) {
      faults.holdNext({ ...argument, count: count(argument.count ?? 1, "count", { min: 1 }) });
      return true;
    },
    // Closes the sockets of the calls held so far; answers how many.
    closeHeld() {
      return faults.closeHeld();
    },
    // The request log (no token, code or password is ever in it), filtered by the given fields.
    requests({ since = 0, service, operation }) {
      const after = count(since, "since", { max: Number.MAX_SAFE_INTEGER });
      return requests.filter((entry) => entry.seq > after && (!service || entry.service === service) && (!operation || entry.operation === operation));
    },
    clearRequests() {
      clearRequests();
      return true;
    },
    sessions() {
      return [...model.state.sessions.values()].map(snapshot);
    },
    session({ sessionId }) {
      return snapshot(sessionOf(sessionId));
    },
    refuseNextHeartbeat({ sessionId, status }) {
      if (sessionId !== undefined) sessionOf(sessionId);
      model.refuseHeartbeat({ sessionId, status: text(status, "status") });
      return true;
    },
    refuseNextHostMonitorHeartbeat({ sessionId, status }) {
      if (sessionId !== undefined) sessionOf(sessionId);
      model.refuseHostMonitorHeartbeat({ sessionId, status: text(status, "status") });
      return true;
    },
    setWaitSeconds({ seconds }) {
      model.setWaitSeconds(count(seconds, "seconds", { max: 3600 }));
      return true;
    },
    // The next `count` document results are kept back until releaseDocuments.
    withholdDocuments({ count: number = 1 }) {
      model.withholdDocuments(count(number, "count"));
      return true;
    },
    releaseDocuments() {
      return model.releaseDocuments();
    },
    setWorkers({ desiredCount, runningCount, pendingCount, startMs }) {
      model.setWorkers({
        desiredCount: count(desiredCount, "desiredCount", { max: 100, optional: true }),
        runningCount: count(runningCount, "runningCount", { max: 100, optional: true }),
        pendingCount: count(pendingCount, "pendingCount", { max: 100, optional: true }),
        startMs: count(startMs, "startMs", { max: 600_000, optional: true }),
      });
      return { ...model.state.ecs };
    },
  };
  return Object.fromEntries(Object.entries({ ...actions, ...audio.control }).map(([name, action]) => [name, withRecord(action)]));
}
