// The service regions built into the front-end: their validation and the development fallback.

import { developmentRegions } from "./developmentRegions";
import { isRecord } from "../isRecord";

export interface RegionConfig {
  name: string;
  displayName?: string;
  country: string;
  graphqlUrl: string;
  audioUrl: string;
  cognitoPoolId: string;
  cognitoClientId: string;
  // The user pool's own endpoint; without one the sign-in client derives it from the pool id.
  cognitoEndpoint?: string;
  apiKey: string;
  frontendUrl?: string;
  countryName?: string;
}

export interface RegionCapabilities {
  hostMonitorOutputs: boolean;
}

export interface RegionsConfig {
  primary: string;
  environment: string;
  appName?: string;
  domainKey?: string;
  // The viewer web app's base URL when a region gives none.
  defaultFrontendUrl?: string;
  capabilities: RegionCapabilities;
  regions: Record<string, RegionConfig>;
}

const REQUIRED_MEMBERS = ["name", "country", "graphqlUrl", "audioUrl", "cognitoPoolId", "cognitoClientId", "apiKey"] as const;

function isFilledString(value: unknown): value is string {
  return typeof value === "string" && value.length > 0;
}

function passesRegionTest(entry: unknown): entry is RegionConfig {
  return isRecord(entry) && REQUIRED_MEMBERS.every((key) => isFilledString(entry[key]));
}

// None (undefined) when the source is unusable; regions that fail the test are dropped silently.
export function validateRegionsConfig(source: unknown, defaultEnvironment = "dev"): RegionsConfig | undefined {
  if (!isRecord(source) || typeof source.primary !== "string" || !isRecord(source.regions)) return undefined;
  const regions: Record<string, RegionConfig> = {};
  for (const [code, entry] of Object.entries(source.regions)) {
    if (passesRegionTest(entry)) regions[code] = entry;
  }
  if (!Object.hasOwn(regions, source.primary)) return undefined;
  const capabilities = source.capabilities;
  const config: RegionsConfig = {
    primary: source.primary,
    environment: isFilledString(source.environment) ? source.environment : defaultEnvironment,
    capabilities: { hostMonitorOutputs: isRecord(capabilities) && capabilities.hostMonitorOutputs === true },
    regions,
  };
  if (typeof source.appName === "string") config.appName = source.appName;
  if (typeof source.domainKey === "string") config.domainKey = source.domainKey;
  if (typeof source.defaultFrontendUrl === "string") config.defaultFrontendUrl = source.defaultFrontendUrl;
  return config;
}

// Parses the embedded regions text; a text that does not parse or validate yields the development
// fixture, silently.
export function parseRegionsText(text: string): RegionsConfig {
  let source: unknown;
  try {
    source = JSON.parse(text);
  } catch {
    return developmentRegions;
  }
  return validateRegionsConfig(source, "prod") ?? developmentRegions;
}

export function loadRegionsConfig(): RegionsConfig {
  return parseRegionsText(__DORVANE_REGIONS_TEXT__);
}
