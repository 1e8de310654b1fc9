#pragma once
// What happens when the connection to the X display breaks. GDK's own handler ends the process
// at once (_exit(1)); with libX11's exit handler (XSetIOErrorExitHandler) the Xlib call returns
// instead, every later call on that display does nothing, and the main loop runs on, so the pages
// can still reach the network.

#include <functional>

namespace dorvane_lib::platform::gtk {

// Once the display is lost, `on_lost` runs once on the main thread, from inside the Xlib call
// that found the loss; it must not call Xlib. Main thread, after GTK is initialised; a display
// of another backend is left alone (false).
bool watch_display_loss(std::function<void()> on_lost);

}  // namespace dorvane_lib::platform::gtk
