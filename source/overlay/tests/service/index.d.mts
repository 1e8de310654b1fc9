// Types of the stand-in's programmatic entry, for TypeScript tests that start it.
import type { RegionsConfig } from "../../src/services/cloud/regionsConfig";

export const DEMO_VENUE_ID: string;
export const DEMO_SESSION_ID: string;
export const DEMO_ACCOUNTS: ReadonlyArray<{ email: string; password: string | null; name: string }>;
export const FIXED_CONTROL_PORT: number;

export interface RequestLogEntry {
  seq: number;
  at: number;
  service: string;
  operation: string;
  variables?: Record<string, unknown>;
  [field: string]: unknown;
}

// The control API: one action per name, each taking one record (see control.mjs).
export type StandInControl = Record<string, (argument?: Record<string, unknown>) => any> & {
  requests(argument: { since?: number; service?: string; operation?: string }): RequestLogEntry[];
};

export interface StandIn {
  urls: { cognito: string; graphql: string; realtime: string; control: string; audio: string };
  regions: RegionsConfig;
  caPem: string;
  control: StandInControl;
  close(): Promise<void>;
}

export function startStandIn(options?: {
  fixedPorts?: boolean;
  certificate?: { cert: string; key: string };
  certificateDir?: string;
  hostMonitorOutputs?: boolean;
  keepAliveMs?: number;
  onCode?: (email: string, code: string) => void;
}): Promise<StandIn>;
