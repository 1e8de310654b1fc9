#pragma once
// Requests to the desktop itself: a notification through libnotify and a link through the
// desktop's default handler. Main thread only.

#include <string>

#include "platform/app.hpp"

namespace dorvane_lib::platform::gtk {

// Title and body are escaped first: they are service text, and notification servers read markup.
Status show_notification(const Notification& notification);

// No shell is involved; the caller has checked the link scope.
Status launch_url(const std::string& url);

}  // namespace dorvane_lib::platform::gtk
