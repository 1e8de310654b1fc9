#pragma once
// The shared alarm state and the alarm thread. The queue's mutex guards the groups; the thread
// waits on the condition variable, which set_schedule_alarms signals after releasing the mutex.
// The thread never holds the mutex while a ring callback runs, so a callback may set alarms.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "schedule_alarm/alarm.hpp"
#include "support/result.hpp"

namespace dorvane_lib::schedule_alarm {

// Called on the alarm thread once per alarm that fell due.
using RingCallback = std::function<void(const RungAlarm&)>;

// The longest the thread sleeps, so a changed wall clock or a resumed machine delays an alarm
// by at most this much.
inline constexpr std::chrono::milliseconds MAX_WAIT{30'000};

class AlarmClock {
 public:
  virtual ~AlarmClock() = default;
  virtual std::int64_t now_ms() = 0;
  // Waits until `wake` is signalled or `timeout` passes (or spuriously); `lock` is released
  // meanwhile and held again on return.
  virtual void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                    std::chrono::milliseconds timeout) = 0;
};

// The wall clock and a real condition-variable wait.
class WallClock final : public AlarmClock {
 public:
  std::int64_t now_ms() override;
  void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
            std::chrono::milliseconds timeout) override;
};

// Whole milliseconds since the Unix epoch; 0 before the epoch.
std::int64_t wall_clock_ms(std::chrono::system_clock::time_point time);

// min(max(earliest - now, 0), MAX_WAIT); MAX_WAIT with no alarm queued.
std::chrono::milliseconds next_wait(const AlarmQueue& queue, std::int64_t now_ms);

struct ScheduleAlarms {
  std::mutex mutex;
  std::condition_variable wake;
  AlarmQueue queue;

  // Starts the detached thread "schedule-alarms", which runs for the life of the process.
  // Fails with "spawn schedule alarm thread: <reason>".
  static Status spawn(std::shared_ptr<ScheduleAlarms> state, RingCallback on_alarm_rang);
};

// Replaces the group's list (an empty list removes the group) and wakes the thread. Logs
// "set_schedule_alarms: <group>: <n> pending". Any thread.
void set_schedule_alarms(ScheduleAlarms& state, const std::string& group, std::vector<ScheduleAlarm> alarms);

// The thread's body: ring what is due, else wait for the next alarm, at most MAX_WAIT. Returns
// only by an exception from `clock` (tests stop it that way).
[[noreturn]] void run_alarm_loop(ScheduleAlarms& state, const RingCallback& on_alarm_rang, AlarmClock& clock);

}  // namespace dorvane_lib::schedule_alarm
