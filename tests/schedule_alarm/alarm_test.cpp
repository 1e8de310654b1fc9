/*
 * Covers the alarm code that needs no thread: reading alarms from JSON, queueing them by group,
 * and working out how long to sleep. Parsed alarms are what the queue holds; take_due removes
 * those whose time has come, and next_wait looks at the earliest one left. The current time is
 * passed in as a number throughout, so the tests need no real clock. Extreme 64-bit times appear
 * in each stage because they come from outside and must not overflow.
 */
#include "schedule_alarm/alarm.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "schedule_alarm/alarm_thread.hpp"

namespace dorvane_lib::schedule_alarm {
namespace {

using nlohmann::json;
constexpr std::int64_t INT64_MAX_MS = std::numeric_limits<std::int64_t>::max();

// An object is read by key, in any order and with unknown keys ignored; an array is read by
// position. staleAtMs may be absent, but if present it is checked like fireAtMs.
TEST(ScheduleAlarmReader, ReadsObjectsAndArraysAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<ScheduleAlarm> expected;
    const char* error;
  };
  // 9223372036854775807 is the largest accepted time. One more still parses as an unsigned JSON
  // number, so the reader has to refuse it rather than let it wrap to a negative time.
  const Case cases[] = {
      {R"({"id":"a","fireAtMs":1700000000000,"title":"T","body":"B"})", ScheduleAlarm{"a", 1700000000000, "T", "B"},
       ""},
      {R"({"body":"B","extra":[1],"title":"T","fireAtMs":-5,"id":"a"})", ScheduleAlarm{"a", -5, "T", "B"}, ""},
      {R"(["a",9223372036854775807,"T","B"])", ScheduleAlarm{"a", INT64_MAX_MS, "T", "B"}, ""},
      {R"(["a",-9223372036854775808,"T","B"])", ScheduleAlarm{"a", std::numeric_limits<std::int64_t>::min(), "T", "B"},
       ""},
      {R"({"id":"a","fireAtMs":9223372036854775808,"title":"T","body":"B"})", std::nullopt,
       "\"fireAtMs\" must be an integer within the signed 64-bit range"},
      {R"({"id":"a","fireAtMs":1.5,"title":"T","body":"B"})", std::nullopt,
       "\"fireAtMs\" must be an integer within the signed 64-bit range"},
      {R"({"id":"a","fireAtMs":"1","title":"T","body":"B"})", std::nullopt,
       "\"fireAtMs\" must be an integer within the signed 64-bit range"},
      {R"({"id":"a","fireAtMs":1,"title":"T"})", std::nullopt, "missing key \"body\""},
      {R"({"id":7,"fireAtMs":1,"title":"T","body":"B"})", std::nullopt, "\"id\" must be a string"},
      {R"({"id":"a","fireAtMs":1,"title":null,"body":"B"})", std::nullopt, "\"title\" must be a string"},
      {R"(["a",1,"T"])", std::nullopt, "an alarm array must hold id, fireAtMs, title and body"},
      {R"("a")", std::nullopt, "an alarm must be an object or an array"},
      {R"({"id":"a","fireAtMs":1,"staleAtMs":60001,"title":"T","body":"B"})", ScheduleAlarm{"a", 1, "T", "B", 60001}, ""},
      {R"({"id":"a","fireAtMs":1,"staleAtMs":"soon","title":"T","body":"B"})", std::nullopt,
       "\"staleAtMs\" must be an integer within the signed 64-bit range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto alarm = read_schedule_alarm(json::parse(c.text));
    // Has to stop the test on a mismatch, since the lines below read the value or the error that
    // this result promises.
    ASSERT_EQ(alarm.ok(), c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ(*alarm, *c.expected);
    } else {
      EXPECT_EQ(alarm.error(), c.error);
    }
  }
}

TEST(ScheduleAlarmReader, ListNamesTheFirstBadElement) {
  auto alarms = read_schedule_alarms(json::parse(R"([["a",1,"T","B"],{"id":"b"}])"));
  ASSERT_FALSE(alarms.ok());
  // Elements are counted from 0, so the second one is "alarm 1". It lacks title and body as well,
  // but fireAtMs is checked before them and is the one reported.
  EXPECT_EQ(alarms.error(), "alarm 1: missing key \"fireAtMs\"");
  EXPECT_EQ(read_schedule_alarms(json::object()).error(), "alarms must be an array");
  // An empty array is a valid list, not an error; set_group takes such a list as a removal.
  auto empty = read_schedule_alarms(json::array());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  // The bridge hands over member-ordered JSON.
  auto ordered =
      read_schedule_alarms(nlohmann::ordered_json::parse(R"([{"title":"T","id":"x","body":"B","fireAtMs":3}])"));
  ASSERT_TRUE(ordered.ok());
  EXPECT_EQ(ordered->at(0), (ScheduleAlarm{"x", 3, "T", "B"}));
}

ScheduleAlarm at(const char* id, std::int64_t fire_at_ms) { return {id, fire_at_ms, "title", "body"}; }

// Groups come out by name, not in the order they were set, and alarms within a group in list
// order.
TEST(AlarmQueue, TakeDueKeepsGroupAndListOrder) {
  AlarmQueue queue;
  queue.set_group("session-deadline", {at("d1", 100), at("later", 500), at("d2", 50)});
  queue.set_group("schedule-start", {at("s1", 100), at("s2", 101)});
  queue.set_group("a-group", {at("a1", std::numeric_limits<std::int64_t>::min())});

  EXPECT_EQ(queue.take_due(99), (std::vector<RungAlarm>{{"a-group", at("a1", std::numeric_limits<std::int64_t>::min())},
                                                        {"session-deadline", at("d2", 50)}}));
  // The comparison includes the instant itself: at 100 both alarms set for 100 are due, while s2
  // at 101 waits.
  EXPECT_EQ(queue.take_due(100),
            (std::vector<RungAlarm>{{"schedule-start", at("s1", 100)}, {"session-deadline", at("d1", 100)}}));
  // Taking an alarm removes it, so the same instant yields nothing the second time.
  EXPECT_TRUE(queue.take_due(100).empty());
  EXPECT_EQ(queue.earliest_fire_at_ms(), 101);
  EXPECT_EQ(queue.take_due(INT64_MAX_MS),
            (std::vector<RungAlarm>{{"schedule-start", at("s2", 101)}, {"session-deadline", at("later", 500)}}));
  // An empty queue answers the largest time, which next_wait can treat like a very distant alarm.
  EXPECT_EQ(queue.earliest_fire_at_ms(), INT64_MAX_MS);
}

TEST(AlarmQueue, AnAlarmTakenAtOrAfterItsStaleInstantIsMarkedStale) {
  AlarmQueue queue;
  const ScheduleAlarm warning{"ses:warning", 100, "Session closing in 15 minutes", "Evening", 160};
  const ScheduleAlarm end{"ses:end", 1000, "Session closing now", "Evening"};
  queue.set_group("session-deadline", {warning, end});
  EXPECT_EQ(queue.take_due(159), (std::vector<RungAlarm>{{"session-deadline", warning, false}}));
  // The first take removed the warning, so both alarms are set again for the late case. At 5000
  // the warning is past its stale instant of 160 but is still handed out, only marked; the end has
  // no stale instant.
  queue.set_group("session-deadline", {warning, end});
  // Resumed past the end: the warning is stale, the end is not.
  EXPECT_EQ(queue.take_due(5000),
            (std::vector<RungAlarm>{{"session-deadline", warning, true}, {"session-deadline", end, false}}));
}

TEST(AlarmQueue, EmptyListRemovesTheGroupAndAReplacementDropsTheOldList) {
  AlarmQueue queue;
  queue.set_group("g", {at("a", 10), at("b", 20)});
  queue.set_group("g", {at("c", 30)});
  queue.set_group("other", {});
  EXPECT_EQ(queue.take_due(INT64_MAX_MS), (std::vector<RungAlarm>{{"g", at("c", 30)}}));
  // Setting a removed group again starts afresh: the queue keeps no memory of ids it dropped, so
  // the same alarm can ring.
  queue.set_group("g", {at("a", 10)});
  queue.set_group("g", {});
  EXPECT_TRUE(queue.take_due(INT64_MAX_MS).empty());
  queue.set_group("g", {at("a", 10)});
  EXPECT_EQ(queue.take_due(10), (std::vector<RungAlarm>{{"g", at("a", 10)}}));
}

TEST(AlarmWait, CappedAtThirtySecondsAndNeverNegative) {
  struct Case {
    std::vector<std::int64_t> fire_at;
    std::int64_t now;
    std::int64_t wait_ms;
  };
  // The wait is the earliest time minus now, held between 0 and 30000. With 31001 and 2000 queued
  // at 1000 it is 1000; with 31001 alone, 30001 is cut to 30000. In the last row a plain
  // subtraction would overflow, so the distance must be limited without computing it directly.
  const Case cases[] = {
      {{}, 1000, 30000},
      {{6000}, 1000, 5000},
      {{31001, 2000}, 1000, 1000},
      {{31001}, 1000, 30000},
      {{1000}, 1000, 0},
      {{-50}, 1000, 0},
      {{INT64_MAX_MS}, -INT64_MAX_MS, 30000},
  };
  for (const auto& c : cases) {
    AlarmQueue queue;
    std::vector<ScheduleAlarm> alarms;
    for (auto fire_at : c.fire_at) alarms.push_back(at("x", fire_at));
    queue.set_group("g", alarms);
    EXPECT_EQ(next_wait(queue, c.now).count(), c.wait_ms);
  }
}

TEST(AlarmWait, WallClockInWholeMillisecondsFromTheEpoch) {
  using namespace std::chrono;
  struct Case {
    system_clock::duration since_epoch;
    std::int64_t ms;
  };
  // Part milliseconds are dropped: 1 s plus 999,999 ns gives 1000. Times before the epoch give 0,
  // not a negative number.
  const Case cases[] = {
      {seconds(0), 0},
      {seconds(1) + nanoseconds(999'999), 1000},
      {seconds(1'700'000'000) + milliseconds(123) + nanoseconds(999'999), 1'700'000'000'123},
      {-nanoseconds(1), 0},
      {-hours(24), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(wall_clock_ms(system_clock::time_point(c.since_epoch)), c.ms);
}

}  // namespace
}  // namespace dorvane_lib::schedule_alarm
