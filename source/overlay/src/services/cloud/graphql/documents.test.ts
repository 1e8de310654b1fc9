import { readFileSync } from "node:fs";
import { resolve } from "node:path";

import { buildSchema, Kind, parse, validate, type FieldNode, type SelectionSetNode } from "graphql";
import { describe, expect, it } from "vitest";

import * as documents from "./documents";

// Operation, kind, variables and selection as the service expects them; "scalar" is a root field
// without a selection.
const EXPECTED: [string, string, string, string][] = [
  ["CheckUserExists", "query", "username: String!", "success userExists hasPassword message suggestedMethod"],
  ["GetMyProfile", "query", "none", "cognitoUsername name identifierType email phoneNumber canHost isAdmin betaAccess profileComplete hasPassword emailVerifiedViaOtp otpVerifiedAt createdAt"],
  ["GetMyHostVenues", "query", "none", "venueId venueSlug venueName venueAddress displayName wifiNetworkName wifiPassword email activeSessionsCount"],
  ["GetVenue", "query", "venueId: String!", "venueId venueSlug venueName venueAddress venueDescription unlisted maxLanguages denomination pastorName phoneNumber website email createdAt updatedAt status maxParticipants voiceSettings { allowedEngines oneVoicePerLanguage textOnly sonioxEnabled } wifiNetworkName wifiPassword displayName logoDarkKey logoLightKey iconDarkKey iconLightKey primaryColor headerBgColor backgroundColor backgroundType"],
  ["GetVenueContextTemplates", "query", "venueId: String!", "venueId contextId name description context { general { key value } text terms translationTerms { source target } } createdBy createdAt updatedAt isDefault"],
  ["GetDefaultContextTemplates", "query", "none", "contextId name description category context { general { key value } text terms translationTerms { source target } } isActive sortOrder createdBy createdAt updatedAt"],
  ["GetTranscribeLanguages", "query", "none", "languages { code name flag isFavorite rtl } count service"],
  ["GetVoiceLanguages", "query", "language: String!, venueId: String!", "voices { id name languageCode languageName gender supportedEngines dialectLabel showAlways tier } count service"],
  ["GetVoicePreview", "query", "voiceId: String!, languageCode: String!", "voiceId languageCode audioUrl cached"],
  ["GetMyHostedSessions", "query", "status: String, timeFilter: String, limit: Int", "totalCount sessions { sessionId sessionName sessionDescription venue { venueId venueName } sessionStatus reportStatus participantCount startedAt endedAt duration createdAt } hasMore statusCounts { active created terminated paused } appliedFilters { timeFilter status }"],
  ["GetSessionInfo", "query", "sessionId: String!", "sessionId sessionName sessionDescription hostName venue { venueId venueSlug venueName venueAddress wifiNetworkName wifiPassword unlisted displayName logoDarkKey logoLightKey iconDarkKey iconLightKey primaryColor headerBgColor backgroundColor backgroundType } textOnly createdAt terminationReason audioStartedAt sessionStatus inputLanguage inputLanguageName participantCount isActive hostConnectionStatus startedAt shareWifi wifiNetworkName wifiPassword expectedStartAt expectedEndAt sessionContext { general { key value } text terms translationTerms { source target } } sessionContextName sessionContextTemplateId sessionContextDefaultId endpointDelayMs"],
  ["GetSessionUsers", "query", "sessionId: String!, includeStale: Boolean", "cognitoUsername name selectedLanguage selectedLanguageName selectedLanguageFlag selectedVoice connectionStatus connectedAt lastActiveAt latencyMs isHost"],
  ["GetMyHostConnection", "query", "sessionId: String!", "sessionId sessionStatus isOwner hostConnectionStatus hostConnectionId hostLastActiveAt"],
  ["GetEcsServiceStatus", "query", "none", "regionCode clusterName serviceName desiredCount runningCount pendingCount lastAction lastActionAt lastActionReason alwaysOnActive alwaysOnScheduleId alwaysOnDesiredCount"],
  ["CreateHostSession", "mutation", "input: CreateHostSessionInput!", "sessionId sessionName sessionDescription venueId venueSlug inputLanguage inputLanguageName sessionStatus createdAt"],
  ["StartHostSession", "mutation", "sessionId: String!, connectionId: String!", "sessionId sessionStatus startedAt"],
  ["ExitHostSession", "mutation", "sessionId: String!, connectionId: String!", "scalar"],
  ["EndHostSession", "mutation", "sessionId: String!, connectionId: String!", "sessionId sessionStatus endedAt duration totalUsers summary { participantCount languagesUsed }"],
  ["ClaimHostSession", "mutation", "sessionId: String!, connectionId: String!", "success sessionId"],
  ["RequestHostForceDisconnect", "mutation", "sessionId: String!, connectionId: String!", "success message waitSeconds"],
  ["ConfirmHostDisconnect", "mutation", "sessionId: String!, requestingConnectionId: String!", "scalar"],
  ["ForceDisconnectUser", "mutation", "sessionId: String!, cognitoUsername: String!", "scalar"],
  ["Heartbeat", "mutation", "input: HeartbeatInput!", "success serverReceivedAt serverRespondedAt status"],
  ["ReportLatency", "mutation", "input: ReportLatencyInput!", "scalar"],
  ["UpdateHostAudioStreamStatus", "mutation", "sessionId: String!, connectionId: String!, active: Boolean!", "scalar"],
  ["UpdateHostSessionLanguage", "mutation", "sessionId: String!, connectionId: String!, inputLanguage: String!", "sessionId inputLanguage inputLanguageName"],
  ["UpdateSessionContext", "mutation", "sessionId: String!, sessionContext: SonioxContextInput, sessionContextName: String, sessionContextTemplateId: String, sessionContextDefaultId: String", "scalar"],
  ["UpdateSessionEndpointDelay", "mutation", "sessionId: String!, endpointDelayMs: Int!", "scalar"],
  ["UpdateSessionSchedule", "mutation", "input: UpdateSessionScheduleInput!", "sessionId expectedStartAt expectedEndAt"],
  ["UpdateSessionWifi", "mutation", "input: UpdateSessionWifiInput!", "scalar"],
  ["UpdateMyVenueWifi", "mutation", "input: UpdateMyVenueWifiInput!", "venueId wifiNetworkName wifiPassword"],
  ["ProcessContextDocument", "mutation", "input: ProcessContextDocumentInput!", "scalar"],
  ["RequestEcsScaleUp", "mutation", "input: RequestEcsScaleUpInput!", "regionCode clusterName serviceName desiredCount runningCount pendingCount lastAction lastActionAt lastActionReason alwaysOnActive alwaysOnScheduleId alwaysOnDesiredCount"],
  ["JoinViewerSession", "mutation", "input: JoinViewerSessionInput!", "sessionId connectionId selectedLanguage connectionStatus"],
  ["LeaveViewerSession", "mutation", "sessionId: String!, connectionId: String!", "scalar"],
  ["JoinHostMonitor", "mutation", "input: HostMonitorSetInput!", "outputId language purposes connectionStatus joinedAt lastActiveAt"],
  ["UpdateHostMonitor", "mutation", "input: HostMonitorSetInput!", "outputId language purposes connectionStatus joinedAt lastActiveAt"],
  ["HostMonitorHeartbeat", "mutation", "input: HostMonitorSetInput!", "success refreshedCount expectedCount status"],
  ["LeaveHostMonitor", "mutation", "input: HostMonitorScopeInput!", "scalar"],
  ["OnViewerTranslationUpdate", "subscription", "sessionId: String!, language: String!", "sessionId originalText translatedText sourceLanguage targetLanguage language isPartial resultId timestamp"],
  ["OnSessionUsersUpdate", "subscription", "sessionId: String!", "sessionId user { cognitoUsername name selectedLanguage selectedLanguageName selectedLanguageFlag selectedVoice connectionStatus connectedAt lastActiveAt latencyMs isHost }"],
  ["OnSessionStatusUpdate", "subscription", "sessionId: String!", "sessionId type hostConnectionStatus sessionStatus audioStreamActive inputLanguage inputLanguageName hostLatencyMs expectedStartAt expectedEndAt timestamp"],
  ["OnHostForceDisconnect", "subscription", "sessionId: String!", "sessionId type targetConnectionId requestingConnectionId"],
  ["OnContextDocumentProcessed", "subscription", "requestId: String!", "requestId context { general { key value } text terms translationTerms { source target } } contextCharCount wasReduced error"],
];

