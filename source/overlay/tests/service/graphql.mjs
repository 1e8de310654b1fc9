// GraphQL over HTTP and the subscription side, executed by graphql-js against schema.graphql.
import { readFileSync } from "node:fs";
import { buildSchema, execute, parse, subscribe, validate, Kind } from "graphql";

import { BadInput, ServiceError } from "./model.mjs";

export const schema = buildSchema(readFileSync(new URL("./schema.graphql", import.meta.url), "utf8"));

const UNAUTHORIZED = { errorType: "UnauthorizedException", message: "Valid authorization header not provided." };

// Parses and validates a document: {document, operation, field} or {errors}.
export function checkDocument(query, operationName) {
  if (typeof query !== "string") return { errors: [{ errorType: "MalformedHttpRequestException", message: "query must be a string" }] };
  let document;
  try {
    document = parse(query);
  } catch (error) {
    return { errors: [{ errorType: "MalformedHttpRequestException", message: error.message }] };
  }
  const operations = document.definitions.filter((definition) => definition.kind === Kind.OPERATION_DEFINITION);
  const operation = operationName ? operations.find((o) => o.name?.value === operationName) : operations.length === 1 ? operations[0] : null;
  if (!operation) return { errors: [{ errorType: "ValidationError", message: "Exactly one named operation is required" }] };
  const field = operation.selectionSet.selections.find((selection) => selection.kind === Kind.FIELD)?.name.value;
  const name = operation.name?.value ?? field;
  const problems = validate(schema, document);
  if (problems.length > 0) {
    return { name, errors: problems.map((problem) => ({ errorType: "ValidationError", message: problem.message, locations: problem.locations })) };
  }
  return { document, operation, name, field };
}

export function formatErrors(errors) {
  return errors.map((error) => {
    const original = error.originalError;
    const errorType = original instanceof ServiceError ? original.errorType : original instanceof BadInput ? "BadRequest" : error.errorType ?? "ExecutionError";
    return { message: error.message, errorType, path: error.path, locations: error.locations };
  });
}

// The root resolvers: each root field calls the model with the caller's account.
function rootValue(model, account, regionCode) {
  const ops = model.operations;
  const a = account;
  return {
    checkUserExists: ({ username }) => ops.checkUserExists(username),
    getMyProfile: () => ops.getMyProfile(a),
    getMyHostVenues: () => ops.getMyHostVenues(a),
    getVenue: ({ venueId }) => ops.getVenue(a, venueId),
    getVenueContextTemplates: ({ venueId }) => ops.getVenueContextTemplates(a, venueId),
    getDefaultContextTemplates: () => ops.getDefaultContextTemplates(a),
    getTranscribeLanguages: () => ops.getTranscribeLanguages(a),
    getVoiceLanguages: ({ language, venueId }) => ops.getVoiceLanguages(a, language, venueId),
    getVoicePreview: ({ voiceId, languageCode }) => ops.getVoicePreview(a, voiceId, languageCode),
    getMyHostedSessions: ({ status, timeFilter, limit }) => ops.getMyHostedSessions(a, status, timeFilter, limit),
    getSessionInfo: ({ sessionId }) => ops.getSessionInfo(a, sessionId),
    getSessionUsers: ({ sessionId, includeStale }) => ops.getSessionUsers(a, sessionId, includeStale),
    getMyHostConnection: ({ sessionId }) => ops.getMyHostConnection(a, sessionId),
    getEcsServiceStatus: () => ops.getEcsServiceStatus(a, regionCode),
    createHostSession: ({ input }) => ops.createHostSession(a, input),
    startHostSession: ({ sessionId, connectionId }) => ops.startHostSession(a, sessionId, connectionId),
    exitHostSession: ({ sessionId, connectionId }) => ops.exitHostSession(a, sessionId, connectionId),
    endHostSession: ({ sessionId, connectionId }) => ops.endHostSession(a, sessionId, connectionId),
    claimHostSession: ({ sessionId, connectionId }) => ops.claimHostSession(a, sessionId, connectionId),
    requestHostForceDisconnect: ({ sessionId, connectionId }) => ops.requestHostForceDisconnect(a, sessionId, connectionId),
    confirmHostDisconnect: ({ sessionId, requestingConnectionId }) => ops.confirmHostDisconnect(a, sessionId, requestingConnectionId),
    forceDisconnectUser: ({ sessionId, cognitoUsername }) => ops.forceDisconnectUser(a, sessionId, cognitoUsername),
    heartbeat: ({ input }) => ops.heartbeat(a, input),
    reportLatency: ({ input }) => ops.reportLatency(a, input),
    updateHostAudioStreamStatus: ({ sessionId, connectionId, active }) => ops.updateHostAudioStreamStatus(a, sessionId, connectionId, active),
    updateHostSessionLanguage: ({ sessionId, connectionId, inputLanguage }) => ops.updateHostSessionLanguage(a, sessionId, connectionId, inputLanguage),
    updateSessionContext: (args) => ops.updateSessionContext(a, args),
    updateSessionEndpointDelay: ({ sessionId, endpointDelayMs }) => ops.updateSessionEndpointDelay(a, sessionId, endpointDelayMs),
    updateSessionSchedule: ({ input }) => ops.updateSessionSchedule(a, input),
    updateSessionWifi: ({ input }) => ops.updateSessionWifi(a, input),
    updateMyVenueWifi: ({ input }) => ops.updateMyVenueWifi(a, input),
    processContextDocument: ({ input }) => ops.processContextDocument(a, input),
    requestEcsScaleUp: ({ input }) => ops.requestEcsScaleUp(a, input, regionCode),
    joinViewerSession: ({ input }) => ops.joinViewerSession(a, input),
    leaveViewerSession: ({ sessionId, connectionId }) => ops.leaveViewerSession(a, sessionId, connectionId),
    joinHostMonitor: ({ input }) => ops.joinHostMonitor(a, input),
    updateHostMonitor: ({ input }) => ops.updateHostMonitor(a, input),
    hostMonitorHeartbeat: ({ input }) => ops.hostMonitorHeartbeat(a, input),
    leaveHostMonitor: ({ input }) => ops.leaveHostMonitor(a, input),
  };
}

