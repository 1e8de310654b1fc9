/*
 * Reads alarms from JSON and hands them out once they fall due. Both JSON shapes of an alarm end
 * in read_fields, so they share its checks and errors. AlarmQueue takes whole groups through
 * set_group, removes due alarms in take_due and reports the next instant through
 * earliest_fire_at_ms. It does no locking of its own.
 */
#include "schedule_alarm/alarm.hpp"

#include <algorithm>
#include <limits>

#include "support/format.hpp"

namespace dorvane_lib::schedule_alarm {

namespace {

using nlohmann::json;

Result<std::string> read_string(const json& value, const char* key) {
  if (!value.is_string()) return make_error(support::format("{:?} must be a string", key));
  return value.get<std::string>();
}

// is_number_integer is true for unsigned values too, so the first test has to exclude them.
// 9223372036854775807 is accepted, one more is refused, and 5.0 is refused as a floating-point
// number.
Result<std::int64_t> read_instant(const json& value, const char* key) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  return make_error(support::format("{:?} must be an integer within the signed 64-bit range", key));
}

Result<ScheduleAlarm> read_fields(const json& id, const json& fire_at, const json& title, const json& body) {
  auto id_text = read_string(id, "id");
  if (!id_text) return make_error(id_text.error());
  auto fire_at_ms = read_instant(fire_at, "fireAtMs");
  if (!fire_at_ms) return make_error(fire_at_ms.error());
  auto title_text = read_string(title, "title");
  if (!title_text) return make_error(title_text.error());
  auto body_text = read_string(body, "body");
  if (!body_text) return make_error(body_text.error());
  return ScheduleAlarm{*id_text, *fire_at_ms, *title_text, *body_text};
}

}  // namespace

Result<ScheduleAlarm> read_schedule_alarm(const json& value) {
  if (value.is_array()) {
    if (value.size() != 4) return make_error("an alarm array must hold id, fireAtMs, title and body");
    return read_fields(value[0], value[1], value[2], value[3]);
  }
  if (!value.is_object()) return make_error("an alarm must be an object or an array");
  // Checked ahead of the reads because at() throws on a missing key.
  for (const char* key : {"id", "fireAtMs", "title", "body"}) {
    if (!value.contains(key)) return make_error(support::format("missing key {:?}", key));
  }
  auto alarm = read_fields(value.at("id"), value.at("fireAtMs"), value.at("title"), value.at("body"));
  // A "staleAtMs" that is present but null is an error, not the same as leaving it out.
  if (!alarm || !value.contains("staleAtMs")) return alarm;
  auto stale_at_ms = read_instant(value.at("staleAtMs"), "staleAtMs");
  if (!stale_at_ms) return make_error(stale_at_ms.error());
  alarm->stale_at_ms = *stale_at_ms;
  return alarm;
}

Result<std::vector<ScheduleAlarm>> read_schedule_alarms(const json& value) {
  if (!value.is_array()) return make_error("alarms must be an array");
  std::vector<ScheduleAlarm> alarms;
  alarms.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto alarm = read_schedule_alarm(value[i]);
    // One unreadable alarm rejects the whole list. The index counts from 0, so the third element
    // is reported as alarm 2.
    if (!alarm) return make_error(support::format("alarm {}: {}", i, alarm.error()));
    alarms.push_back(std::move(*alarm));
  }
  return alarms;
}

void AlarmQueue::set_group(const std::string& group, std::vector<ScheduleAlarm> alarms) {
  if (alarms.empty()) {
    groups_.erase(group);
  } else {
    groups_[group] = std::move(alarms);
  }
}

std::vector<RungAlarm> AlarmQueue::take_due(std::int64_t now_ms) {
  std::vector<RungAlarm> due;
  for (auto it = groups_.begin(); it != groups_.end();) {
    auto& alarms = it->second;
    // Moves the due alarms to the front and keeps the given order in both parts: fire times 30,
    // 10, 20 at now_ms 20 become 10, 20 and then 30.
    auto pending = std::stable_partition(alarms.begin(), alarms.end(),
                                         [&](const ScheduleAlarm& alarm) { return alarm.fire_at_ms <= now_ms; });
    for (auto alarm = alarms.begin(); alarm != pending; ++alarm) {
      // With stale_at_ms 50, an alarm taken at 49 is not stale and one taken at 50 is.
      const bool stale = alarm->stale_at_ms && now_ms >= *alarm->stale_at_ms;
      due.push_back({it->first, std::move(*alarm), stale});
    }
    alarms.erase(alarms.begin(), pending);
    // Dropping an emptied group keeps the rule that no group is empty. erase returns the next
    // iterator, since the erased one can no longer be advanced.
    it = alarms.empty() ? groups_.erase(it) : std::next(it);
  }
  return due;
}

std::int64_t AlarmQueue::earliest_fire_at_ms() const {
  std::int64_t earliest = std::numeric_limits<std::int64_t>::max();
  for (const auto& [group, alarms] : groups_) {
    // The lists are in the order given, not by time, so each alarm has to be looked at.
    for (const auto& alarm : alarms) earliest = std::min(earliest, alarm.fire_at_ms);
  }
  return earliest;
}

}  // namespace dorvane_lib::schedule_alarm
