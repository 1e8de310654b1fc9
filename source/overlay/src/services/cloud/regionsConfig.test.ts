import { readFileSync } from "node:fs";
import { resolve } from "node:path";

import { describe, expect, it } from "vitest";

import { developmentRegions } from "./developmentRegions";
import { parseRegionsText, validateRegionsConfig } from "./regionsConfig";

const shippedText = readFileSync(resolve(__dirname, "regions.json"), "utf8");

function region(overrides: Record<string, unknown> = {}) {
  return {
    name: "Sydney",
    country: "au",
    graphqlUrl: "https://api.example.invalid/graphql",
    audioUrl: "https://audio.example.invalid",
    cognitoPoolId: "ap-southeast-2_abcdefghi",
    cognitoClientId: "abcdefghijklmnopqrstuvwxyz",
    apiKey: "da2-abcdefghijklmnopqrstuvwxyz",
    ...overrides,
  };
}

function addressesOf(value: unknown): string[] {
  if (typeof value === "string") return /^[a-z]+:\/\//.test(value) ? [value] : [];
  if (typeof value !== "object" || value === null) return [];
  return Object.values(value).flatMap(addressesOf);
}

describe("the shipped regions file", () => {
  const shipped = validateRegionsConfig(JSON.parse(shippedText), "prod");

  it("validates and lists the four regions in order", () => {
    expect(shipped).toBeDefined();
    expect(shipped!.primary).toBe("ap-southeast-2");
    expect(shipped!.environment).toBe("prod");
    expect(shipped!.capabilities).toEqual({ hostMonitorOutputs: false });
    expect(Object.entries(shipped!.regions).map(([code, r]) => [code, r.name, r.displayName, r.country])).toEqual([
      ["ap-southeast-2", "Sydney", "Sydney", "au"],
      ["sa-east-1", "SaoPaulo", "São Paulo", "br"],
      ["eu-west-2", "London", "London", "uk"],
      ["us-west-2", "Oregon", "Oregon", "us"],
    ]);
    expect(parseRegionsText(shippedText)).toEqual(shipped);
  });

  it("gives every region a user-pool endpoint and the well-formed ids", () => {
    for (const [code, r] of Object.entries(shipped!.regions)) {
      expect(r.cognitoEndpoint).toMatch(/^https:\/\//);
      expect(r.cognitoPoolId).toMatch(new RegExp(`^${code}_[A-Za-z0-9]{9}$`));
      expect(r.cognitoClientId).toMatch(/^[a-z0-9]{26}$/);
      expect(r.apiKey).toMatch(/^da2-[a-z0-9]{26}$/);
      expect(new URL(r.graphqlUrl).pathname).toBe("/graphql");
    }
  });

  it.each([
    ["the shipped file", JSON.parse(shippedText)],
    ["the development fixture", developmentRegions],
  ])("puts every address of %s under .invalid", (_name, source) => {
    const addresses = addressesOf(source);
    expect(addresses.length).toBeGreaterThan(0);
    for (const address of addresses) expect(new URL(address).hostname).toMatch(/\.invalid$/);
    expect(source.defaultFrontendUrl).toMatch(/\.invalid$/);
  });
});

describe("validateRegionsConfig", () => {
  it.each<[string, unknown]>([
    ["an array", [region()]],
    ["a primary that is no string", { primary: 1, regions: { a: region() } }],
    ["regions that are an array", { primary: "a", regions: [region()] }],
    ["a primary naming no kept region", { primary: "a", regions: { a: region({ apiKey: "" }), b: region() } }],
    ["null", null],
  ])("answers none for %s", (_case, source) => {
    expect(validateRegionsConfig(source)).toBeUndefined();
  });

  it("drops failing regions silently and keeps the others in order, optional members as given", () => {
    const config = validateRegionsConfig({
      primary: "b",
      regions: { a: region({ country: "" }), b: region({ displayName: undefined }), c: region({ frontendUrl: "https://x.invalid" }), d: [region()] },
    });
    expect(Object.keys(config!.regions)).toEqual(["b", "c"]);
    expect(config!.regions.c.frontendUrl).toBe("https://x.invalid");
  });

  it.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    ["defaults", {}, { environment: "dev", capabilities: { hostMonitorOutputs: false } }],
    ["an empty environment", { environment: "" }, { environment: "dev" }],
    ["strings carried over", { environment: "stage", appName: "Merovia", domainKey: "k", defaultFrontendUrl: "https://app.invalid" }, { environment: "stage", appName: "Merovia", domainKey: "k", defaultFrontendUrl: "https://app.invalid" }],
    ["non-strings left out", { appName: 3, domainKey: null, defaultFrontendUrl: {} }, { appName: undefined, domainKey: undefined, defaultFrontendUrl: undefined }],
    ["capabilities only when exactly true", { capabilities: { hostMonitorOutputs: "true" } }, { capabilities: { hostMonitorOutputs: false } }],
    ["capabilities true", { capabilities: { hostMonitorOutputs: true } }, { capabilities: { hostMonitorOutputs: true } }],
  ])("top-level members: %s", (_case, extra, expected) => {
    const config = validateRegionsConfig({ primary: "a", regions: { a: region() }, ...extra });
    for (const [key, value] of Object.entries(expected)) {
      if (value === undefined) expect(Object.hasOwn(config!, key)).toBe(false);
      else expect(config![key as keyof typeof config]).toEqual(value);
    }
  });
});

describe("parseRegionsText", () => {
  it.each([
    ["text that does not parse", "{ not json"],
    ["a primary region without apiKey", JSON.stringify({ primary: "a", environment: "prod", regions: { a: region({ apiKey: undefined }) } })],
  ])("falls back to the development fixture for %s", (_case, text) => {
    expect(parseRegionsText(text)).toBe(developmentRegions);
  });
});
