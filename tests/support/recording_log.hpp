#pragma once
// The log as tests read it: every line written while a CapturedLog is installed, as
// "<LEVEL> <target>: <message>".

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/log.hpp"

namespace dorvane_lib::test_support {

class RecordingLog : public LogSink {
 public:
  void write(LogLevel level, std::string_view target, std::string_view message) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(level_name(level)) + " " + std::string(target) + ": " + std::string(message));
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Installs a RecordingLog for the scope and puts the previous sink back after it.
class CapturedLog {
 public:
  CapturedLog() : sink_(std::make_shared<RecordingLog>()) { previous_ = set_log_sink(sink_); }
  ~CapturedLog() { set_log_sink(previous_); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::vector<std::string> lines() const { return sink_->lines(); }

 private:
  std::shared_ptr<RecordingLog> sink_;
  std::shared_ptr<LogSink> previous_;
};

}  // namespace dorvane_lib::test_support
