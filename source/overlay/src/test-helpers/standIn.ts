// Typed access to the stand-in service (tests/service, plain JavaScript) for Vitest files that
// run the real cloud clients against it.

export interface StandInControl {
  reset(argument: Record<string, never>): boolean;
  requests(filter: { service?: string; operation?: string; since?: number }): unknown[];
  clearRequests(argument: Record<string, never>): boolean;
  lastCode(argument: { email: string }): string | null;
  setTokenLifetimes(lifetimes: { accessSeconds?: number; idSeconds?: number; refreshSeconds?: number }): unknown;
  failNext(fault: { operation: string; mode: string; exception?: string; count?: number; message?: string }): boolean;
  pushCaption(caption: { sessionId: string; language: string; translatedText: string; resultId?: string; isPartial?: boolean }): unknown;
  sessions(argument: Record<string, never>): { sessionId: string }[];
  dropSockets(argument: Record<string, never>): unknown;
  delayNext(delay: { operation: string; ms: number; count?: number }): boolean;
  revokeTokens(argument: { email: string }): number;
  failSubscriptions(error: { errorType?: string; message?: string }): number;
  refuseNextHandshake(argument: Record<string, never>): boolean;
  outage(argument: { seconds: number }): number;
}

export interface StandIn {
  urls: { cognito: string; graphql: string; realtime: string; control: string; audio: string };
  regions: unknown;
  caPem: string;
  control: StandInControl;
  close(): Promise<void>;
}

const MODULE = "../../tests/service/index.mjs";

export async function startStandIn(options: Record<string, unknown> = {}): Promise<StandIn> {
  const standIn = (await import(/* @vite-ignore */ MODULE)) as { startStandIn: (options: Record<string, unknown>) => Promise<StandIn> };
  return standIn.startStandIn(options);
}
