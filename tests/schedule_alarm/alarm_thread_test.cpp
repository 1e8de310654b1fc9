/*
 * Runs the real alarm loop on the test's own thread with a scripted clock, so hours of waiting
 * take no time and the results are exact. The loop rings what is due, then calls wait on the
 * clock, which notes the time-out, moves time forward and may run an action that changes the
 * alarms. After a set number of waits the clock throws to end the loop, which otherwise has no
 * end. Tests then compare two records: the rings with their times, and the waits between them.
 */
#include "schedule_alarm/alarm_thread.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>

#include "support/recording_log.hpp"

namespace dorvane_lib::schedule_alarm {
namespace {

using test_support::CapturedLog;
using ::testing::ElementsAre;

constexpr std::int64_t START_MS = 1'700'000'000'000;

// Derives from nothing, so a handler for std::exception can't catch it and keep the loop running.
struct StopLoop {};

// Time moves only inside wait(): by the whole time-out, unless a scripted wake-up at that wait
// says otherwise. The loop is stopped at its (max_waits + 1)-th wait.
class ScriptedClock final : public AlarmClock {
 public:
  struct WakeUp {
    std::int64_t after_ms;
    std::function<void()> action;  // runs with the queue unlocked, like another thread
  };

  std::int64_t now_ms() override { return now; }
  void wait(std::unique_lock<std::mutex>& lock, std::condition_variable&, std::chrono::milliseconds timeout) override {
    // Thrown before the wait is noted, so `waits` ends with exactly max_waits entries.
    if (waits.size() == max_waits) throw StopLoop{};
    waits.push_back(timeout.count());
    // The wait was just added, so its index is the size minus one; wake_ups[0] acts during the
    // first wait.
    auto wake_up = wake_ups.find(waits.size() - 1);
    if (wake_up == wake_ups.end()) {
      now += timeout.count();
      return;
    }
    // The action may call set_schedule_alarms on the same state. The lock is taken again before
    // returning, as the loop expects from a condition variable wait.
    lock.unlock();
    wake_up->second.action();
    lock.lock();
    now += wake_up->second.after_ms;
  }

