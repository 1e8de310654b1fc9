#pragma once
// A fake application with its main window "control", the recording log ("<LEVEL> <target>:
// <message>") and captured standard error, with quit protection reset around every test.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/lifecycle.hpp"
#include "lib/quit_protection.hpp"
#include "platform/fake/fake_app.hpp"
#include "support/log.hpp"
#include "support/recording_log.hpp"

namespace dorvane_lib::testing {

inline platform::AppContext shell_context() {
  platform::AppContext context;
  context.identity.product_name = "Dorvane";
  context.identity.identifier = "app.dorvane.test";
  return context;
}

// The journal entries of one show_control that finds the main window.
inline const std::vector<std::string> SHOW_CONTROL_ENTRIES = {"set_activation_policy regular",
                                                              "control.set_skip_taskbar false", "control.show",
                                                              "control.unminimize", "control.set_focus"};

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUIT_PROTECTED.store(false);
    START_IN_FLIGHT.store(false);
    set_hosted_sessions({});
    log_.emplace();
    app.set_run_event_handler(handle_run_event);
    control = app.add_window("control");
    ::testing::internal::CaptureStderr();
  }
  void TearDown() override {
    if (!stderr_taken_) ::testing::internal::GetCapturedStderr();
    log_.reset();
    QUIT_PROTECTED.store(false);
    START_IN_FLIGHT.store(false);
    set_hosted_sessions({});
  }

  // Standard error written since the test began; call once.
  std::string take_stderr() {
    stderr_taken_ = true;
    return ::testing::internal::GetCapturedStderr();
  }
  std::vector<std::string> log_lines() const { return log_->lines(); }
  std::vector<std::string> delivered_names(const platform::fake::FakeWindowPtr& window) const {
    std::vector<std::string> names;
    for (const auto& event : window->delivered_events()) names.push_back(event.name + " " + event.payload.dump());
    return names;
  }

  platform::fake::FakeApp app{shell_context()};
  platform::fake::FakeWindowPtr control;

 private:
  std::optional<test_support::CapturedLog> log_;
  bool stderr_taken_ = false;
};

}  // namespace dorvane_lib::testing
