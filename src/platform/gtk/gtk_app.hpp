#pragma once
// The GTK 3 + WebKitGTK 4.1 backend's entry point. GTK and WebKit headers stay inside this
// folder's sources; callers see only the desktop-layer interface. docs/platform.md describes
// the backend as a whole.
//
// Behaviours the interface offers that Linux does not have:
// - App::set_activation_policy_regular succeeds and does nothing: there is no dock and every
//   window may come to the front already.
// - RunEvent::Reopen (dock re-open) is never raised.
// - TrayConfig::on_icon_event is never called and menu_on_left_click has no effect:
//   AppIndicator reports no icon clicks (see tray.hpp). A template icon is drawn light with a
//   dark outline, since panels do not tint it.
//
// DORVANE_AUTOMATION=1 in the environment is for tests only: it lets WebKitWebDriver drive the
// main window's page (docs/platform.md, "Test-only automation").

#include "platform/app.hpp"
#include "platform/context.hpp"

namespace dorvane_lib::platform::gtk {

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread. Call it first in main, before any thread
// starts: threads and child processes inherit the mask, so the web engine's helper processes
// live through a signal sent to the whole process group or session, and the pages can still
// reach the service while the process leaves. run() reads the blocked signals on its loop.
void hold_termination_signals();

// Sets up the plug-ins in spec.plugins order, creates the configured windows, calls spec.setup
// once the loop is ready (an error: a fatal line on standard error and status 101), then runs
// the GTK main loop until an exit is requested and not prevented. Returns the process exit
// code. A second instance hands its arguments over to the running one and returns 0 before any
// window exists. Main thread only; call once per process.
int run(AppSpec spec, AppContext context);

}  // namespace dorvane_lib::platform::gtk
