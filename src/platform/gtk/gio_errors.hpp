#pragma once
// Small helpers for GIO's error values, shared by the D-Bus watchers.

#include <gio/gio.h>

namespace dorvane_lib::platform::gtk {

// True for the error an asynchronous call ends with once its cancellable was cancelled (the
// watcher is being destroyed): nothing is logged for it.
inline bool cancelled(const GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

}  // namespace dorvane_lib::platform::gtk