function selectionText(set: SelectionSetNode | undefined): string {
  if (!set) return "scalar";
  return set.selections
    .map((selection) => {
      if (selection.kind !== Kind.FIELD) throw new Error(`unexpected ${selection.kind}`);
      expect(selection.alias).toBeUndefined();
      expect(selection.directives ?? []).toEqual([]);
      return selection.selectionSet ? `${selection.name.value} { ${selectionText(selection.selectionSet)} }` : selection.name.value;
    })
    .join(" ");
}

// The stand-in service's copy of the service's schema.
const schema = buildSchema(readFileSync(resolve(__dirname, "../../../../tests/service/schema.graphql"), "utf8"));

describe("GraphQL documents", () => {
  it.each(EXPECTED.map(([name]) => name))("%s is valid against the service's schema", (name) => {
    expect(validate(schema, parse((documents as Record<string, string>)[name])).map((error) => error.message)).toEqual([]);
  });

  it("holds exactly the 44 operations: 14 queries, 25 mutations and 5 subscriptions", () => {
    expect(Object.keys(documents).sort()).toEqual(EXPECTED.map(([name]) => name).sort());
    const kinds = EXPECTED.map(([, kind]) => kind);
    expect([kinds.filter((k) => k === "query").length, kinds.filter((k) => k === "mutation").length, kinds.filter((k) => k === "subscription").length]).toEqual([14, 25, 5]);
  });

  it.each(EXPECTED)("%s is a %s with (%s) selecting %s", (name, kind, variables, selection) => {
    const text = (documents as Record<string, string>)[name];
    const parsed = parse(text);
    expect(parsed.definitions).toHaveLength(1);
    const [operation] = parsed.definitions;
    if (operation.kind !== Kind.OPERATION_DEFINITION) throw new Error("not an operation");
    expect(operation.name?.value).toBe(name);
    expect(operation.operation).toBe(kind);
    const declared = (operation.variableDefinitions ?? []).map((definition) => {
      expect(definition.defaultValue).toBeUndefined();
      return `${definition.variable.name.value}: ${text.slice(definition.type.loc!.start, definition.type.loc!.end)}`;
    });
    expect(declared.join(", ") || "none").toBe(variables);
    expect(operation.selectionSet.selections).toHaveLength(1);
    const root = operation.selectionSet.selections[0] as FieldNode;
    expect(root.kind).toBe(Kind.FIELD);
    expect(root.name.value).toBe(name[0].toLowerCase() + name.slice(1));
    expect(root.alias).toBeUndefined();
    // Every argument is bound to the variable of the same name, in the declared order.
    const args = (root.arguments ?? []).map((argument) => {
      if (argument.value.kind !== Kind.VARIABLE) throw new Error(`${argument.name.value} is not bound to a variable`);
      expect(argument.value.name.value).toBe(argument.name.value);
      return argument.name.value;
    });
    expect(args).toEqual((operation.variableDefinitions ?? []).map((definition) => definition.variable.name.value));
    expect(selectionText(root.selectionSet)).toBe(selection);
  });
});
