import { describe, expect, it } from "vitest";

import {
  buildCreateSessionInput,
  cleanSessionContext,
  contextGeneralValue,
  copySessionDraft,
  defaultSessionDraft,
  draftFromPreset,
  initialSessionDraft,
  normalizeProcessedContext,
  readStoredDraft,
  withContextGeneralValue,
  type SessionDraft,
} from "./sessionDraft";

const venue = { venueId: "v1", email: "venue@example.org", wifiNetworkName: "Hall", wifiPassword: "pw" };

// A valid draft with every switch off and nothing optional filled in.
const base = (changes: Partial<SessionDraft> = {}): SessionDraft => ({
  ...defaultSessionDraft(),
  sessionName: "Sunday",
  inputLanguage: "en",
  sendStats: false,
  shareWifi: true,
  ...changes,
});

const required = { venueId: "v1", sessionName: "Sunday", inputLanguage: "en", sendTranscription: false, sendSummary: false, sendStats: false, shareWifi: false };
const name120 = "n".repeat(120);
const pairAtEdge = `${"n".repeat(118)}😀`;

describe("buildCreateSessionInput", () => {
  it.each<[string, Partial<SessionDraft>, { error: string; field: string } | { input: Record<string, unknown> }]>([
    ["a blank name", { sessionName: "   " }, { error: "Session name is required", field: "sessionName" }],
    ["a name of 121 units after trimming", { sessionName: ` ${"n".repeat(121)} ` }, { error: "Session name must be 120 characters or fewer", field: "sessionName" }],
    ["a name of 120 units, sent trimmed", { sessionName: `  ${name120}  ` }, { input: { ...required, sessionName: name120 } }],
    ["a surrogate pair ending at unit 120", { sessionName: pairAtEdge }, { input: { ...required, sessionName: pairAtEdge } }],
    ["a surrogate pair crossing unit 120", { sessionName: `${"n".repeat(119)}😀` }, { error: "Session name must be 120 characters or fewer", field: "sessionName" }],
    ["no source language", { inputLanguage: "" }, { error: "Choose a source language", field: "inputLanguage" }],
    ["a transcript without an e-mail", { sendTranscription: true, reportsEmail: " " }, { error: "Email is required", field: "reportsEmail" }],
    ["a summary without an e-mail", { sendSummary: true }, { error: "Email is required", field: "reportsEmail" }],
    ["stats without an e-mail", { sendStats: true, statsEmail: "" }, { error: "Email is required", field: "statsEmail" }],
    ["the first failing check wins", { sessionName: "", inputLanguage: "" }, { error: "Session name is required", field: "sessionName" }],
    [
      "a reports e-mail sent with both report switches off",
      { reportsEmail: " r@example.org " },
      { input: { ...required, reportsEmail: "r@example.org" } },
    ],
    ["a stats e-mail not sent with stats off", { statsEmail: "s@example.org" }, { input: required }],
    [
      "every optional text, trimmed except the password",
      {
        sendStats: true,
        statsEmail: " s@example.org ",
        sessionDescription: " About ",
        wifiNetworkName: " Hall ",
        wifiPassword: " secret ",
        sendTranscription: true,
        reportsEmail: "r@example.org",
      },
      {
        input: {
          ...required,
          sendTranscription: true,
          sendStats: true,
          shareWifi: true,
          sessionDescription: "About",
          reportsEmail: "r@example.org",
          statsEmail: "s@example.org",
          wifiNetworkName: "Hall",
          wifiPassword: " secret ",
        },
      },
    ],
    ["a Wi-Fi password without a name", { wifiNetworkName: " ", wifiPassword: "pw" }, { input: { ...required, wifiPassword: "pw" } }],
    ["a delay of 2000 ms", { endpointDelayMs: 2000 }, { input: required }],
    ["a delay of 2500 ms", { endpointDelayMs: 2500 }, { input: { ...required, endpointDelayMs: 2500 } }],
    [
      "a custom context, cleaned",
      { contextMode: "custom", customContext: { general: [{ key: "domain", value: "church" }], text: "", terms: [], translationTerms: [] } },
      { input: { ...required, sessionContext: { general: [{ key: "domain", value: "church" }] }, sessionContextName: "Custom context" } },
    ],
    ["a custom context with only empty parts", { contextMode: "custom", customContext: { text: "", terms: [] } }, { input: { ...required, sessionContextName: "Custom context" } }],
    ["custom mode without a context", { contextMode: "custom", customContext: null }, { input: required }],
    ["template mode without a template", { contextMode: "template", sessionContextTemplateId: null, customContext: { text: "x" } }, { input: required }],
    [
      "a template with an edited context",
      { contextMode: "template", sessionContextTemplateId: "t1", sessionContextDefaultId: "d1", customContext: { text: "x" } },
      { input: { ...required, sessionContext: { text: "x" }, sessionContextTemplateId: "t1" } },
    ],
    ["a default template", { contextMode: "default", sessionContextDefaultId: "d1", sessionContextTemplateId: "t1" }, { input: { ...required, sessionContextDefaultId: "d1" } }],
    ["mode none ignores a filled context", { contextMode: "none", customContext: { text: "x" }, sessionContextTemplateId: "t1" }, { input: required }],
  ])("%s", (_, changes, expected) => {
    const result = buildCreateSessionInput(base(changes), venue);
    expect(result).toEqual(expected);
    // The input's keys go out in their fixed order.
    if ("input" in result && "input" in expected) expect(Object.keys(result.input)).toEqual(Object.keys(expected.input));
  });
});

