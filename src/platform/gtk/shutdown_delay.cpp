/*
 * Holds a logind delay lock while the shell wants one and reports an announced shutdown. The
 * constructor asks for the system bus; on_bus then subscribes to the announcement and makes good a
 * wish expressed earlier. set_held records the wish in wanted_, inhibit asks for the lock, and
 * on_inhibited keeps the descriptor that stands for it. Since answers come late, wanted_, asking_
 * and lock_fd_ together tell what is still to be done.
 */
#include "platform/gtk/shutdown_delay.hpp"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <string_view>

#include "platform/gtk/gio_errors.hpp"
#include "support/log.hpp"

namespace dorvane_lib::platform::gtk {

namespace {

constexpr std::string_view LOG_TARGET = "dorvane_lib";
constexpr const char* LOGIND_PATH = "/org/freedesktop/login1";
constexpr const char* LOGIND_MANAGER = "org.freedesktop.login1.Manager";
constexpr const char* LOCK_REASON = "A live session is released at the translation service first";
constexpr int CALL_LIMIT_MS = 5000;
}  // namespace

ShutdownDelay::ShutdownDelay(std::string who, std::function<void()> on_shutdown)
    : who_(std::move(who)), on_shutdown_(std::move(on_shutdown)), cancellable_(g_cancellable_new()) {
  g_bus_get(G_BUS_TYPE_SYSTEM, cancellable_, on_bus, this);
}

ShutdownDelay::~ShutdownDelay() {
  // A pending call ends with a cancelled error, on which its callback leaves this object alone.
  g_cancellable_cancel(cancellable_);
  let_go();
  if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  if (bus_ != nullptr) g_object_unref(bus_);
  g_object_unref(cancellable_);
}

void ShutdownDelay::on_bus(GObject*, GAsyncResult* result, void* data) {
  GDBusConnection* bus = finished_bus(result, LOG_TARGET, "logind: no system bus ({}): shutdown is not delayed");
  if (bus == nullptr) return;
  auto* self = static_cast<ShutdownDelay*>(data);
  self->bus_ = bus;
  self->subscription_ = g_dbus_connection_signal_subscribe(
      bus, LOGIND_NAME, LOGIND_MANAGER, "PrepareForShutdown", LOGIND_PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
         gpointer data) {
        // g_variant_get requires a matching type, so a signal of another shape is dropped first.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
        gboolean starting = FALSE;
        g_variant_get(parameters, "(b)", &starting);
        // The signal also comes with false, when a shutdown is over or called off; that is not
        // reported.
        if (!starting) return;
        log_info(LOG_TARGET, "logind: shutdown announced");
        static_cast<ShutdownDelay*>(data)->on_shutdown_();
      },
      self, nullptr);
  // A set_held(true) from before the bus was there could only record the wish; it is acted on
  // here.
  if (self->wanted_) self->inhibit();
}

void ShutdownDelay::set_held(bool held) {
  // Recorded first because the bus or the lock may still be on its way, and both callbacks consult
  // it.
  wanted_ = held;
  if (!held) {
    let_go();
    return;
  }
  // Asks only when no lock is held or requested: a second descriptor would overwrite the first in
  // lock_fd_, which would then never be closed.
  if (bus_ != nullptr && lock_fd_ < 0 && !asking_) inhibit();
}

void ShutdownDelay::inhibit() {
  asking_ = true;
  g_dbus_connection_call_with_unix_fd_list(
      bus_, LOGIND_NAME, LOGIND_PATH, LOGIND_MANAGER, "Inhibit",
      g_variant_new("(ssss)", "shutdown", who_.c_str(), LOCK_REASON, "delay"), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_LIMIT_MS, nullptr, cancellable_, on_inhibited, this);
}

void ShutdownDelay::on_inhibited(GObject* source, GAsyncResult* result, void* data) {
  GUnixFDList* fds = nullptr;
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &fds, result, &error);
  if (reply == nullptr) {
    // On a cancel the object may be gone, so `data` is used only for other errors. Clearing
    // asking_ lets a later set_held(true) ask again; nothing retries by itself.
    if (!cancelled(error)) {
      static_cast<ShutdownDelay*>(data)->asking_ = false;
      log_info(LOG_TARGET, "logind: no shutdown delay lock ({})", error->message);
    }
    g_error_free(error);
    return;
  }
  auto* self = static_cast<ShutdownDelay*>(data);
  self->asking_ = false;
  // The reply carries an index into the descriptor list, not a descriptor.
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  // The list hands out a duplicate and closes its own copy when released. The lock then lasts
  // until the duplicate is closed.
  const int fd = fds != nullptr ? g_unix_fd_list_get(fds, index, nullptr) : -1;
  if (fds != nullptr) g_object_unref(fds);
  if (fd < 0) {
    log_warn(LOG_TARGET, "logind: the shutdown delay lock came without a descriptor");
    return;
  }
  self->lock_fd_ = fd;
  log_info(LOG_TARGET, "logind: shutdown delay lock held");
  // Let go meanwhile: the lock goes at once, or taken again when wanted again.
  if (!self->wanted_) self->let_go();
}

void ShutdownDelay::let_go() {
  if (lock_fd_ < 0) return;
  ::close(lock_fd_);
  // Marks the lock as gone, so a repeated call does nothing and set_held may ask for a new one.
  lock_fd_ = -1;
  log_info(LOG_TARGET, "logind: shutdown delay lock let go");
}

}  // namespace dorvane_lib::platform::gtk
