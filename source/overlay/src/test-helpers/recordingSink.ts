// A log sink that keeps every line it is handed.

import type { LogLevel, LogSink } from "../services/appLogger";

export interface SinkLine {
  level: LogLevel;
  line: string;
  location: string | undefined;
}

export class RecordingSink implements LogSink {
  readonly lines: SinkLine[] = [];

  write(level: LogLevel, line: string, location: string | undefined): void {
    this.lines.push({ level, line, location });
  }

  get texts(): string[] {
    return this.lines.map((entry) => entry.line);
  }
}
