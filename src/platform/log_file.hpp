#pragma once
// The log plug-in's file target: one file "<stem>.log" in the log directory, lines at Info and
// above in UTC, each flushed as it is written. A write that would take a non-empty file past
// the size limit first moves the file aside to "<stem>_YYYY-MM-DD_HH-MM-SS.log"; no log file
// is ever deleted. write() may be called from any thread.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "support/log.hpp"
#include "support/result.hpp"

namespace dorvane_lib::platform {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// "[2025-03-01][09:15:02][dorvane_lib][INFO] tray: open\n"
std::string format_log_line(std::chrono::system_clock::time_point time, LogLevel level, std::string_view target,
                            std::string_view message);

// "Dorvane_2025-03-01_09-15-02.log"
std::string rotated_log_name(std::string_view stem, std::chrono::system_clock::time_point time);

class LogFile : public LogSink {
 public:
  // Creates `dir` when missing and appends to "<dir>/<stem>.log".
  static Result<std::shared_ptr<LogFile>> open(const std::filesystem::path& dir, const LogSettings& settings,
                                               WallClock clock = std::chrono::system_clock::now);
  ~LogFile() override;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  void write(LogLevel level, std::string_view target, std::string_view message) override;

  const std::filesystem::path& path() const { return path_; }

 private:
  LogFile(std::filesystem::path dir, LogSettings settings, WallClock clock, std::FILE* file, std::uint64_t size);
  void rotate(std::chrono::system_clock::time_point now);

  const std::filesystem::path dir_;
  const std::filesystem::path path_;
  const LogSettings settings_;
  const WallClock clock_;
  std::mutex mutex_;
  std::FILE* file_;
  std::uint64_t size_;
};

}  // namespace dorvane_lib::platform
