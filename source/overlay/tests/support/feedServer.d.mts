// Types of the feed server helpers, for TypeScript tests.
import type { InvokeCommand } from "../../src/services/bridge";

export interface FeedServer {
  port: number;
  base: string;
  command(line: string): Promise<string>;
  lan(on: boolean): Promise<{ port: number; lanEnabled: boolean; [field: string]: unknown }>;
  stop(): Promise<void>;
}

export interface Feed {
  opened: Promise<void>;
  closed: Promise<number>;
  socket: { close(code?: number): void };
  messages: Array<{ text: string; isBinary: boolean }>;
  waitForMessages(count: number, timeoutMs?: number): Promise<string[]>;
}

export function startFeedServer(): Promise<FeedServer>;
export function channelTo(server: FeedServer): InvokeCommand;
export function feedFor(pageUrl: string): Feed;
