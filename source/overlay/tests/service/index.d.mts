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
  status: unknown;
  // The user pool of a sign-in or GraphQL request.
  pool?: string;
  variables?: Record<string, unknown>;
  [field: string]: unknown;
}

export interface AudioBlock {
  size: number;
  at: number;
  level: number;
  ready: boolean;
  // With `bytes: true`: base64, null for a block older than the ones whose bytes are kept.
  bytes?: string | null;
}

// One "/audio" namespace connection, newest last.
export interface AudioStream {
  id: string;
  username: string;
  connectedAt: number;
  metadata: Record<string, unknown>[];
  sessionId: string | null;
  language: string | null;
  connectionId: string | null;
  sampleRate: number | null;
  ready: boolean;
  captions: { resultId: string; originalText: string; translatedText: string; languages: string[] }[];
  disconnectReason: string | null;
  blockCount: number;
  blocks?: AudioBlock[];
}

export interface AudioHandshake {
  at: number;
  status: "ok" | "refused" | "unauthorized";
  username: string | null;
  tokenId: string | null;
}

type Targeted = { streamId?: string };

// The control API: one action per name, each taking one record (see control.mjs).
export type StandInControl = {
  requests(argument: { since?: number; service?: string; operation?: string }): RequestLogEntry[];
  // The next `count` calls of `operation` are held without an answer until their socket closes.
  holdNext(argument: { operation: string; count?: number }): boolean;
  // The next `count` calls of `operation` are answered `ms` later.
  delayNext(argument: { operation: string; count?: number; ms: number }): boolean;
  // The operations whose calls wait for a delayed answer now, one entry per call.
  delayedCalls(argument?: Record<string, never>): string[];
  closeHeld(argument?: Record<string, never>): number;
  issueIdToken(argument: { email: string }): Promise<{ idToken: string; tokenId: string }>;
  audioStreams(argument?: { blocks?: boolean; bytes?: boolean }): AudioStream[];
  audioHandshakes(argument?: Record<string, never>): AudioHandshake[];
  withholdAudioReady(argument?: { count?: number }): boolean;
  releaseAudioReady(argument?: Targeted): number;
  refuseAudioHandshakes(argument?: { count?: number }): boolean;
  dropAudioTransport(argument?: Targeted): number;
  endAudioNamespace(argument?: Targeted): number;
  sendAudioError(argument: Targeted & { event?: "error" | "soniox-error"; code?: string; message?: string; payload?: unknown }): number;
} & Record<string, (argument?: Record<string, unknown>) => any>;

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
