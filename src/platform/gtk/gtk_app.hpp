#pragma once
// The GTK 3 + WebKitGTK 4.1 backend's entry point. GTK and WebKit headers stay inside this
// folder's sources; callers see only the desktop-layer interface.

#include "platform/app.hpp"
#include "platform/context.hpp"

namespace dorvane_lib::platform::gtk {

// Sets up the plug-ins in spec.plugins order, creates the configured windows, calls spec.setup
// once the loop is ready, then runs the GTK main loop until an exit is requested and not
// prevented. Returns the process exit code. A second instance hands its arguments over to the
// running one and returns 0 before any window exists. Main thread only; call once per process.
int run(AppSpec spec, AppContext context);

}  // namespace dorvane_lib::platform::gtk
