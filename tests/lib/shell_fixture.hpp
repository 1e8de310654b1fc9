#pragma once
// A fake application with its main window "control", a recording log sink and captured
// standard error, with quit protection reset around every test.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/lifecycle.hpp"
#include "lib/quit_protection.hpp"
#include "platform/fake/fake_app.hpp"
#include "platform/log.hpp"

namespace dorvane_lib::testing {

struct LogLine {
  platform::LogLevel level;
  std::string target;
  std::string message;
  bool operator==(const LogLine&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const LogLine& line) {
  return out << "[" << platform::level_name(line.level) << "][" << line.target << "] " << line.message;
}

class RecordingLog : public platform::LogSink {
 public:
  void write(platform::LogLevel level, std::string_view target, std::string_view message) override {
    std::lock_guard lock(mutex_);
    lines_.push_back({level, std::string(target), std::string(message)});
  }
  std::vector<LogLine> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
};

inline platform::AppContext shell_context() {
  platform::AppContext context;
  context.identity.product_name = "Dorvane";
  context.identity.identifier = "app.dorvane.test";
  return context;
}

// The journal entries of one show_control that finds the main window.
inline const std::vector<std::string> SHOW_CONTROL_ENTRIES = {
    "set_activation_policy regular", "control.set_skip_taskbar false", "control.show", "control.unminimize",
    "control.set_focus"};

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUIT_PROTECTED.store(false);
    previous_sink_ = platform::set_log_sink(log_);
    app.set_run_event_handler(handle_run_event);
    control = app.add_window("control");
    ::testing::internal::CaptureStderr();
  }
  void TearDown() override {
    if (!stderr_taken_) ::testing::internal::GetCapturedStderr();
    platform::set_log_sink(previous_sink_);
    QUIT_PROTECTED.store(false);
  }

  // Standard error written since the test began; call once.
  std::string take_stderr() {
    stderr_taken_ = true;
    return ::testing::internal::GetCapturedStderr();
  }
  std::vector<LogLine> log_lines() const { return log_->lines(); }
  std::vector<std::string> delivered_names(const platform::fake::FakeWindowPtr& window) const {
    std::vector<std::string> names;
    for (const auto& event : window->delivered_events()) names.push_back(event.name + " " + event.payload.dump());
    return names;
  }

  platform::fake::FakeApp app{shell_context()};
  platform::fake::FakeWindowPtr control;

 private:
  std::shared_ptr<RecordingLog> log_ = std::make_shared<RecordingLog>();
  std::shared_ptr<platform::LogSink> previous_sink_;
  bool stderr_taken_ = false;
};

}  // namespace dorvane_lib::testing
