/*
 * Hands notifications to libnotify and links to the desktop's default handler, turning a GError
 * into a Status that carries its text.
 */
#include "platform/gtk/desktop_requests.hpp"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include "platform/gtk/termination_signals.hpp"
#include "support/format.hpp"

namespace dorvane_lib::platform::gtk {

Status show_notification(const Notification& notification) {
  if (!notify_is_initted()) return make_error("the notification plug-in is not set up");
  gchar* title = g_markup_escape_text(notification.title.c_str(), -1);
  gchar* body = g_markup_escape_text(notification.body.c_str(), -1);
  // The notification keeps its own copies of the strings, so the escaped ones can be freed before
  // it is shown.
  NotifyNotification* shown = notify_notification_new(title, body, nullptr);
  g_free(title);
  g_free(body);
  GError* error = nullptr;
  Status status;
  if (!notify_notification_show(shown, &error)) {
    status = make_error(support::format("showing the notification failed: {}", error->message));
    g_error_free(error);
  }
  g_object_unref(shown);
  return status;
}

Status launch_url(const std::string& url) {
  // The handler starts as it would from a shell, not with the termination signals held.
  const TerminationSignalsReleased released;
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
  // The message is copied into the Status before the error that owns it is freed. `released` stays
  // alive until the return, so it covers the whole launch.
  Status failure = make_error(support::format("opening {} failed: {}", url, error->message));
  g_error_free(error);
  return failure;
}

}  // namespace dorvane_lib::platform::gtk
