// The page's logger. Lines are numbered per page ("#1 ...") and go to the native log where the
// page may write it, else to the console. Logging never throws and never waits.

import { isNativeHost, logWrite, type LogLevel } from "./bridge";

export type { LogLevel };
export type LogFields = Record<string, unknown>;

export interface LogSink {
  // `location` is the caller's source location, when it could be read.
  write(level: LogLevel, line: string, location: string | undefined): void;
}

export type LogMethod = (message: string, fields?: LogFields) => void;

export interface AppLogger {
  trace: LogMethod;
  debug: LogMethod;
  info: LogMethod;
  warn: LogMethod;
  error: LogMethod;
}

// Fields whose value is undefined are left out; null is written as "null".
export function formatLogText(message: string, fields?: LogFields): string {
  if (!fields) return message;
  const pairs = Object.entries(fields)
    .filter(([, value]) => value !== undefined)
    .map(([key, value]) => `${key}=${String(value)}`);
  return pairs.length === 0 ? message : `${message} (${pairs.join(" ")})`;
}

const CONSOLE_METHODS: Record<LogLevel, "debug" | "info" | "warn" | "error"> = {
  trace: "debug",
  debug: "debug",
  info: "info",
  warn: "warn",
  error: "error",
};

export const consoleSink: LogSink = {
  write(level, line) {
    console[CONSOLE_METHODS[level]](line);
  },
};

// Falls back to the console when the host refuses the line (pages not granted the log) or when
// there is no host at all.
export const nativeSink: LogSink = {
  write(level, line, location) {
    if (!isNativeHost()) {
      consoleSink.write(level, line, location);
      return;
    }
    logWrite(level, line, location).catch(() => {
      try {
        consoleSink.write(level, line, location);
      } catch {
        // Nowhere left to report to.
      }
    });
  },
};

const FRAME_LOCATION = /((?:[a-z][a-z0-9+.-]*:\/\/|\/)[^\s()@]*:\d+:\d+)/i;

// Reads the source location of the frame `depth` levels above the frame that made `trace`.
export function stackLocation(trace: Error, depth: number): string | undefined {
  const frames = (trace.stack ?? "")
    .split("\n")
    .map((line) => FRAME_LOCATION.exec(line)?.[1])
    .filter((location): location is string => location !== undefined);
  return frames[depth];
}

export function createLogger(sink: LogSink): AppLogger {
  let sequence = 0;
  const emit = (level: LogLevel, message: string, fields: LogFields | undefined, trace: Error) => {
    try {
      sequence += 1;
      const line = `#${sequence} ${formatLogText(message, fields)}`;
      sink.write(level, line, stackLocation(trace, 1));
    } catch {
      // A logger that throws would turn a report into a failure.
    }
  };
  // Each method makes its own Error so that the frame above it is the caller's.
  return {
    trace: (message, fields) => emit("trace", message, fields, new Error()),
    debug: (message, fields) => emit("debug", message, fields, new Error()),
    info: (message, fields) => emit("info", message, fields, new Error()),
    warn: (message, fields) => emit("warn", message, fields, new Error()),
    error: (message, fields) => emit("error", message, fields, new Error()),
  };
}

export const appLogger: AppLogger = createLogger(nativeSink);
