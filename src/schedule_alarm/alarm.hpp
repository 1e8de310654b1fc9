#pragma once
// One alarm, its JSON reader, and the queue of alarm groups.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.hpp"

namespace dorvane_lib::schedule_alarm {

struct ScheduleAlarm {
  std::string id;
  std::int64_t fire_at_ms = 0;  // milliseconds since the Unix epoch
  std::string title;
  std::string body;
  // From this instant on the title and body no longer hold: an alarm that falls due then rings
  // without its notification.
  std::optional<std::int64_t> stale_at_ms = std::nullopt;

  bool operator==(const ScheduleAlarm&) const = default;
};

// {"id","fireAtMs","title","body"} with an optional "staleAtMs" (other keys ignored) or
// [id, fireAtMs, title, body]. "fireAtMs" and "staleAtMs" must be JSON integers within the signed
// 64-bit range. The error is the reason.
Result<ScheduleAlarm> read_schedule_alarm(const nlohmann::json& value);
// A JSON array of alarms; the error names the first unreadable element.
Result<std::vector<ScheduleAlarm>> read_schedule_alarms(const nlohmann::json& value);

// An alarm that fell due, with its group.
struct RungAlarm {
  std::string group;
  ScheduleAlarm alarm;
  // It fell due at or after its stale_at_ms.
  bool stale = false;

  bool operator==(const RungAlarm&) const = default;
};

// Groups ordered by the bytes of their names, each with its alarms in the order given. A group
// in the queue never has an empty list.
class AlarmQueue {
 public:
  // An empty list removes the group.
  void set_group(const std::string& group, std::vector<ScheduleAlarm> alarms);

  // Removes and returns the alarms with fire_at_ms <= now_ms: by group name, then list order.
  std::vector<RungAlarm> take_due(std::int64_t now_ms);

  // The smallest fire_at_ms of all groups; INT64_MAX when the queue is empty.
  std::int64_t earliest_fire_at_ms() const;

 private:
  std::map<std::string, std::vector<ScheduleAlarm>> groups_;
};

}  // namespace dorvane_lib::schedule_alarm
