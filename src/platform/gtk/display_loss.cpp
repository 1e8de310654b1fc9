#include "platform/gtk/display_loss.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "support/log.hpp"

namespace dorvane_lib::platform::gtk {

namespace {

constexpr std::string_view LOG_TARGET = "dorvane_lib";

std::function<void()>* LOST = nullptr;
bool REPORTED = false;

// Xlib calls it at each I/O error; from the second on the display is already marked lost.
int on_io_error(Display* display) {
  if (REPORTED) return 0;
  REPORTED = true;
  const int error = errno;
  log_warn(LOG_TARGET, "display: the connection to {} is lost ({})", DisplayString(display), std::strerror(error));
  if (LOST != nullptr) (*LOST)();
  return 0;
}

// Returning keeps the process running: the Xlib call returns and the display stays marked lost.
void on_io_error_exit(Display*, void*) {}

}  // namespace

bool watch_display_loss(std::function<void()> on_lost) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  LOST = new std::function<void()>(std::move(on_lost));  // for the process's life
  XSetIOErrorHandler(on_io_error);
  XSetIOErrorExitHandler(GDK_DISPLAY_XDISPLAY(display), on_io_error_exit, nullptr);
  return true;
}

}  // namespace dorvane_lib::platform::gtk
