/*
 * Passes log lines to a replaceable sink held in a process-wide slot. The mutex covers only
 * reading or swapping the slot, not the write, so a sink can be called from several threads at
 * once and may still receive a line just after being replaced.
 */
#include "support/log.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace dorvane_lib {

namespace {
// Never destroyed: detached threads (alarms, the overlay server) may still log while the
// process ends.
std::mutex& sink_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::shared_ptr<LogSink>& sink_slot() {
  static auto* sink = new std::shared_ptr<LogSink>;
  return *sink;
}
}  // namespace

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Trace: return "TRACE";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Error: return "ERROR";
  }
  // Reached only by a value outside the enumerators.
  return "INFO";
}

std::shared_ptr<LogSink> set_log_sink(std::shared_ptr<LogSink> sink) {
  std::lock_guard lock(sink_mutex());
  // The old sink moves out to the caller, so its destructor does not run under the mutex.
  auto previous = std::move(sink_slot());
  sink_slot() = std::move(sink);
  return previous;
}

void log(LogLevel level, std::string_view target, std::string_view message) {
  if (static_cast<int>(level) < static_cast<int>(LogLevel::Info)) return;
  std::shared_ptr<LogSink> sink;
  {
    std::lock_guard lock(sink_mutex());
    sink = sink_slot();
  }
  if (sink) sink->write(level, target, message);
}

void write_stderr_line(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  // One call writes text and newline together, so stdio's stream lock keeps lines from different
  // threads whole.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace dorvane_lib
