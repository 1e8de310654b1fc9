#pragma once
// What a rung alarm does in the shell: bring the main window forward, ask for the user's
// attention on "control", raise a notification with the alarm's title and body, and send
// "schedule-alarm" {"group","id"} to "control". A failed step is logged at Warn and the next
// step still runs; the alarm is not retried.

#include <functional>

#include "platform/app.hpp"
#include "schedule_alarm/alarm_thread.hpp"

namespace dorvane_lib::schedule_alarm {

inline constexpr const char* ALARM_EVENT = "schedule-alarm";

// The callback runs on the alarm thread: `show_control` must accept being called there, and
// the attention request and the notification are queued to the main thread. `app` must outlive the callback.
RingCallback make_ring_callback(platform::App& app, std::function<void(platform::App&)> show_control);

}  // namespace dorvane_lib::schedule_alarm
