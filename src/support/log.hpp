#pragma once
// The log's front door, for every module: lines go to the one process-wide sink (the desktop
// layer installs the log file). Lines below Info are discarded before they reach the sink.
// May be called from any thread.

#include <memory>
#include <string_view>

#include "support/format.hpp"

namespace dorvane_lib {

enum class LogLevel { Trace = 1, Debug = 2, Info = 3, Warn = 4, Error = 5 };

std::string_view level_name(LogLevel level);  // "TRACE" ... "ERROR"

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write(LogLevel level, std::string_view target, std::string_view message) = 0;
};

// Replaces the process-wide sink (nullptr: lines are dropped). Returns the previous one.
std::shared_ptr<LogSink> set_log_sink(std::shared_ptr<LogSink> sink);

void log(LogLevel level, std::string_view target, std::string_view message);

template <class... Args>
void log_info(std::string_view target, std::string_view pattern, const Args&... args) {
  log(LogLevel::Info, target, support::format(pattern, args...));
}
template <class... Args>
void log_warn(std::string_view target, std::string_view pattern, const Args&... args) {
  log(LogLevel::Warn, target, support::format(pattern, args...));
}
template <class... Args>
void log_error(std::string_view target, std::string_view pattern, const Args&... args) {
  log(LogLevel::Error, target, support::format(pattern, args...));
}

// Standard-error lines for failures the user cannot act on: pattern + "\n", never to the log.
template <class... Args>
void eprintln(std::string_view pattern, const Args&... args);

void write_stderr_line(std::string_view line);

template <class... Args>
void eprintln(std::string_view pattern, const Args&... args) {
  write_stderr_line(support::format(pattern, args...));
}

}  // namespace dorvane_lib
