#pragma once
// Small helpers for GIO's error values, shared by the D-Bus watchers.

#include <gio/gio.h>

#include <string_view>

#include "support/log.hpp"

namespace dorvane_lib::platform::gtk {

// True for the error an asynchronous call ends with once its cancellable was cancelled (the
// watcher is being destroyed): nothing is logged for it.
inline bool cancelled(const GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

// The bus a g_bus_get call ended with, or nullptr; a failure other than a cancellation is logged
// at Info under `target` as `pattern`, its "{}" the error's text.
inline GDBusConnection* finished_bus(GAsyncResult* result, std::string_view target, std::string_view pattern) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) {
    if (!cancelled(error)) log_info(target, pattern, error->message);
    g_error_free(error);
  }
  return bus;
}

}  // namespace dorvane_lib::platform::gtk