// Which payloads of a field reach a subscription made with these arguments.
const MATCHERS = {
  onViewerTranslationUpdate: (args) => (payload) =>
    payload.sessionId === args.sessionId && (payload.targetLanguage ?? payload.language) === args.language,
  onSessionUsersUpdate: (args) => (payload) => payload.sessionId === args.sessionId,
  onSessionStatusUpdate: (args) => (payload) => payload.sessionId === args.sessionId,
  onHostForceDisconnect: (args) => (payload) => payload.sessionId === args.sessionId,
  onContextDocumentProcessed: (args) => (payload) => payload.requestId === args.requestId,
};

// A push-driven async iterator of source events for graphql-js's subscribe.
function eventStream(model, field, args) {
  const queue = [];
  let wake = null;
  let done = false;
  const stop = model.listen(field, MATCHERS[field](args), (payload) => {
    queue.push({ [field]: payload });
    wake?.();
  }, args);
  return {
    [Symbol.asyncIterator]() {
      return this;
    },
    async next() {
      while (!done && queue.length === 0) await new Promise((resolve) => (wake = resolve));
      wake = null;
      return done ? { value: undefined, done: true } : { value: queue.shift(), done: false };
    },
    async return() {
      done = true;
      stop();
      wake?.();
      return { value: undefined, done: true };
    },
  };
}

export function executeOperation({ model, account, regionCode, checked, variables }) {
  return execute({ schema, document: checked.document, operationName: checked.name, variableValues: variables, rootValue: rootValue(model, account, regionCode) });
}

// Starts a subscription; answers {iterator} (results shaped by the selection) or {errors}.
export async function startSubscription({ model, checked, variables }) {
  if (checked.operation.operation !== "subscription") return { errors: [{ errorType: "ValidationError", message: "Not a subscription" }] };
  const root = {};
  for (const field of Object.keys(MATCHERS)) root[field] = (args) => eventStream(model, field, args);
  const result = await subscribe({ schema, document: checked.document, operationName: checked.name, variableValues: variables, rootValue: root });
  if (!result[Symbol.asyncIterator]) return { errors: formatErrors(result.errors ?? []) };
  return { iterator: result };
}

export { UNAUTHORIZED };
