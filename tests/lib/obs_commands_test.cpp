/*
 * Sends the overlay commands through handle_command and checks the ok flag and the JSON that come
 * back. The fixture starts the server on port 0, so the system picks a free port, and keeps that
 * number for the expected answers. The tests go through call(), which waits for the keychain queue
 * before returning, so each command is finished before the next one starts. The LAN token store is
 * set outside the fixture, so the test that replaces it also has to reset it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/commands.hpp"
#include "overlay_server/lifecycle.hpp"
#include "shell_fixture.hpp"

namespace dorvane_lib::testing {
namespace {

using platform::Json;

// The overlay commands against a running server (loopback, on a free port).
class ObsCommandsTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    auto started = overlay_server::start_obs_server(0, nullptr);
    ASSERT_TRUE(started);
    port_ = *started;
  }

  // A command that is never answered comes back as false with a null value, so a test expecting
  // success fails on it.
  std::pair<bool, Json> call(const std::string& command, Json args) {
    std::pair<bool, Json> answer{false, Json()};
    // The callback writes to a local by reference, so the answer has to arrive before call()
    // returns; the drain below waits for one given on the keychain queue.
    platform::Invoke invoke(command, control, std::move(args), [&answer](bool ok, const Json& value) {
      answer = {ok, value};
    });
    EXPECT_TRUE(handle_command(app, invoke)) << command;
    // A start's switch into LAN mode is answered from the keychain queue.
    EXPECT_TRUE(keychain_queue().drain(std::chrono::seconds(10)));
    return answer;
  }

  std::uint16_t port_ = 0;
};

TEST_F(ObsCommandsTest, ServerInfoKeepsItsMemberOrder) {
  const auto expected = R"({"bindHost":"127.0.0.1","displayHost":"127.0.0.1","port":)" + std::to_string(port_) +
                        R"(,"lanEnabled":false,"lanToken":null})";
  auto info = call("obs_get_server_info", Json::object());
  auto unchanged = call("obs_set_lan_mode", {{"enabled", false}});

  EXPECT_TRUE(info.first);
  EXPECT_EQ(info.second.dump(), expected);
  EXPECT_TRUE(unchanged.first);
  EXPECT_EQ(unchanged.second.dump(), expected);
}

// "restore" keeps the stored token (the wish applied at start); without it the switch renews.
TEST_F(ObsCommandsTest, LanSwitchRestoresTheStoredTokenOnlyWhenAsked) {
  const std::string stored(32, 'c');
  // The save function accepts every token and drops it, so switching off does not change what a
  // later load gives. A renewing switch that read the store would get the 32 c's again.
  overlay_server::set_lan_token_store({[&]() -> Result<std::optional<std::string>> { return std::optional<std::string>(stored); },
                                       [](const std::optional<std::string>&) -> Status { return {}; }});
  auto restored = call("obs_set_lan_mode", {{"enabled", true}, {"restore", true}});
  auto off = call("obs_set_lan_mode", {{"enabled", false}});
  auto renewed = call("obs_set_lan_mode", {{"enabled", true}});
  auto back = call("obs_set_lan_mode", {{"enabled", false}});
  // Reset ahead of the first ASSERT, which would leave the test early, and while `stored`, which
  // the load function refers to, still exists.
  overlay_server::set_lan_token_store({});

  ASSERT_TRUE(restored.first) << restored.second.dump();
  EXPECT_EQ(restored.second["lanToken"], Json(stored));
  EXPECT_TRUE(off.first);
  ASSERT_TRUE(renewed.first) << renewed.second.dump();
  // A null token would also differ from the stored one, so the type is checked first.
  ASSERT_TRUE(renewed.second["lanToken"].is_string());
  EXPECT_NE(renewed.second["lanToken"], Json(stored));
  EXPECT_TRUE(back.first);
}

TEST_F(ObsCommandsTest, TopicAndFrameCommandsAnswerNullOrTheBodysText) {
  // The rows run in order on one server: the last one names no overlay and comes after o1 is
  // already unregistered, yet it still answers null.
  const std::pair<const char*, Json> accepted[] = {
      {"obs_register_topic", {{"topic", {{"tabId", "t1"}, {"overlayId", "o1"}, {"language", "de"}}}}},
      {"obs_publish_frame",
       {{"frame", {{"tabId", "t1"}, {"overlayId", "o1"}, {"type", "translation"}, {"text", "Hallo"}}}}},
      {"obs_unregister_topic", {{"tabId", "t1"}, {"overlayId", "o1"}}},
      {"obs_unregister_topic", {{"tabId", "t1"}, {"overlayId", nullptr}}},
  };
  for (const auto& [command, args] : accepted) {
    auto answer = call(command, args);
    EXPECT_TRUE(answer.first) << command << " " << answer.second.dump();
    EXPECT_EQ(answer.second, Json(nullptr)) << command;
  }

  // A tabId of spaces alone counts as missing. A refusal's value is the message itself as a JSON
  // string, not an object around it.
  const std::tuple<const char*, Json, const char*> refused[] = {
      {"obs_publish_frame", {{"frame", {{"tabId", "t1"}, {"type", "sparkle"}}}}, "unsupported frame type 'sparkle'"},
      {"obs_register_topic", {{"topic", {{"tabId", "  "}}}}, "tabId is required"},
      {"obs_unregister_topic", {{"tabId", " "}}, "tabId is required"},
  };
  for (const auto& [command, args, text] : refused) {
    auto answer = call(command, args);
    EXPECT_FALSE(answer.first) << command;
    EXPECT_EQ(answer.second, Json(text)) << command;
  }
}

}  // namespace
}  // namespace dorvane_lib::testing
