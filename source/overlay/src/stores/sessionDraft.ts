// Session form rules: the draft every form, preset, last draft and schedule holds, its defaults and
// copies, and the one validation that turns a draft into the CreateHostSession input.

import type { SessionContext } from "../services/cloud/graphql/types";
import { isRecord } from "../services/isRecord";
import { cutFields, isFiniteNumber, isFlag, isText, listOf, nullable, oneOf, optional, shaped, type FieldCheck } from "../services/storedFields";

export type { SessionContext };

export type ContextMode = "none" | "custom" | "template" | "default";

export interface SessionDraft {
  sessionName: string;
  sessionDescription: string;
  inputLanguage: string;
  sendTranscription: boolean;
  sendSummary: boolean;
  reportsEmail: string;
  sendStats: boolean;
  statsEmail: string;
  wifiNetworkName: string;
  wifiPassword: string;
  shareWifi: boolean;
  expectedStartAt: string;
  expectedEndAt: string;
  contextMode: ContextMode;
  customContext: SessionContext | null;
  endpointDelayMs: number;
  inputDeviceId: string;
  sessionContextTemplateId?: string | null;
  sessionContextDefaultId?: string | null;
  // Further fields of forms and schedules travel unchanged.
  [further: string]: unknown;
}

// What the rules read of a venue.
export interface DraftVenue {
  venueId: string;
  email?: string | null;
  wifiNetworkName?: string | null;
  wifiPassword?: string | null;
}

// A type alias, so that it passes where the service expects a plain record.
export type CreateHostSessionInput = {
  venueId: string;
  sessionName: string;
  inputLanguage: string;
  sendTranscription: boolean;
  sendSummary: boolean;
  sendStats: boolean;
  shareWifi: boolean;
  sessionDescription?: string;
  reportsEmail?: string;
  statsEmail?: string;
  wifiNetworkName?: string;
  wifiPassword?: string;
  endpointDelayMs?: number;
  sessionContext?: SessionContext;
  sessionContextName?: string;
  sessionContextTemplateId?: string;
  sessionContextDefaultId?: string;
};

export const DEFAULT_ENDPOINT_DELAY_MS = 2000;
// The endpoint delays the forms offer, in milliseconds.
export const ENDPOINT_DELAY_CHOICES = [500, 1000, 1500, 2000, 2500, 3000] as const;

// The delay itself when the forms offer it, else the default.
export function listedEndpointDelay(delay: unknown): number {
  return (ENDPOINT_DELAY_CHOICES as readonly unknown[]).includes(delay) ? (delay as number) : DEFAULT_ENDPOINT_DELAY_MS;
}
export const SESSION_NAME_MAX_UNITS = 120;
export const CUSTOM_CONTEXT_NAME = "Custom context";
const COPY_SUFFIX = " (copy)";

export const DRAFT_ERRORS = {
  nameRequired: "Session name is required",
  nameTooLong: "Session name must be 120 characters or fewer",
  languageRequired: "Choose a source language",
  emailRequired: "Email is required",
} as const;

export function defaultSessionDraft(venue?: Omit<DraftVenue, "venueId"> | null): SessionDraft {
  return {
    sessionName: "",
    sessionDescription: "",
    inputLanguage: "",
    sendTranscription: false,
    sendSummary: false,
    reportsEmail: venue?.email ?? "",
    sendStats: true,
    statsEmail: venue?.email ?? "",
    wifiNetworkName: venue?.wifiNetworkName ?? "",
    wifiPassword: venue?.wifiPassword ?? "",
    shareWifi: true,
    expectedStartAt: "",
    expectedEndAt: "",
    contextMode: "none",
    customContext: null,
    endpointDelayMs: DEFAULT_ENDPOINT_DELAY_MS,
    inputDeviceId: "",
  };
}

// Stored drafts never keep Wi-Fi: where a restored draft's Wi-Fi is blank, the venue's defaults
// fill it, as in a fresh form.
function withVenueWifi(draft: SessionDraft, venue: Omit<DraftVenue, "venueId"> | null | undefined): SessionDraft {
  if (!venue || draft.wifiNetworkName.trim() !== "" || draft.wifiPassword !== "") return draft;
  return { ...draft, wifiNetworkName: venue.wifiNetworkName ?? "", wifiPassword: venue.wifiPassword ?? "" };
}

