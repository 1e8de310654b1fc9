/*
 * Tracks whether a StatusNotifier host is registered on the session bus and reports when that
 * stops being so. The bus connection arrives first, then a watch on the watcher's name; each owner
 * of that name gets two signal subscriptions and a property read, tied to a cancellable that is
 * dropped when the owner changes or vanishes. Signals and read answers all meet in set_present,
 * which acts only on a change.
 */
#include "platform/gtk/tray_host.hpp"

#include <string_view>

#include "platform/gtk/gio_errors.hpp"
#include "support/log.hpp"

namespace dorvane_lib::platform::gtk {

namespace {

constexpr std::string_view LOG_TARGET = "dorvane_lib";
// A watcher that does not answer within this time is treated like one that answered with an error:
// no host.
constexpr int PROPERTY_READ_LIMIT_MS = 5000;
}  // namespace

TrayHostWatch::TrayHostWatch(std::function<void()> on_lost)
    : on_lost_(std::move(on_lost)), bus_cancellable_(g_cancellable_new()) {
  g_bus_get(G_BUS_TYPE_SESSION, bus_cancellable_, on_bus, this);
}

TrayHostWatch::~TrayHostWatch() {
  // Cancelled answers still arrive, but their callbacks stop at the cancellation.
  g_cancellable_cancel(bus_cancellable_);
  g_object_unref(bus_cancellable_);
  // The name watch ends first, so no new owner can be set up afterwards; forget_owner then
  // unsubscribes through the bus, so the bus reference is released last.
  if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
  forget_owner();
  if (bus_ != nullptr) g_object_unref(bus_);
}

void TrayHostWatch::on_bus(GObject*, GAsyncResult* result, gpointer data) {
  GDBusConnection* bus = finished_bus(result, LOG_TARGET, "tray: no session bus ({}): no tray host");
  // Checked before data is used, since a cancelled answer can arrive after the object is gone.
  if (bus == nullptr) return;
  auto* self = static_cast<TrayHostWatch*>(data);
  self->bus_ = bus;
  self->watch_id_ = g_bus_watch_name_on_connection(bus, STATUS_NOTIFIER_WATCHER, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   on_appeared, on_vanished, self, nullptr);
}

void TrayHostWatch::on_appeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer data) {
  auto* self = static_cast<TrayHostWatch*>(data);
  // Drops whatever belonged to an earlier owner, so two sets of subscriptions never coexist.
  self->forget_owner();
  self->owner_ = owner;
  self->owner_cancellable_ = g_cancellable_new();
  // Subscribed before the first read, so no change after it is missed.
  self->watcher_signals_ =
      g_dbus_connection_signal_subscribe(bus, owner, STATUS_NOTIFIER_WATCHER, nullptr, STATUS_NOTIFIER_WATCHER_PATH,
                                         nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_signal, self, nullptr);
  // The interface name is passed as the first-argument filter, so changes to other interfaces on
  // the same object are not delivered.
  self->properties_signal_ = g_dbus_connection_signal_subscribe(
      bus, owner, "org.freedesktop.DBus.Properties", "PropertiesChanged", STATUS_NOTIFIER_WATCHER_PATH,
      STATUS_NOTIFIER_WATCHER, G_DBUS_SIGNAL_FLAGS_NONE, on_properties_changed, self, nullptr);
  self->read_property();
}

void TrayHostWatch::on_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* self = static_cast<TrayHostWatch*>(data);
  self->forget_owner();
  self->set_present(false);
}

void TrayHostWatch::on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                                      GVariant*, gpointer data) {
  auto* self = static_cast<TrayHostWatch*>(data);
  const std::string_view name = member;
  if (name == "StatusNotifierHostRegistered") {
    self->set_present(true);
  } else if (name == "StatusNotifierHostUnregistered") {
    self->read_property();  // another host may still be registered
  }
}

void TrayHostWatch::on_properties_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                          GVariant* parameters, gpointer data) {
  auto* self = static_cast<TrayHostWatch*>(data);
  // g_variant_get requires a matching type, so a signal of another shape is ignored here.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
  GVariant* changed = nullptr;
  const gchar** invalidated = nullptr;
  g_variant_get(parameters, "(&s@a{sv}^a&s)", nullptr, &changed, &invalidated);
  bool reread = false;
  // A value sent with the signal is used directly. An invalidated property comes by name only, so
  // it has to be read again.
  if (GVariant* value = g_variant_lookup_value(changed, HOST_REGISTERED_PROPERTY, G_VARIANT_TYPE_BOOLEAN)) {
    self->set_present(g_variant_get_boolean(value));
    g_variant_unref(value);
  } else {
    for (const gchar** name = invalidated; name != nullptr && *name != nullptr; ++name) {
      if (std::string_view(*name) == HOST_REGISTERED_PROPERTY) reread = true;
    }
  }
  g_variant_unref(changed);
  // Only the array was allocated; its strings still belong to the parameters, so g_strfreev would
  // be wrong here.
  g_free(invalidated);
  if (reread) self->read_property();
}

void TrayHostWatch::read_property() {
  if (bus_ == nullptr || owner_.empty()) return;
  // Answers come in the order asked, so the last one read is the watcher's latest value.
  g_dbus_connection_call(bus_, owner_.c_str(), STATUS_NOTIFIER_WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", STATUS_NOTIFIER_WATCHER, HOST_REGISTERED_PROPERTY),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, PROPERTY_READ_LIMIT_MS, owner_cancellable_,
                         on_property, this);
}

void TrayHostWatch::on_property(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    // Cancellation means the owner was forgotten or the watch destroyed, so data must not be
    // touched; other errors count as no host.
    const bool stale = cancelled(error);
    if (!stale) {
      log_info(LOG_TARGET, "tray: the StatusNotifier watcher gave no {} ({}): no tray host", HOST_REGISTERED_PROPERTY,
               error->message);
    }
    g_error_free(error);
    if (!stale) static_cast<TrayHostWatch*>(data)->set_present(false);
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // A value of another type than boolean also counts as no host.
  const bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  static_cast<TrayHostWatch*>(data)->set_present(registered);
}

// Cancelling makes even an answer already on its way finish as cancelled, so an old owner's value
// cannot overwrite a newer one. Handles are reset, which makes repeated calls harmless, as when an
// owner vanishes and the destructor runs later.
void TrayHostWatch::forget_owner() {
  if (owner_cancellable_ != nullptr) {
    g_cancellable_cancel(owner_cancellable_);
    g_object_unref(owner_cancellable_);
    owner_cancellable_ = nullptr;
  }
  if (watcher_signals_ != 0) g_dbus_connection_signal_unsubscribe(bus_, watcher_signals_);
  if (properties_signal_ != 0) g_dbus_connection_signal_unsubscribe(bus_, properties_signal_);
  watcher_signals_ = properties_signal_ = 0;
  owner_.clear();
}

void TrayHostWatch::set_present(bool present) {
  // exchange stores the new value and yields the old one, so true after true stops here, while
  // false after true logs and calls on_lost_. The state is already updated when that handler runs.
  if (present_.exchange(present) == present) return;
  log_info(LOG_TARGET, present ? "tray: a tray host is registered" : "tray: no tray host is registered");
  if (!present && on_lost_) on_lost_();
}

}  // namespace dorvane_lib::platform::gtk