describe("drafts", () => {
  it("takes e-mails and Wi-Fi from a given venue", () => {
    expect(defaultSessionDraft(venue)).toMatchObject({ reportsEmail: venue.email, statsEmail: venue.email, wifiNetworkName: "Hall", wifiPassword: "pw" });
    expect(defaultSessionDraft()).toMatchObject({ reportsEmail: "", statsEmail: "", endpointDelayMs: 2000, sendStats: true, shareWifi: true, contextMode: "none" });
  });

  it.each([
    ["Sunday", "Sunday (copy)"],
    ["Sunday (copy)", "Sunday (copy)"],
    ["", " (copy)"],
  ])("copying %j names the copy %j and empties the expected times", (sessionName, copied) => {
    const copy = copySessionDraft({ ...base({ sessionName, expectedStartAt: "9:00", expectedEndAt: "10:00" }), inputDeviceFallback: "default" });
    expect(copy).toMatchObject({ sessionName: copied, expectedStartAt: "", expectedEndAt: "", inputDeviceFallback: "default", inputLanguage: "en" });
  });

  it("builds the initial draft from a preset, else the last draft, else the venue", () => {
    const preset = { draft: { sessionName: "Preset", sessionContextTemplateId: "t1", expectedStartAt: "x" } };
    expect(draftFromPreset(preset)).toMatchObject({ sessionName: "Preset", sessionContextTemplateId: "t1", expectedStartAt: "", reportsEmail: "" });
    expect(initialSessionDraft({ preset, last: base(), venue }).sessionName).toBe("Preset");
    expect(initialSessionDraft({ last: base(), venue }).sessionName).toBe("Sunday (copy)");
    expect(initialSessionDraft({ venue }).statsEmail).toBe(venue.email);
  });

  it.each([
    ["a preset", { preset: { draft: base({ wifiNetworkName: "", wifiPassword: "" }) } }],
    ["the last draft", { last: base({ wifiNetworkName: "", wifiPassword: "" }) }],
  ])("restoring %s with blank Wi-Fi takes the venue's, and keeps a Wi-Fi it holds", (_, sources) => {
    expect(initialSessionDraft({ ...sources, venue })).toMatchObject({ wifiNetworkName: "Hall", wifiPassword: "pw" });
    const own = { wifiNetworkName: "Annex", wifiPassword: "" };
    const held = "preset" in sources ? { preset: { draft: { ...sources.preset.draft, ...own } } } : { last: { ...sources.last, ...own } };
    expect(initialSessionDraft({ ...held, venue })).toMatchObject(own);
    expect(copySessionDraft(base({ wifiNetworkName: "", wifiPassword: "" }), venue)).toMatchObject({ wifiNetworkName: "Hall", wifiPassword: "pw" });
  });
});

describe("endpoint delays", () => {
  it.each([
    ["one the form offers", 2500, 2500, 2500],
    ["the default", 2000, 2000, undefined],
    ["one the form does not offer", 7, 2000, undefined],
    ["a huge negative", -1e308, 2000, undefined],
  ])("a stored draft with %s shows and sends the same delay", (_, stored, shown, sent) => {
    const draft = readStoredDraft({ ...base(), endpointDelayMs: stored })!;
    expect(draft.endpointDelayMs).toBe(shown);
    for (const given of [draft, base({ endpointDelayMs: stored })]) {
      const built = buildCreateSessionInput({ ...base(), ...given }, venue);
      if (!("input" in built)) throw new Error(built.error);
      expect(built.input.endpointDelayMs).toBe(sent);
    }
  });
});

describe("context helpers", () => {
  it("cleans a context down to its non-empty parts", () => {
    expect(cleanSessionContext(null)).toBeUndefined();
    expect(cleanSessionContext({ general: [], text: "", terms: [], translationTerms: [] })).toBeUndefined();
    expect(cleanSessionContext({ terms: ["a"], text: "t" })).toEqual({ terms: ["a"], text: "t" });
  });

  it("reads and replaces one general key", () => {
    const context = { general: [{ key: "topic", value: "a" }, { key: "domain", value: "b" }, { key: "topic", value: "c" }], text: "t" };
    expect(contextGeneralValue(context, "topic")).toBe("a");
    expect(contextGeneralValue(null, "topic")).toBe("");
    expect(withContextGeneralValue(context, "topic", "  new  ")).toEqual({ general: [{ key: "domain", value: "b" }, { key: "topic", value: "new" }], text: "t" });
    expect(withContextGeneralValue({ general: [{ key: "topic", value: "a" }] }, "topic", "   ")).toEqual({});
    expect(withContextGeneralValue(null, "speakers", "Ann")).toEqual({ general: [{ key: "speakers", value: "Ann" }] });
    expect(context.general).toHaveLength(3);
  });

  it("normalizes a processed context, keeping absent parts absent", () => {
    expect(
      normalizeProcessedContext({
        general: [{ key: "domain", value: "" }, { key: "", value: "x" }, { key: "topic", value: "t" }],
        terms: ["", "Amen"],
        translationTerms: [{ source: "a", target: "" }, { source: "b", target: "c" }],
      }),
    ).toEqual({ general: [{ key: "topic", value: "t" }], terms: ["Amen"], translationTerms: [{ source: "b", target: "c" }] });
    expect(normalizeProcessedContext({ text: "" })).toEqual({ text: "" });
  });
});
