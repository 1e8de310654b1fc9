/*
 * Drives alarms from one thread that shares a mutex-guarded queue with the threads that set
 * alarms. Setters replace a group's list under the mutex and then signal; the loop takes what is
 * due, rings it with the mutex free, and sleeps when nothing is due. The clock is passed in, so
 * time and sleeping can be replaced together.
 */
#include "schedule_alarm/alarm_thread.hpp"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

#include "support/log.hpp"

namespace dorvane_lib::schedule_alarm {

namespace {
constexpr const char* LOG_TARGET = "dorvane_lib::schedule_alarm";
}  // namespace

std::int64_t WallClock::now_ms() { return wall_clock_ms(std::chrono::system_clock::now()); }

void WallClock::wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                     std::chrono::milliseconds timeout) {
  // The result is ignored on purpose: timeout, signal and spurious wake-up are alike to
  // run_alarm_loop, which reads the clock and the queue again.
  wake.wait_for(lock, timeout);
}

std::int64_t wall_clock_ms(std::chrono::system_clock::time_point time) {
  // A system_clock count in nanoseconds always fits in 64-bit milliseconds.
  const auto since_epoch = time.time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

std::chrono::milliseconds next_wait(const AlarmQueue& queue, std::int64_t now_ms) {
  const std::int64_t earliest = queue.earliest_fire_at_ms();
  if (earliest <= now_ms) return std::chrono::milliseconds(0);
  // Exact for any pair with earliest > now_ms, where the signed difference could overflow.
  const std::uint64_t ahead = static_cast<std::uint64_t>(earliest) - static_cast<std::uint64_t>(now_ms);
  // With now at 1,000, an alarm at 6,000 gives 5,000 ms, while one at 100,000 is 99,000 ahead and
  // is cut to 30,000. The cap also keeps the unsigned value within the signed range of
  // milliseconds.
  return std::chrono::milliseconds(std::min<std::uint64_t>(ahead, MAX_WAIT.count()));
}

void set_schedule_alarms(ScheduleAlarms& state, const std::string& group, std::vector<ScheduleAlarm> alarms) {
  log_info(LOG_TARGET, "set_schedule_alarms: {}: {} pending", group, alarms.size());
  {
    std::lock_guard lock(state.mutex);
    state.queue.set_group(group, std::move(alarms));
  }
  state.wake.notify_all();
}

void run_alarm_loop(ScheduleAlarms& state, const RingCallback& on_alarm_rang, AlarmClock& clock) {
  std::unique_lock lock(state.mutex);
  for (;;) {
    const std::int64_t now = clock.now_ms();
    auto due = state.queue.take_due(now);
    if (due.empty()) {
      // The mutex stays held from take_due until the wait releases it, so a list set in between
      // cannot have its signal lost.
      clock.wait(lock, state.wake, next_wait(state.queue, now));
      continue;
    }
    lock.unlock();
    for (const auto& rung : due) {
      // The alarm is consumed either way; a throwing callback must not end the thread.
      try {
        on_alarm_rang(rung);
      } catch (const std::exception& error) {
        log_error(LOG_TARGET, "schedule alarm: ring callback failed: {}", error.what());
      }
    }
    // Goes back to take_due before any wait, which picks up alarms set during the callbacks, when
    // no one was waiting for the signal.
    lock.lock();
  }
}

Status ScheduleAlarms::spawn(std::shared_ptr<ScheduleAlarms> state, RingCallback on_alarm_rang) {
  try {
    std::thread thread([state = std::move(state), ring = std::move(on_alarm_rang)] {
      // Linux allows 15 characters in a thread name, and this one uses all of them; a longer name
      // would be refused.
      pthread_setname_np(pthread_self(), "schedule-alarms");
      WallClock clock;
      run_alarm_loop(*state, ring, clock);
    });
    thread.detach();
  } catch (const std::system_error& error) {
    return make_error(std::string("spawn schedule alarm thread: ") + error.what());
  }
  return {};
}

}  // namespace dorvane_lib::schedule_alarm