const maybe = (check: FieldCheck) => optional(nullable(check));

const STORED_CONTEXT = shaped({
  general: maybe(listOf(shaped({ key: isText, value: isText }))),
  text: maybe(isText),
  terms: maybe(listOf(isText)),
  translationTerms: maybe(listOf(shaped({ source: isText, target: isText }))),
});

// The fields the session forms read, with the types they read them as; absent ones take defaults.
const STORED_DRAFT_FIELDS: Record<string, FieldCheck> = {
  sessionName: optional(isText),
  sessionDescription: optional(isText),
  inputLanguage: optional(isText),
  sendTranscription: optional(isFlag),
  sendSummary: optional(isFlag),
  reportsEmail: optional(isText),
  sendStats: optional(isFlag),
  statsEmail: optional(isText),
  wifiNetworkName: optional(isText),
  wifiPassword: optional(isText),
  shareWifi: optional(isFlag),
  expectedStartAt: optional(isText),
  expectedEndAt: optional(isText),
  contextMode: optional(oneOf("none", "custom", "template", "default")),
  customContext: maybe(STORED_CONTEXT),
  endpointDelayMs: optional(isFiniteNumber),
  inputDeviceId: optional(isText),
  inputDeviceFallback: optional(isFlag),
  sessionContextTemplateId: maybe(isText),
  sessionContextDefaultId: maybe(isText),
};

// A stored draft (preset, last draft, schedule) the forms can read, its name cut to the form's
// limit and an endpoint delay the forms do not offer set to the default; null when a field has
// another type.
export function readStoredDraft(value: unknown): Partial<SessionDraft> | null {
  if (!isRecord(value)) return null;
  for (const [name, check] of Object.entries(STORED_DRAFT_FIELDS)) if (!check(value[name])) return null;
  const draft = cutFields(value as Partial<SessionDraft>, { sessionName: SESSION_NAME_MAX_UNITS });
  if (draft.endpointDelayMs === undefined || listedEndpointDelay(draft.endpointDelayMs) === draft.endpointDelayMs) return draft;
  return { ...draft, endpointDelayMs: DEFAULT_ENDPOINT_DELAY_MS };
}

export function copySessionDraft(last: Partial<SessionDraft>, venue?: Omit<DraftVenue, "venueId"> | null): SessionDraft {
  const draft: SessionDraft = { ...defaultSessionDraft(), ...last, expectedStartAt: "", expectedEndAt: "" };
  if (!draft.sessionName.endsWith(COPY_SUFFIX)) draft.sessionName += COPY_SUFFIX;
  return withVenueWifi(draft, venue);
}

export function draftFromPreset(preset: { draft: Partial<SessionDraft> }, venue?: Omit<DraftVenue, "venueId"> | null): SessionDraft {
  return withVenueWifi({ ...defaultSessionDraft(), ...preset.draft, expectedStartAt: "", expectedEndAt: "" }, venue);
}

export function initialSessionDraft(sources: {
  preset?: { draft: Partial<SessionDraft> } | null;
  last?: Partial<SessionDraft> | null;
  venue?: Omit<DraftVenue, "venueId"> | null;
}): SessionDraft {
  if (sources.preset) return draftFromPreset(sources.preset, sources.venue);
  if (sources.last) return copySessionDraft(sources.last, sources.venue);
  return defaultSessionDraft(sources.venue);
}

// Only the non-empty parts; nothing when no part has content.
export function cleanSessionContext(context: SessionContext | null | undefined): SessionContext | undefined {
  if (!context) return undefined;
  const clean: SessionContext = {};
  if (context.general && context.general.length > 0) clean.general = context.general;
  if (typeof context.text === "string" && context.text !== "") clean.text = context.text;
  if (context.terms && context.terms.length > 0) clean.terms = context.terms;
  if (context.translationTerms && context.translationTerms.length > 0) clean.translationTerms = context.translationTerms;
  return Object.keys(clean).length > 0 ? clean : undefined;
}

export function contextGeneralValue(context: SessionContext | null | undefined, key: string): string {
  return context?.general?.find((entry) => entry.key === key)?.value ?? "";
}

