#include "schedule_alarm/ring.hpp"

#include "support/log.hpp"

namespace dorvane_lib::schedule_alarm {

namespace {

constexpr const char* LOG_TARGET = "dorvane_lib";
constexpr const char* CONTROL_LABEL = "control";

void request_attention(platform::App& app) {
  platform::WindowPtr window = app.get_webview_window(CONTROL_LABEL);
  if (!window || !window->is_webview_window()) return;
  auto queued = app.run_on_main_thread([window] {
    if (auto status = window->request_user_attention(); !status) {
      log_warn(LOG_TARGET, "schedule alarm: request_user_attention failed: {}", status.error());
    }
  });
  if (!queued) log_warn(LOG_TARGET, "schedule alarm: request_user_attention failed: {}", queued.error());
}

// On the main thread, where the notification service answers for real (called from another
// thread a backend only queues the notification and cannot report its failure).
void show_notification(platform::App& app, platform::Notification notification) {
  auto queued = app.run_on_main_thread([&app, notification = std::move(notification)] {
    if (auto status = app.notify(notification); !status) {
      log_warn(LOG_TARGET, "schedule alarm: notification failed: {}", status.error());
    }
  });
  if (!queued) log_warn(LOG_TARGET, "schedule alarm: notification failed: {}", queued.error());
}

}  // namespace

RingCallback make_ring_callback(platform::App& app, std::function<void(platform::App&)> show_control) {
  return [&app, show_control = std::move(show_control)](const RungAlarm& rung) {
    platform::Json payload = platform::Json::object();
    payload["group"] = rung.group;
    payload["id"] = rung.alarm.id;
    if (rung.stale) {
      // Rung too late for its text: the front-end is told, and rings again with what holds now.
      log_info(LOG_TARGET, "schedule alarm: {}/{} rang late, without its notification", rung.group, rung.alarm.id);
      payload["notified"] = false;
    } else {
      log_info(LOG_TARGET, "schedule alarm: {}/{}", rung.group, rung.alarm.id);
      show_control(app);
      request_attention(app);
      show_notification(app, {rung.alarm.title, rung.alarm.body});
    }
    if (auto status = app.emit_to(CONTROL_LABEL, ALARM_EVENT, payload); !status) {
      log_warn(LOG_TARGET, "schedule alarm: emit failed: {}", status.error());
    }
  };
}

}  // namespace dorvane_lib::schedule_alarm