  std::int64_t now = START_MS;
  std::size_t max_waits = 3;
  std::vector<std::int64_t> waits;
  std::map<std::size_t, WakeUp> wake_ups;  // by wait index
};

ScheduleAlarm at(const char* id, std::int64_t fire_at_ms) { return {id, fire_at_ms, "title", "body"}; }

// Runs the loop until the clock stops it; answers "<group>/<id>@<ms since START_MS>" per ring.
std::vector<std::string> run_until_stopped(ScheduleAlarms& state, ScriptedClock& clock,
                                           std::function<void(const RungAlarm&)> also = {}) {
  std::vector<std::string> rings;
  RingCallback ring = [&](const RungAlarm& rung) {
    // Noted before `also` runs, so a ring whose callback throws still counts. Time stands still
    // outside wait, so the stamp shows after which wait the alarm rang.
    rings.push_back(rung.group + "/" + rung.alarm.id + "@" + std::to_string(clock.now - START_MS));
    if (also) also(rung);
  };
  EXPECT_THROW(run_alarm_loop(state, ring, clock), StopLoop);
  return rings;
}

TEST(AlarmThread, RingsAtItsTimeAfterWaitsOfAtMostThirtySeconds) {
  struct Case {
    std::int64_t fire_at;  // relative to START_MS
    std::vector<std::int64_t> waits_before;
    std::string ring;
  };
  // 45,500 ms is one full wait of 30,000 and a rest of 15,500. Alarms at or before the start ring
  // before any wait; the last row gives an absolute time of -1, before the epoch.
  const Case cases[] = {
      {5'000, {5'000}, "g/a@5000"},
      {120'000, {30'000, 30'000, 30'000, 30'000}, "g/a@120000"},
      {45'500, {30'000, 15'500}, "g/a@45500"},
      {0, {}, "g/a@0"},
      {-3'600'000, {}, "g/a@0"},
      {-START_MS - 1, {}, "g/a@0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ring);
    ScheduleAlarms state;
    set_schedule_alarms(state, "g", {at("a", START_MS + c.fire_at)});
    ScriptedClock clock;
    // Two waits beyond the expected ones show that the loop goes back to its 30-second rhythm and
    // doesn't ring the alarm again.
    clock.max_waits = c.waits_before.size() + 2;
    EXPECT_THAT(run_until_stopped(state, clock), ElementsAre(c.ring));
    auto waits = c.waits_before;
    waits.insert(waits.end(), {30'000, 30'000});
    EXPECT_EQ(clock.waits, waits);
  }
}

TEST(AlarmThread, WithNothingQueuedWakesEveryThirtySeconds) {
  ScheduleAlarms state;
  ScriptedClock clock;
  EXPECT_TRUE(run_until_stopped(state, clock).empty());
  EXPECT_THAT(clock.waits, ElementsAre(30'000, 30'000, 30'000));
}

TEST(AlarmThread, AlarmsDueTogetherRingByGroupNameThenListOrder) {
  ScheduleAlarms state;
  // "near" is due 10 ms later than "reached" but comes first in the list, so it rings first.
  set_schedule_alarms(state, "session-deadline", {at("near", START_MS - 10), at("reached", START_MS - 20)});
  set_schedule_alarms(state, "schedule-start", {at("start", START_MS), at("tomorrow", START_MS + 86'400'000)});
  ScriptedClock clock;
  clock.max_waits = 1;
  EXPECT_THAT(run_until_stopped(state, clock),
              ElementsAre("schedule-start/start@0", "session-deadline/near@0", "session-deadline/reached@0"));
  EXPECT_THAT(clock.waits, ElementsAre(30'000));
}

TEST(AlarmThread, ChangesDuringAWaitTakeEffectAtOnce) {
  ScheduleAlarms state;
  set_schedule_alarms(state, "g", {at("old", START_MS + 60'000)});
  set_schedule_alarms(state, "dropped", {at("x", START_MS + 1'000)});
  ScriptedClock clock;
  clock.max_waits = 4;
  // The first wait is 1,000 ms, for "x". After 200 ms that group is removed and "new" is set for
  // 2,000, so the next wait must be 1,800; a loop that kept its old target would wait 800 instead.
  clock.wake_ups[0] = {200, [&] {
                         set_schedule_alarms(state, "g", {at("new", START_MS + 2'000)});
                         set_schedule_alarms(state, "dropped", {});
                       }};
  EXPECT_THAT(run_until_stopped(state, clock), ElementsAre("g/new@2000"));
  EXPECT_THAT(clock.waits, ElementsAre(1'000, 1'800, 30'000, 30'000));
}

TEST(AlarmThread, ACallbackMaySetAlarmsAndAThrowingOneDoesNotStopTheThread) {
  CapturedLog log;
  ScheduleAlarms state;
  set_schedule_alarms(state, "g", {at("first", START_MS), at("second", START_MS)});
  ScriptedClock clock;
  clock.max_waits = 1;
  auto rings = run_until_stopped(state, clock, [&](const RungAlarm& rung) {
    if (rung.alarm.id == "first") {
      set_schedule_alarms(state, "again", {at("past", START_MS - 1)});
      throw std::runtime_error("callback broke");
    }
  });
  // "again" sorts before "g" but rings last: the alarms due together were taken from the queue
  // before the first callback ran. It still rings at 0, so the loop looks at the queue once more
  // before it waits.
  EXPECT_THAT(rings, ElementsAre("g/first@0", "g/second@0", "again/past@0"));
  EXPECT_THAT(log.lines(), ::testing::Contains("ERROR dorvane_lib::schedule_alarm: schedule alarm: ring callback "
                                               "failed: callback broke"));
}

// A removal is logged too, as 0 pending. The number counts the list just passed, not what the
// group held before.
TEST(SetScheduleAlarms, LogsTheCountAndReplacesOrRemovesTheGroup) {
  CapturedLog log;
  ScheduleAlarms state;
  set_schedule_alarms(state, "schedule-start", {at("a", 1), at("b", 2)});
  set_schedule_alarms(state, "schedule-start", {});
  set_schedule_alarms(state, "schedule-start", {at("a", 1)});
  EXPECT_THAT(log.lines(),
              ElementsAre("INFO dorvane_lib::schedule_alarm: set_schedule_alarms: schedule-start: 2 pending",
                          "INFO dorvane_lib::schedule_alarm: set_schedule_alarms: schedule-start: 0 pending",
                          "INFO dorvane_lib::schedule_alarm: set_schedule_alarms: schedule-start: 1 pending"));
  // No loop runs here, so the queue is read directly without its lock. "b" went with the first
  // list and doesn't come back.
  EXPECT_EQ(state.queue.take_due(START_MS), (std::vector<RungAlarm>{{"schedule-start", at("a", 1)}}));
}

}  // namespace
}  // namespace dorvane_lib::schedule_alarm
