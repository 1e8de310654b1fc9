#include "platform/gtk/tray_host.hpp"

#include <gio/gio.h>

namespace dorvane_lib::platform::gtk {

namespace {

bool name_has_owner(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

}  // namespace

TrayHostWatch::TrayHostWatch() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return;
  present_ = name_has_owner(bus, STATUS_NOTIFIER_WATCHER);
  watch_id_ = g_bus_watch_name_on_connection(
      bus, STATUS_NOTIFIER_WATCHER, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        static_cast<TrayHostWatch*>(self)->present_ = true;
      },
      [](GDBusConnection*, const gchar*, gpointer self) { static_cast<TrayHostWatch*>(self)->present_ = false; }, this,
      nullptr);
  g_object_unref(bus);  // the watch holds the connection
}

TrayHostWatch::~TrayHostWatch() {
  if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
}

}  // namespace dorvane_lib::platform::gtk
