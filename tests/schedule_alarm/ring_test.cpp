/*
 * Rings the callback built by make_ring_callback against a FakeApp that records each step as text,
 * mostly with a CapturedLog beside it. Ringing shows the control window and emits the event at
 * once, but queues the attention request and the notification for the main thread. The tests
 * therefore ring first, and the queued steps appear among the entries only after
 * run_pending_tasks. The last test puts the same callback behind a real ScheduleAlarms thread and
 * waits for it to ring.
 */
#include "schedule_alarm/ring.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/fake/fake_app.hpp"
#include "support/recording_log.hpp"

namespace dorvane_lib::schedule_alarm {
namespace {

using platform::fake::FakeApp;
using test_support::CapturedLog;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Stands in for the shell's show_control: one visible step on the main window.
void show_control(platform::App& app) {
  if (auto window = app.get_webview_window("control")) (void)window->show();
}

// Shared by the tests as an alarm that rang on time: stale is not set here, and the tests expect
// the full set of steps for it.
const RungAlarm RUNG{"schedule-start", {"weekly-1", 1'700'000'000'000, "Session starts", "Go live now"}};
// Compared as whole text, so the order of the JSON keys counts. There is no "notified" key, which
// is expected only for a stale alarm.
const char* EMIT_ENTRY = R"(emit_to control schedule-alarm {"group":"schedule-start","id":"weekly-1"})";

TEST(RingCallback, ShowsNotifiesAndSendsTheEvent) {
  CapturedLog log;
  FakeApp app;
  auto control = app.add_window("control");
  auto ring = make_ring_callback(app, show_control);
  ring(RUNG);

  EXPECT_THAT(app.entries(), ElementsAre("control.show", EMIT_ENTRY));
  // The attention request and the notification go to the main thread.
  ASSERT_EQ(app.run_pending_tasks(), 2u);
  // The entries accumulate, so the two immediate steps are listed again before the queued ones.
  EXPECT_THAT(app.entries(), ElementsAre("control.show", EMIT_ENTRY, "control.request_user_attention",
                                         "notify Session starts|Go live now"));

  // Reads the event from the window's side, which shows that it arrived there as well as being
  // sent by the app.
  auto events = control->delivered_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "schedule-alarm");
  EXPECT_EQ(events[0].payload.dump(), R"({"group":"schedule-start","id":"weekly-1"})");
  EXPECT_THAT(log.lines(), ElementsAre("INFO dorvane_lib: schedule alarm: schedule-start/weekly-1"));
}

TEST(RingCallback, AStaleAlarmOnlySendsTheEventSayingItWasNotNotified) {
  CapturedLog log;
  FakeApp app;
  auto control = app.add_window("control");
  auto ring = make_ring_callback(app, show_control);
  RungAlarm stale = RUNG;
  stale.stale = true;
  ring(stale);

  // Zero tasks means that neither the attention request nor the notification was queued. The
  // entries below also lack control.show, so a late alarm does not bring the window up.
  EXPECT_EQ(app.run_pending_tasks(), 0u);
  EXPECT_THAT(app.entries(),
              ElementsAre(R"(emit_to control schedule-alarm {"group":"schedule-start","id":"weekly-1","notified":false})"));
  EXPECT_THAT(log.lines(),
              ElementsAre("INFO dorvane_lib: schedule alarm: schedule-start/weekly-1 rang late, without its notification"));
}

// Rung off the main thread, as the alarm thread does, where a backend's notify only queues.
TEST(RingCallback, EachFailedStepIsLoggedAndTheNextStillRuns) {
  struct Case {
    const char* operation;
    std::vector<std::string> warnings;
  };
  // A refused run_on_main_thread loses both queued steps, hence two warnings. The other operations
  // each carry one step and give one warning.
  const Case cases[] = {
      {"control.request_user_attention", {"WARN dorvane_lib: schedule alarm: request_user_attention failed: refused"}},
      {"run_on_main_thread",
       {"WARN dorvane_lib: schedule alarm: request_user_attention failed: refused",
        "WARN dorvane_lib: schedule alarm: notification failed: refused"}},
      {"notify", {"WARN dorvane_lib: schedule alarm: notification failed: refused"}},
      {"emit_to", {"WARN dorvane_lib: schedule alarm: emit failed: refused"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    CapturedLog log;
    FakeApp app;
    app.add_window("control");
    app.fail(c.operation, "refused");
    app.simulate_off_main_thread(true);
    make_ring_callback(app, show_control)(RUNG);
    // A queued step can only fail once it runs, so the log is not complete before this call.
    app.run_pending_tasks();
    // Holds for the emit_to row too: the fake records the attempt even when it refuses it.
    EXPECT_THAT(app.entries(), ::testing::Contains(EMIT_ENTRY));
    std::vector<std::string> expected{"INFO dorvane_lib: schedule alarm: schedule-start/weekly-1"};
    expected.insert(expected.end(), c.warnings.begin(), c.warnings.end());
    EXPECT_EQ(log.lines(), expected);
  }
}

TEST(RingCallback, WithoutAWebViewMainWindowTheAttentionStepIsSkipped) {
  for (bool window_without_webview : {false, true}) {
    SCOPED_TRACE(window_without_webview);
    CapturedLog log;
    FakeApp app;
    if (window_without_webview) app.add_window("control", false);
    // A show step that does nothing leaves only the callback's own steps among the entries.
    make_ring_callback(app, [](platform::App&) {})(RUNG);
    EXPECT_EQ(app.run_pending_tasks(), 1u) << "only the notification is queued";
    EXPECT_THAT(app.entries(), ElementsAre(EMIT_ENTRY, "notify Session starts|Go live now"));
    EXPECT_THAT(log.lines(), ElementsAre("INFO dorvane_lib: schedule alarm: schedule-start/weekly-1"));
  }
}

// Linux gives each thread a comm file holding its name and a newline, which getline strips. The
// kernel keeps at most 15 characters of a name, and "schedule-alarms" is exactly 15. A thread that
// ends during the scan just fails to read and is passed over.
bool has_thread_named(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return true;
  }
  return false;
}

TEST(RingCallback, AShortAlarmRingsOnTheAlarmThread) {
  // The thread is never joined: the app and the state live for the rest of the process.
  static FakeApp* app = new FakeApp();
  app->add_window("control");
  auto state = std::make_shared<ScheduleAlarms>();
  ASSERT_TRUE(ScheduleAlarms::spawn(state, make_ring_callback(*app, show_control)).ok());

  const auto now_ms = wall_clock_ms(std::chrono::system_clock::now());
  set_schedule_alarms(*state, "schedule-start", {{"weekly-1", now_ms + 100, "Session starts", "Go live now"}});

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits for the two immediate entries. The deadline turns an alarm that never rings into a
  // failed expectation instead of a hang.
  while (app->entries().size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_THAT(app->entries(), ElementsAre("control.show", EMIT_ENTRY));
  EXPECT_GE(wall_clock_ms(std::chrono::system_clock::now()), now_ms + 100);
  // The alarm thread only queued these two; they run here, on the test's thread.
  EXPECT_EQ(app->run_pending_tasks(), 2u);
  EXPECT_THAT(app->entries(), ElementsAre("control.show", EMIT_ENTRY, "control.request_user_attention",
                                          "notify Session starts|Go live now"));
  EXPECT_TRUE(has_thread_named("schedule-alarms"));
}

}  // namespace
}  // namespace dorvane_lib::schedule_alarm
