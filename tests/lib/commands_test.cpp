/*
 * Drives the commands a page can call, from the argument check to the answer, by handing calls to
 * handle_command on a fake application. The reply lands in an object that another thread may fill,
 * and the fixture's call() waits for it. Tests then compare the answer with what the fake
 * application recorded, the log, standard error and process-wide state such as QUIT_PROTECTED. The
 * fixture keeps secrets in process memory and points the session bus at a path where nothing
 * listens, so the wake lock fails in a known way. Process memory outlives a single test, which is
 * why tests that use the store clear it at the end.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "keychain/memory_backend.hpp"
#include "keychain/store.hpp"
#include "lib/commands.hpp"
#include "lib/lifecycle.hpp"
#include "lib/quit_protection.hpp"
#include "overlay_server/commands.hpp"
#include "overlay_server/frames.hpp"
#include "shell_fixture.hpp"
#include "support/scoped_env.hpp"

namespace dorvane_lib::testing {
namespace {

// The largest value a map of the one key "k" holds: 1024 chunks of 2560 bytes less the 8 bytes of
// {"k":""}.
constexpr std::size_t MAX_STORE_BYTES = 1024 * 2560 - 8;

using platform::Json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// A fresh one stands for a call that was neither taken nor replied to. "handled" comes from
// handle_command's return value, the rest from the reply, so a command that was taken but never
// answered can be told apart.
struct Answer {
  bool handled = false;
  bool answered = false;
  bool ok = false;
  Json value;
  // Lets a test tell whether the reply came from the calling thread or from another.
  std::thread::id answered_on;
};

// An answer that may come from another thread.
struct PendingAnswer {
  std::mutex mutex;
  std::condition_variable given;
  Answer answer;

  // The returned function keeps a pointer to this object, so the object has to outlive the reply.
  platform::Invoke::Reply reply() {
    return [this](bool ok, const Json& value) {
      std::lock_guard lock(mutex);
      answer.answered = true;
      answer.ok = ok;
      answer.value = value;
      answer.answered_on = std::this_thread::get_id();
      // Notified with the mutex still held: the woken waiter cannot go on, and let this object go,
      // before notify_all is done with it.
      given.notify_all();
    };
  }
  bool answered() {
    std::lock_guard lock(mutex);
    return answer.answered;
  }
  Answer wait() {
    std::unique_lock lock(mutex);
    // The condition is tested before the first wait, so a reply given earlier on the same thread
    // is not missed. After 10 s the answer is returned as it stands, with "answered" still false,
    // and the test fails instead of hanging.
    given.wait_for(lock, std::chrono::seconds(10), [this] { return answer.answered; });
    return answer;
  }
};

class CommandsTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // Secrets stay in process memory; the session bus is unreachable, so no lock is ever held.
    memory_store_.emplace("OVERLAY_KEYCHAIN_MEMORY", "1");
    // Set after the base fixture and undone before it, in reverse order, so each variable gets
    // back the value it had.
    no_bus_.emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/dorvane-test-bus");
  }
  void TearDown() override {
    no_bus_.reset();
    memory_store_.reset();
    ShellTest::TearDown();
  }
  std::optional<test_support::ScopedEnv> memory_store_, no_bus_;

  // Starts the call; its answer may come later.
  bool start(PendingAnswer& pending, const std::string& command, Json args, platform::WindowPtr caller = nullptr) {
    // Without a caller the call comes from the control window, which matters to commands that act
    // on the window calling them.
    platform::Invoke invoke(command, caller ? caller : control, std::move(args), pending.reply());
    return handle_command(app, invoke);
  }

  // The call and its answer, waited for (10 s at most) when it was handled.
  Answer call(const std::string& command, Json args, platform::WindowPtr caller = nullptr) {
    PendingAnswer pending;
    const bool handled = start(pending, command, std::move(args), caller);
    // A name that was not taken gets no reply, so waiting for one would only cost the full 10 s.
    Answer answer = handled ? pending.wait() : pending.answer;
    answer.handled = handled;
    return answer;
  }
};

TEST_F(CommandsTest, NamesOutsideTheTableAreNotHandled) {
  // Names are matched whole: case, surrounding spaces and a shortened name all count as different.
  // The caller learns this from the return value alone, and no reply is given.
  for (const char* name : {"Exit_app", "exit_app ", " exit_app", "exit", "", "window|show"}) {
    auto answer = call(name, Json::object());
    EXPECT_FALSE(answer.handled) << name;
    EXPECT_FALSE(answer.answered) << name;
  }
  EXPECT_THAT(app.entries(), IsEmpty());
}

// A refused argument ends the call before its body: no effect, no log line, no stderr line.
TEST_F(CommandsTest, UnreadableArgumentsAreRefusedBeforeTheBodyRuns) {
  // Arguments given as an array count as missing ones. A null is refused even for "startInFlight",
  // which may be left out. With several arguments missing the first is named, so an empty
  // keychain_set complains about "key" and not about "value".
  const struct {
    const char* command;
    Json args;
    // The top-level argument the message must name, also when the trouble lies deeper: a
    // fractional fireAtMs inside an alarm is reported as "alarms".
    const char* key;
  } cases[] = {
      {"set_quit_protection", Json::object(), "protected"},
      {"set_quit_protection", {{"protected", "true"}}, "protected"},
      {"set_quit_protection", {{"protected", 1}}, "protected"},
      {"set_quit_protection", {{"protected", nullptr}}, "protected"},
      {"set_quit_protection", {{"enabled", true}}, "protected"},
      {"set_quit_protection", Json::array({true}), "protected"},
      {"set_quit_protection", {{"protected", true}, {"startInFlight", "true"}}, "startInFlight"},
      {"set_quit_protection", {{"protected", true}, {"startInFlight", 1}}, "startInFlight"},
      {"set_quit_protection", {{"protected", true}, {"startInFlight", nullptr}}, "startInFlight"},
      {"set_quit_protection", {{"startInFlight", true}}, "protected"},
      {"set_quit_protection", {{"protected", true}, {"hosted", Json::object()}}, "hosted"},
      {"set_quit_protection", {{"protected", true}, {"hosted", Json::array({"s1"})}}, "hosted"},
      {"set_quit_protection", {{"protected", true}, {"hosted", Json::array({{{"sessionId", "s1"}}})}}, "hosted"},
      {"set_quit_protection",
       {{"protected", true}, {"hosted", Json::array({{{"sessionId", "s1"}, {"connectionId", ""}}})}},
       "hosted"},
      {"set_quit_protection",
       {{"protected", true}, {"hosted", Json::array({{{"sessionId", 1}, {"connectionId", "c1"}}})}},
       "hosted"},
      {"set_wake_lock", {{"enabled", "true"}}, "enabled"},
      {"set_wake_lock", Json::object(), "enabled"},
      {"keychain_get", Json::object(), "key"},
      {"keychain_get", {{"key", 7}}, "key"},
      {"keychain_set", Json::object(), "key"},
      {"keychain_set", {{"value", "v"}}, "key"},
      {"keychain_set", {{"key", "k"}}, "value"},
      {"keychain_set", {{"key", "k"}, {"value", nullptr}}, "value"},
      {"keychain_remove", {{"key", nullptr}}, "key"},
      {"obs_set_lan_mode", {{"enabled", "yes"}}, "enabled"},
      {"obs_set_lan_mode", {{"enabled", true}, {"restore", "yes"}}, "restore"},
      {"obs_publish_frame", {{"topic", Json::object()}}, "frame"},
      {"obs_register_topic", Json::object(), "topic"},
      {"obs_register_topic", {{"topic", 5}}, "topic"},
      {"obs_register_topic", {{"topic", {{"overlayId", "o1"}}}}, "topic"},
      {"obs_unregister_topic", {{"overlayId", "o1"}}, "tabId"},
      {"obs_unregister_topic", {{"tabId", nullptr}}, "tabId"},
      {"obs_unregister_topic", {{"tabId", "t1"}, {"overlayId", 3}}, "overlayId"},
      {"set_schedule_alarms", {{"alarms", Json::array()}}, "group"},
      {"set_schedule_alarms", {{"group", "g"}}, "alarms"},
      {"set_schedule_alarms", {{"group", "g"}, {"alarms", Json::object()}}, "alarms"},
      {"set_schedule_alarms",
       {{"group", "g"}, {"alarms", Json::array({{{"id", "a"}, {"fireAtMs", 1.5}, {"title", "t"}, {"body", "b"}}})}},
       "alarms"},
      {"set_click_through", {{"enabled", "false"}}, "enabled"},
      {"set_click_through", {{"value", true}}, "enabled"},
  };
  for (const auto& item : cases) {
    auto answer = call(item.command, item.args);
    // A refused argument still counts as handled: the name was known, and the page gets an error
    // as its reply.
    ASSERT_TRUE(answer.handled) << item.command;
    ASSERT_TRUE(answer.answered) << item.command;
    EXPECT_FALSE(answer.ok) << item.command << " " << item.args.dump();
    ASSERT_TRUE(answer.value.is_string());
    EXPECT_THAT(answer.value.get<std::string>(),
                StartsWith(std::string("invalid args `") + item.key + "` for command `" + item.command + "`: "))
        << item.args.dump();
  }
  // Several refused calls carried a valid "protected": true beside the bad argument. The flag is
  // still off, so no part of such a call is applied.
  EXPECT_FALSE(QUIT_PROTECTED.load());
  EXPECT_FALSE(START_IN_FLIGHT.load());
  EXPECT_THAT(hosted_sessions(), IsEmpty());
  // Looks for the "k" of the refused keychain_set calls, which must not have reached the store.
  EXPECT_EQ(call("keychain_get", {{"key", "k"}}).value, Json(nullptr));
  EXPECT_THAT(app.entries(), IsEmpty());
  EXPECT_THAT(log_lines(), IsEmpty());
  EXPECT_EQ(take_stderr(), "");
}

TEST_F(CommandsTest, SetQuitProtectionLogsThenStoresTheFlag) {
  // An argument the command does not know is ignored, neither refused nor logged.
  auto on = call("set_quit_protection", {{"protected", true}, {"extra", "ignored"}});
  EXPECT_TRUE(on.ok);
  EXPECT_EQ(on.value, Json(nullptr));
  EXPECT_TRUE(QUIT_PROTECTED.load());

  // Repeating a value is not skipped: it is logged and passed to the shutdown delay again, hence
  // three entries for three calls.
  auto again = call("set_quit_protection", {{"protected", true}});
  EXPECT_TRUE(again.ok);
  EXPECT_TRUE(QUIT_PROTECTED.load());

  auto off = call("set_quit_protection", {{"protected", false}});
  EXPECT_TRUE(off.ok);
  EXPECT_FALSE(QUIT_PROTECTED.load());

  EXPECT_THAT(log_lines(), ElementsAre("INFO dorvane_lib: set_quit_protection: protected=true",
                                       "INFO dorvane_lib: set_quit_protection: protected=true",
                                       "INFO dorvane_lib: set_quit_protection: protected=false"));
  EXPECT_THAT(app.entries(), ElementsAre("set_shutdown_delay held", "set_shutdown_delay held", "set_shutdown_delay let go"));
}

// Every call states both flags: a call without "startInFlight" clears it.
TEST_F(CommandsTest, SetQuitProtectionStoresWhetherAStartIsInFlight) {
  const struct {
    Json args;
    bool is_protected;
    bool start_in_flight;
    // The start mark is written to the log only when it is true, so an explicit false reads the
    // same as leaving it out.
    const char* line;
  } cases[] = {
      {{{"protected", true}, {"startInFlight", true}}, true, true,
       "INFO dorvane_lib: set_quit_protection: protected=true, startInFlight=true"},
      {{{"protected", true}}, true, false, "INFO dorvane_lib: set_quit_protection: protected=true"},
      {{{"protected", true}, {"startInFlight", true}}, true, true,
       "INFO dorvane_lib: set_quit_protection: protected=true, startInFlight=true"},
      {{{"protected", true}, {"startInFlight", false}}, true, false,
       "INFO dorvane_lib: set_quit_protection: protected=true"},
      {{{"protected", false}, {"startInFlight", true}}, false, true,
       "INFO dorvane_lib: set_quit_protection: protected=false, startInFlight=true"},
      {{{"protected", false}}, false, false, "INFO dorvane_lib: set_quit_protection: protected=false"},
  };
  // The flags outlast each call, so the order of the cases matters: the second can only show that
  // a missing mark clears it because the first has set it.
  for (const auto& item : cases) {
    auto answer = call("set_quit_protection", item.args);
    EXPECT_TRUE(answer.ok) << item.args.dump();
    EXPECT_EQ(QUIT_PROTECTED.load(), item.is_protected) << item.args.dump();
    EXPECT_EQ(START_IN_FLIGHT.load(), item.start_in_flight) << item.args.dump();
    EXPECT_EQ(log_lines().back(), item.line);
  }
}

// What the page says it hosts is kept while protected, and read back whole by held_sessions: a
// call without "hosted", or one that switches protection off, leaves nothing held.
TEST_F(CommandsTest, HeldSessionsAnswersWhatTheLastProtectionCallSaidIsHosted) {
  const Json one = Json::array({{{"sessionId", "s1"}, {"connectionId", "c1"}}});
  const Json two = Json::array({{{"sessionId", "s1"}, {"connectionId", "c1"}}, {{"sessionId", "s2"}, {"connectionId", "c2"}}});
  // The line logs how many sessions the call named, the answer holds what was kept. With
  // protection off and one session named, the log says hosted=1 and nothing is held. A count of
  // zero is left out of the line.
  const struct {
    Json args;
    Json held;
    const char* line;
  } cases[] = {
      {{{"protected", true}, {"hosted", one}}, one, "INFO dorvane_lib: set_quit_protection: protected=true, hosted=1"},
      {{{"protected", true}, {"startInFlight", true}, {"hosted", two}},
       two,
       "INFO dorvane_lib: set_quit_protection: protected=true, startInFlight=true, hosted=2"},
      {{{"protected", true}}, Json::array(), "INFO dorvane_lib: set_quit_protection: protected=true"},
      {{{"protected", true}, {"hosted", one}}, one, "INFO dorvane_lib: set_quit_protection: protected=true, hosted=1"},
      {{{"protected", false}, {"hosted", one}}, Json::array(), "INFO dorvane_lib: set_quit_protection: protected=false, hosted=1"},
      {{{"protected", true}, {"hosted", Json::array()}}, Json::array(), "INFO dorvane_lib: set_quit_protection: protected=true"},
  };
  // Each case starts from what the one before left held: the third call names no sessions and has
  // to drop the two kept by the second.
  for (const auto& item : cases) {
    ASSERT_TRUE(call("set_quit_protection", item.args).ok) << item.args.dump();
    EXPECT_EQ(log_lines().back(), item.line);
    auto held = call("held_sessions", Json::object());
    ASSERT_TRUE(held.ok);
    EXPECT_EQ(held.value, item.held) << item.args.dump();
  }
}

// Once a signal's release has begun, protection going off means the page released what it held:
// the process exits then, not at the limit, and not at a mere change of the start mark.
TEST_F(CommandsTest, ASignalsReleaseExitsAsSoonAsProtectionGoesOff) {
  // How the release starts: by SIGTERM, by the desktop session ending, or not at all. The last
  // shows that dropping protection in ordinary use does not end the process.
  enum class Begun { Signal, DesktopEnd, Nothing };
  const struct {
    Begun begun;
    // The page's calls once the release has begun. In the longer list the first call drops only
    // the start mark and the second ends protection while setting the mark again: protection alone
    // decides.
    std::vector<Json> after;
    bool exits_at_once;
  } cases[] = {
      {Begun::Signal, {Json{{"protected", false}}}, true},
      {Begun::Signal, {Json{{"protected", true}}, Json{{"protected", false}, {"startInFlight", true}}}, true},
      {Begun::DesktopEnd, {Json{{"protected", false}}}, true},
      {Begun::Signal, {Json{{"protected", true}}}, false},
      {Begun::Nothing, {Json{{"protected", false}}}, false},
  };
  for (const auto& item : cases) {
    // A new application for each case, because an exit code once set would carry over into the
    // next.
    platform::fake::FakeApp fresh{shell_context()};
    fresh.set_run_event_handler(handle_run_event);
    auto page = fresh.add_window("control");
    const auto send = [&](const Json& args) {
      PendingAnswer pending;
      platform::Invoke invoke("set_quit_protection", page, args, pending.reply());
      ASSERT_TRUE(handle_command(fresh, invoke));
      ASSERT_TRUE(pending.wait().ok);
    };
    // Each case begins protected and with a start in flight, so the calls that follow have
    // something to switch off.
    send({{"protected", true}, {"startInFlight", true}});
    if (item.begun != Begun::Nothing) {
      platform::RunEvent event;
      if (item.begun == Begun::Signal) {
        event.kind = platform::RunEvent::Kind::TerminationSignal;
        event.signal_number = SIGTERM;
      } else {
        event.kind = platform::RunEvent::Kind::DesktopEnding;
        event.desktop_end = platform::RunEvent::DesktopEnd::LogOut;
      }
      fresh.send_run_event(event);
    }
    for (const auto& args : item.after) send(args);
    // An empty exit code means that the process is still running after the last call.
    EXPECT_EQ(fresh.exit_code(), item.exits_at_once ? std::optional<int>(0) : std::nullopt) << item.after.back().dump();
    if (item.exits_at_once) {
      // The end of the desktop session shares this path and logs the same line, with the word
      // "signal" in it.
      EXPECT_EQ(log_lines().back(), "INFO dorvane_lib: signal: hosting released; exiting");
    }
  }
}

// The page's word at the moment of the signal sets how long the release may take.
TEST_F(CommandsTest, ASignalWhileTheStartIsSaidToBeInFlightWaitsTheLongerLimit) {
  const struct {
    Json args;
    // The entry that shows the time limit being set: 8000 ms with a start in flight, 3000 ms
    // without. An explicit false gets the same limit as leaving the mark out.
    const char* deadline;
    const char* forced;
  } cases[] = {
      {{{"protected", true}, {"startInFlight", true}}, "run_on_main_thread_after 8000",
       "WARN dorvane_lib: signal: hosting not released within 8000 ms; exiting"},
      {{{"protected", true}, {"startInFlight", false}}, "run_on_main_thread_after 3000",
       "WARN dorvane_lib: signal: hosting not released within 3000 ms; exiting"},
      {{{"protected", true}}, "run_on_main_thread_after 3000",
       "WARN dorvane_lib: signal: hosting not released within 3000 ms; exiting"},
  };
  for (const auto& item : cases) {
    platform::fake::FakeApp fresh{shell_context()};
    fresh.set_run_event_handler(handle_run_event);
    auto page = fresh.add_window("control");
    PendingAnswer pending;
    platform::Invoke invoke("set_quit_protection", page, item.args, pending.reply());
    ASSERT_TRUE(handle_command(fresh, invoke));
    ASSERT_TRUE(pending.wait().ok);
    // Drops what the protection call recorded, so the list below begins with the signal.
    fresh.clear_entries();

    platform::RunEvent signal;
    signal.kind = platform::RunEvent::Kind::TerminationSignal;
    signal.signal_number = SIGTERM;
    fresh.send_run_event(signal);
    // The page is asked to give up hosting before the limit is set. "exitHosting" tells this
    // request from a plain quit, which sends null.
    EXPECT_THAT(fresh.entries(), ElementsAre("stop_taking_launches",
                                             "emit_to control quit-requested {\"exitHosting\":true}", item.deadline))
        << item.args.dump();
    // The fake application holds the delayed task until it is told to run it, so the limit passes
    // without real waiting. Exactly one task may be pending.
    EXPECT_EQ(fresh.run_pending_tasks(), 1u);
    // The page never switched protection off here, so it is the limit that ends the process, still
    // with code 0.
    EXPECT_EQ(fresh.exit_code(), 0);
    EXPECT_EQ(log_lines().back(), item.forced);
  }
}

TEST_F(CommandsTest, SetClickThroughActsOnTheCallingWindowOnly) {
  auto overlay = app.add_window("ov-s1-o1");

  auto answer = call("set_click_through", {{"enabled", true}}, overlay);
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, Json(nullptr));
  EXPECT_TRUE(overlay->ignores_cursor_events());
  EXPECT_FALSE(control->ignores_cursor_events());

  // The two windows now get opposite settings. A command that acted on a fixed window, or on all
  // of them, would leave both the same.
  call("set_click_through", {{"enabled", true}}, control);
  call("set_click_through", {{"enabled", false}}, overlay);
  EXPECT_FALSE(overlay->ignores_cursor_events());
  EXPECT_TRUE(control->ignores_cursor_events());
  EXPECT_THAT(app.entries(),
              ElementsAre("ov-s1-o1.set_ignore_cursor_events true", "control.set_ignore_cursor_events true",
                          "ov-s1-o1.set_ignore_cursor_events false"));
}

TEST_F(CommandsTest, SetClickThroughReportsAFailureOnStandardErrorAndStillAnswersNull) {
  // Makes this one call on the control window fail with the text given.
  app.fail("control.set_ignore_cursor_events", "no input shape");

  auto answer = call("set_click_through", {{"enabled", true}});

  // The page is not told of the failure: its call succeeds with null, and the reason goes to
  // standard error only.
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, Json(nullptr));
  EXPECT_EQ(take_stderr(), "set_click_through: set_ignore_cursor_events failed: no input shape\n");
}

TEST_F(CommandsTest, ExitAppEndsTheProcessWhileUnprotected) {
  auto answer = call("exit_app", Json::object());

  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, Json(nullptr));
  // The exit is requested first and carried out second. That step in between is where a protected
  // application can still stop it.
  EXPECT_THAT(app.entries(), ElementsAre("request_exit 0", "exit 0"));
  EXPECT_EQ(app.exit_code(), 0);
}

TEST_F(CommandsTest, ExitAppWhileProtectedKeepsRunningAndAsksTheFrontEnd) {
  call("set_quit_protection", {{"protected", true}});

  auto refused = call("exit_app", Json::object());

  // The refused exit is answered like a successful one. The page learns that it has to act from
  // the "quit-requested" event, not from this reply.
  EXPECT_TRUE(refused.ok);
  EXPECT_EQ(refused.value, Json(nullptr));
  EXPECT_EQ(app.exit_code(), std::nullopt);
  EXPECT_THAT(delivered_names(control), ElementsAre("quit-requested null"));
  // The full sequence: the delay taken by the protection call, the request, the steps that bring
  // the control window to the front, the event, and only then the refusal. The window is shown
  // first so that the user can see the question the page puts.
  auto expected = std::vector<std::string>{"set_shutdown_delay held", "request_exit 0"};
  expected.insert(expected.end(), SHOW_CONTROL_ENTRIES.begin(), SHOW_CONTROL_ENTRIES.end());
  expected.insert(expected.end(), {"emit_to control quit-requested null", "exit prevented"});
  EXPECT_THAT(app.entries(), ElementsAreArray(expected));

  // The refusal leaves nothing behind: once protection is off, the same command ends the process.
  call("set_quit_protection", {{"protected", false}});
  EXPECT_TRUE(call("exit_app", Json::object()).ok);
  EXPECT_EQ(app.exit_code(), 0);
}

TEST_F(CommandsTest, KeychainCommandsStoreUnderTheApplicationIdentifier) {
  EXPECT_EQ(call("keychain_get", {{"key", "never"}}).value, Json(nullptr));
  EXPECT_TRUE(call("keychain_set", {{"key", "CognitoIdentityServiceProvider.a"}, {"value", "token"}}).ok);
  // An empty string is a stored value like any other. It reads back as "", while a key that was
  // never set gives null.
  EXPECT_TRUE(call("keychain_set", {{"key", "b"}, {"value", ""}}).ok);

  auto stored = call("keychain_get", {{"key", "CognitoIdentityServiceProvider.a"}});
  EXPECT_TRUE(stored.ok);
  EXPECT_EQ(stored.value, Json("token"));
  EXPECT_EQ(call("keychain_get", {{"key", "b"}}).value, Json(""));
  // Reads past the commands, straight from the service named after the application identifier,
  // which shows where they store.
  EXPECT_EQ(keychain::keychain_get("app.dorvane.test", "b").value(), std::optional<std::string>(""));

  EXPECT_TRUE(call("keychain_remove", {{"key", "CognitoIdentityServiceProvider.a"}}).ok);
  EXPECT_EQ(call("keychain_get", {{"key", "CognitoIdentityServiceProvider.a"}}).value, Json(nullptr));
  auto cleared = call("keychain_clear", Json::object());
  EXPECT_TRUE(cleared.ok);
  EXPECT_EQ(cleared.value, Json(nullptr));
  EXPECT_EQ(call("keychain_get", {{"key", "b"}}).value, Json(nullptr));
  EXPECT_THAT(log_lines(), IsEmpty());
}

// A store waiting on the Secret Service must not hold the main loop: the calls return at once,
// and their answers come in the order they were asked.
TEST_F(CommandsTest, KeychainCallsWaitForTheStoreOffTheCallingThread) {
  PendingAnswer written;
  PendingAnswer read;
  {
    // Holding the lock keeps both calls from finishing. If either did its work on this thread,
    // start() would wait for a lock this same thread holds and never return.
    std::lock_guard busy(keychain::STORE_LOCK);
    ASSERT_TRUE(start(written, "keychain_set", {{"key", "k"}, {"value", "v"}}));
    ASSERT_TRUE(start(read, "keychain_get", {{"key", "k"}}));
    // Gives the other thread time to reach the lock. Without the pause, "not answered" could just
    // mean that the work had not begun.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(written.answered());
    EXPECT_FALSE(read.answered());
  }
  const Answer set = written.wait();
  const Answer got = read.wait();
  EXPECT_TRUE(set.ok);
  // The get was asked after the set and finds its value, although both were waiting at the same
  // time.
  EXPECT_EQ(got.value, Json("v"));
  EXPECT_NE(got.answered_on, std::this_thread::get_id());
  EXPECT_TRUE(call("keychain_clear", Json::object()).ok);
}

TEST_F(CommandsTest, KeychainErrorsReachThePageUnchanged) {
  // A map above the store's limit.
  const std::string oversized(MAX_STORE_BYTES + 1, 'x');
  // Makes the same save directly to obtain the text to compare with. The map comes to 2621441
  // bytes, one more than the store takes.
  const auto direct = keychain::keychain_set("app.dorvane.test", "k", oversized);
  ASSERT_FALSE(direct);

  auto answer = call("keychain_set", {{"key", "k"}, {"value", oversized}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, Json(direct.error()));
  // Neither refused save left anything under the key.
  EXPECT_EQ(call("keychain_get", {{"key", "k"}}).value, Json(nullptr));
  EXPECT_TRUE(call("keychain_clear", Json::object()).ok);
}

// A write still queued when the application exits is finished before the exit path returns.
TEST_F(CommandsTest, TheExitFinishesAQueuedKeychainWriteFirst) {
  PendingAnswer written;
  std::optional<std::string> stored_at_exit;
  std::thread exiting;
  {
    // Keeps the write waiting while the exit begins, so that the exit path really has something to
    // wait for.
    std::lock_guard busy(keychain::STORE_LOCK);
    ASSERT_TRUE(start(written, "keychain_set", {{"key", "auth.refreshToken"}, {"value", "rotated"}}));
    // The exit needs a thread of its own: it waits for the write, the write waits for the lock,
    // and this thread holds the lock.
    exiting = std::thread([&] {
      platform::RunEvent exit;
      exit.kind = platform::RunEvent::Kind::Exit;
      handle_run_event(app, exit);
      // Looks in the backend the moment the handler returns. The manifest is written after the
      // chunks, so finding it means that the save was committed before the exit went on.
      auto stored = keychain::MemoryBackend("app.dorvane.test").read("store");
      if (stored && *stored) stored_at_exit = **stored;
    });
    // Offers the exiting thread a chance to run while the lock is still held. The outcome must be
    // the same whether or not it takes it.
    std::this_thread::yield();
  }
  // The other thread sets stored_at_exit, so it may be read only after the join.
  exiting.join();
  EXPECT_TRUE(stored_at_exit.has_value());
  EXPECT_TRUE(written.wait().ok);
  EXPECT_EQ(call("keychain_get", {{"key", "auth.refreshToken"}}).value, Json("rotated"));
  EXPECT_TRUE(call("keychain_clear", Json::object()).ok);
}

TEST_F(CommandsTest, SetWakeLockLogsAndPassesItsFailureOn) {
  auto failed = call("set_wake_lock", {{"enabled", true}});
  ASSERT_FALSE(failed.ok);
  // Kept for the pattern below: the log has to repeat the text the page received and add the cause
  // in brackets.
  const auto error = failed.value.get<std::string>();
  EXPECT_THAT(error, StartsWith("IOPMAssertionCreateWithName failed with IOReturn "));

  // Switching off a lock that was never obtained is a success and logs no warning.
  auto released = call("set_wake_lock", {{"enabled", false}});
  EXPECT_TRUE(released.ok);
  EXPECT_EQ(released.value, Json(nullptr));

  // The log names the D-Bus error behind the text: no screen saver here, or no bus at all.
  EXPECT_THAT(
      log_lines(),
      ElementsAre("INFO dorvane_lib: set_wake_lock: enabled=true",
                  ::testing::MatchesRegex("WARN dorvane_lib: set_wake_lock failed: " + error +
                                          " \\((org\\.freedesktop\\.DBus\\.Error\\.[A-Za-z]+: .+|no session bus)\\)"),
                  "INFO dorvane_lib: set_wake_lock: enabled=false"));
}

TEST_F(CommandsTest, SystemClockFormatAnswersTheFormatOrNull) {
  std::optional<test_support::ScopedEnv> lc_all;
  // The locale is looked up on each call, so changing LC_ALL within one process changes the
  // answer. The C locale gives null.
  lc_all.emplace("LC_ALL", "C");
  auto none = call("system_clock_format", Json::object());
  lc_all.reset();
  lc_all.emplace("LC_ALL", "en_US.UTF-8");
  auto us = call("system_clock_format", Json::object());
  lc_all.reset();

  EXPECT_TRUE(none.ok);
  EXPECT_EQ(none.value, Json(nullptr));
  EXPECT_TRUE(us.ok);
  // Compared as text, so the order of the two keys is checked as well as their values.
  EXPECT_EQ(us.value.dump(), R"({"locale":"en-US","hour12":true})");
}

// This process never starts the overlay server, so every overlay command reaches its body and
// answers the body's own text.
TEST_F(CommandsTest, OverlayCommandsPassTheServersErrorOn) {
  // The arguments are all acceptable, so an "invalid args" text here would mean that a call
  // stopped too early. A null "overlayId" passes like a missing one, unlike the null
  // "startInFlight" refused above.
  const std::pair<const char*, Json> calls[] = {
      {"obs_set_lan_mode", {{"enabled", false}}},
      {"obs_get_server_info", Json::object()},
      {"obs_publish_frame", {{"frame", {{"tabId", "t1"}, {"type", "clear"}}}}},
      {"obs_register_topic", {{"topic", {{"tabId", "t1"}}}}},
      {"obs_unregister_topic", {{"tabId", "t1"}}},
      {"obs_unregister_topic", {{"tabId", "t1"}, {"overlayId", nullptr}}},
      {"obs_unregister_topic", {{"tabId", "t1"}, {"overlayId", "o1"}}},
  };
  for (const auto& [command, args] : calls) {
    auto answer = call(command, args);
    EXPECT_TRUE(answer.handled) << command;
    EXPECT_FALSE(answer.ok) << command;
    EXPECT_EQ(answer.value, Json("OBS server is not started yet")) << command << " " << args.dump();
  }

  // "frame" takes any value, null included, and leaves judging it to the body.
  auto null_frame = call("obs_publish_frame", {{"frame", nullptr}});
  // Calls the body directly for its own words on a null frame, so the test does not repeat them.
  const auto direct = overlay_server::publish_frame(nlohmann::json(nullptr));
  ASSERT_FALSE(direct);
  EXPECT_EQ(null_frame.value, Json(direct.error()));
}

TEST_F(CommandsTest, ARegistrationTheReaderRefusesNamesTheTopicArgument) {
  auto answer = call("obs_register_topic", {{"topic", Json::array({1})}});
  ASSERT_FALSE(answer.ok);
  // The reader's reason is fetched directly and expected behind the usual prefix. The page thus
  // sees one form of message whether the argument is missing or its content is refused.
  const auto reason = overlay_server::read_topic_registration(nlohmann::json::array({1}));
  ASSERT_FALSE(reason);
  EXPECT_EQ(answer.value, Json("invalid args `topic` for command `obs_register_topic`: " + reason.error()));
}

TEST_F(CommandsTest, SetScheduleAlarmsWithoutTheAlarmStateIsRefused) {
  // Both arguments are acceptable, so the refusal can only be about the alarm state, which this
  // application was not given. It is reported like a bad argument, under the name "state", and
  // nothing is logged.
  auto answer = call("set_schedule_alarms", {{"group", "g"}, {"alarms", Json::array()}});
  EXPECT_FALSE(answer.ok);
  EXPECT_THAT(answer.value.get<std::string>(), StartsWith("invalid args `state` for command `set_schedule_alarms`: "));
  EXPECT_THAT(log_lines(), IsEmpty());
}

}  // namespace
}  // namespace dorvane_lib::testing
