#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "lib/commands.hpp"
#include "lib/quit_protection.hpp"
#include "shell_fixture.hpp"

namespace dorvane_lib::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using platform::Json;

struct Answer {
  bool handled = false;
  bool answered = false;
  bool ok = false;
  Json value;
};

class CommandsTest : public ShellTest {
 protected:
  Answer call(const std::string& command, Json args, platform::WindowPtr caller = nullptr) {
    Answer answer;
    platform::Invoke invoke(command, caller ? caller : control, std::move(args), [&answer](bool ok, const Json& value) {
      answer.answered = true;
      answer.ok = ok;
      answer.value = value;
    });
    answer.handled = handle_command(app, invoke);
    return answer;
  }
};

TEST_F(CommandsTest, NamesOutsideTheTableAreNotHandled) {
  for (const char* name : {"Exit_app", "exit_app ", " exit_app", "exit", "", "window|show"}) {
    auto answer = call(name, Json::object());
    EXPECT_FALSE(answer.handled) << name;
    EXPECT_FALSE(answer.answered) << name;
  }
  EXPECT_THAT(app.entries(), IsEmpty());
}

// A refused argument ends the call before its body: no effect, no log line, no stderr line.
TEST_F(CommandsTest, UnreadableArgumentsAreRefusedBeforeTheBodyRuns) {
  const struct {
    const char* command;
    Json args;
    const char* key;
  } cases[] = {
      {"set_quit_protection", Json::object(), "protected"},
      {"set_quit_protection", {{"protected", "true"}}, "protected"},
      {"set_quit_protection", {{"protected", 1}}, "protected"},
      {"set_quit_protection", {{"protected", nullptr}}, "protected"},
      {"set_quit_protection", {{"enabled", true}}, "protected"},
      {"set_quit_protection", Json::array({true}), "protected"},
      {"set_click_through", {{"enabled", "false"}}, "enabled"},
      {"set_click_through", {{"value", true}}, "enabled"},
  };
  for (const auto& item : cases) {
    auto answer = call(item.command, item.args);
    ASSERT_TRUE(answer.handled) << item.command;
    ASSERT_TRUE(answer.answered) << item.command;
    EXPECT_FALSE(answer.ok) << item.command << " " << item.args.dump();
    ASSERT_TRUE(answer.value.is_string());
    EXPECT_THAT(answer.value.get<std::string>(),
                StartsWith(std::string("invalid args `") + item.key + "` for command `" + item.command + "`: "))
        << item.args.dump();
  }
  EXPECT_FALSE(QUIT_PROTECTED.load());
  EXPECT_THAT(app.entries(), IsEmpty());
  EXPECT_THAT(log_lines(), IsEmpty());
  EXPECT_EQ(take_stderr(), "");
}

TEST_F(CommandsTest, SetQuitProtectionLogsThenStoresTheFlag) {
  auto on = call("set_quit_protection", {{"protected", true}, {"extra", "ignored"}});
  EXPECT_TRUE(on.ok);
  EXPECT_EQ(on.value, Json(nullptr));
  EXPECT_TRUE(QUIT_PROTECTED.load());

  auto again = call("set_quit_protection", {{"protected", true}});
  EXPECT_TRUE(again.ok);
  EXPECT_TRUE(QUIT_PROTECTED.load());

  auto off = call("set_quit_protection", {{"protected", false}});
  EXPECT_TRUE(off.ok);
  EXPECT_FALSE(QUIT_PROTECTED.load());

  EXPECT_THAT(log_lines(),
              ElementsAre(LogLine{platform::LogLevel::Info, "dorvane_lib", "set_quit_protection: protected=true"},
                          LogLine{platform::LogLevel::Info, "dorvane_lib", "set_quit_protection: protected=true"},
                          LogLine{platform::LogLevel::Info, "dorvane_lib", "set_quit_protection: protected=false"}));
}

TEST_F(CommandsTest, SetClickThroughActsOnTheCallingWindowOnly) {
  auto overlay = app.add_window("ov-s1-o1");

  auto answer = call("set_click_through", {{"enabled", true}}, overlay);
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, Json(nullptr));
  EXPECT_TRUE(overlay->ignores_cursor_events());
  EXPECT_FALSE(control->ignores_cursor_events());

  call("set_click_through", {{"enabled", true}}, control);
  call("set_click_through", {{"enabled", false}}, overlay);
  EXPECT_FALSE(overlay->ignores_cursor_events());
  EXPECT_TRUE(control->ignores_cursor_events());
  EXPECT_THAT(app.entries(), ElementsAre("ov-s1-o1.set_ignore_cursor_events true",
                                         "control.set_ignore_cursor_events true",
                                         "ov-s1-o1.set_ignore_cursor_events false"));
}

TEST_F(CommandsTest, SetClickThroughReportsAFailureOnStandardErrorAndStillAnswersNull) {
  app.fail("control.set_ignore_cursor_events", "no input shape");

  auto answer = call("set_click_through", {{"enabled", true}});

  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, Json(nullptr));
  EXPECT_EQ(take_stderr(), "set_click_through: set_ignore_cursor_events failed: no input shape\n");
}

TEST_F(CommandsTest, ExitAppEndsTheProcessWhileUnprotected) {
  auto answer = call("exit_app", Json::object());

  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, Json(nullptr));
  EXPECT_THAT(app.entries(), ElementsAre("request_exit 0", "exit 0"));
  EXPECT_EQ(app.exit_code(), 0);
}

TEST_F(CommandsTest, ExitAppWhileProtectedKeepsRunningAndAsksTheFrontEnd) {
  call("set_quit_protection", {{"protected", true}});

  auto refused = call("exit_app", Json::object());

  EXPECT_TRUE(refused.ok);
  EXPECT_EQ(refused.value, Json(nullptr));
  EXPECT_EQ(app.exit_code(), std::nullopt);
  EXPECT_THAT(delivered_names(control), ElementsAre("quit-requested null"));
  auto expected = std::vector<std::string>{"request_exit 0"};
  expected.insert(expected.end(), SHOW_CONTROL_ENTRIES.begin(), SHOW_CONTROL_ENTRIES.end());
  expected.insert(expected.end(), {"emit_to control quit-requested null", "exit prevented"});
  EXPECT_THAT(app.entries(), ElementsAreArray(expected));

  call("set_quit_protection", {{"protected", false}});
  EXPECT_TRUE(call("exit_app", Json::object()).ok);
  EXPECT_EQ(app.exit_code(), 0);
}

}  // namespace
}  // namespace dorvane_lib::testing