// Replaces every entry of `key` by one trimmed entry at the end, or by none for a blank value.
export function withContextGeneralValue(context: SessionContext | null | undefined, key: string, value: string): SessionContext {
  const { general, ...rest } = context ?? {};
  const kept = (general ?? []).filter((entry) => entry.key !== key);
  const trimmed = value.trim();
  if (trimmed !== "") kept.push({ key, value: trimmed });
  return kept.length > 0 ? { ...rest, general: kept } : rest;
}

const filled = (value: unknown): value is string => typeof value === "string" && value !== "";

// Drops empty entries from a context the service extracted; absent parts stay absent.
export function normalizeProcessedContext(context: SessionContext | null | undefined): SessionContext {
  const normalized: SessionContext = {};
  if (!context) return normalized;
  if (Array.isArray(context.general)) normalized.general = context.general.filter((entry) => entry && filled(entry.key) && filled(entry.value));
  if (context.text !== undefined && context.text !== null) normalized.text = context.text;
  if (Array.isArray(context.terms)) normalized.terms = context.terms.filter(filled);
  if (Array.isArray(context.translationTerms)) {
    normalized.translationTerms = context.translationTerms.filter((entry) => entry && filled(entry.source) && filled(entry.target));
  }
  return normalized;
}

// The draft field a validation error belongs to.
export type DraftErrorField = "sessionName" | "inputLanguage" | "reportsEmail" | "statsEmail";

export type CreateSessionInputResult = { input: CreateHostSessionInput } | { error: string; field: DraftErrorField };

export function buildCreateSessionInput(draft: SessionDraft, venue: Pick<DraftVenue, "venueId">): CreateSessionInputResult {
  const sessionName = draft.sessionName.trim();
  if (sessionName === "") return { error: DRAFT_ERRORS.nameRequired, field: "sessionName" };
  if (sessionName.length > SESSION_NAME_MAX_UNITS) return { error: DRAFT_ERRORS.nameTooLong, field: "sessionName" };
  if (draft.inputLanguage === "") return { error: DRAFT_ERRORS.languageRequired, field: "inputLanguage" };
  const reportsEmail = draft.reportsEmail.trim();
  const statsEmail = draft.statsEmail.trim();
  if ((draft.sendTranscription || draft.sendSummary) && reportsEmail === "") return { error: DRAFT_ERRORS.emailRequired, field: "reportsEmail" };
  if (draft.sendStats && statsEmail === "") return { error: DRAFT_ERRORS.emailRequired, field: "statsEmail" };

  const wifiNetworkName = draft.wifiNetworkName.trim();
  const input: CreateHostSessionInput = {
    venueId: venue.venueId,
    sessionName,
    inputLanguage: draft.inputLanguage,
    sendTranscription: draft.sendTranscription,
    sendSummary: draft.sendSummary,
    sendStats: draft.sendStats,
    shareWifi: wifiNetworkName !== "" ? draft.shareWifi : false,
  };
  const description = draft.sessionDescription.trim();
  if (description !== "") input.sessionDescription = description;
  if (reportsEmail !== "") input.reportsEmail = reportsEmail;
  if (draft.sendStats && statsEmail !== "") input.statsEmail = statsEmail;
  if (wifiNetworkName !== "") input.wifiNetworkName = wifiNetworkName;
  if (draft.wifiPassword !== "") input.wifiPassword = draft.wifiPassword;
  const endpointDelayMs = listedEndpointDelay(draft.endpointDelayMs);
  if (endpointDelayMs !== DEFAULT_ENDPOINT_DELAY_MS) input.endpointDelayMs = endpointDelayMs;

  if (draft.contextMode === "custom" && draft.customContext) {
    const sessionContext = cleanSessionContext(draft.customContext);
    if (sessionContext) input.sessionContext = sessionContext;
    input.sessionContextName = CUSTOM_CONTEXT_NAME;
  } else if (draft.contextMode === "template" && draft.sessionContextTemplateId) {
    const sessionContext = cleanSessionContext(draft.customContext);
    if (sessionContext) input.sessionContext = sessionContext;
    input.sessionContextTemplateId = draft.sessionContextTemplateId;
  } else if (draft.contextMode === "default" && draft.sessionContextDefaultId) {
    const sessionContext = cleanSessionContext(draft.customContext);
    if (sessionContext) input.sessionContext = sessionContext;
    input.sessionContextDefaultId = draft.sessionContextDefaultId;
  }
  return { input };
}
