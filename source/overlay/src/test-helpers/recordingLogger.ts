// A logger whose lines a test reads back, without the running number.

import { createLogger, type AppLogger, type LogLevel } from "../services/appLogger";
import { RecordingSink } from "./recordingSink";

export interface RecordingLogger extends AppLogger {
  sink: RecordingSink;
  // Lines as "<level> <text>", e.g. "warn heartbeat: rejected (sessionId=s1 ...)".
  lines(): string[];
  has(level: LogLevel, text: string): boolean;
}

export function recordingLogger(): RecordingLogger {
  const sink = new RecordingSink();
  const logger = createLogger(sink);
  const lines = () => sink.lines.map((entry) => `${entry.level} ${entry.line.replace(/^#\d+ /, "")}`);
  return { ...logger, sink, lines, has: (level, text) => lines().includes(`${level} ${text}`) };
}
