/*
 * Registers the application with the session manager over D-Bus and relays the manager's signals
 * to the shell. The constructor asks for the bus, on_bus watches the manager's name, and each
 * appearance of an owner leads to a registration whose reply gives the object path to listen on.
 * Signals on that path are answered or passed to the handlers. An end of session is only noted as
 * owed, and answer_owed_end settles it later in a loop of its own.
 */
#include "platform/gtk/session_client.hpp"

#include <string_view>

#include "platform/gtk/gio_errors.hpp"
#include "support/log.hpp"

namespace dorvane_lib::platform::gtk {

namespace {

constexpr std::string_view LOG_TARGET = "dorvane_lib";
constexpr const char* MANAGER_PATH = "/org/gnome/SessionManager";
constexpr const char* MANAGER_INTERFACE = "org.gnome.SessionManager";
constexpr const char* CLIENT_INTERFACE = "org.gnome.SessionManager.ClientPrivate";
// Bounds the registration call; answers use the shorter ANSWER_LIMIT_MS.
constexpr int CALL_LIMIT_MS = 5000;
}  // namespace

SessionClient::SessionClient(std::string app_id, std::string startup_id, std::function<void()> on_end,
                             std::function<void()> on_stop)
    : app_id_(std::move(app_id)),
      startup_id_(std::move(startup_id)),
      on_end_(std::move(on_end)),
      on_stop_(std::move(on_stop)),
      cancellable_(g_cancellable_new()) {
  // The pending calls carry a bare `this`, which is why the destructor cancels them and the class
  // can't be copied.
  g_bus_get(G_BUS_TYPE_SESSION, cancellable_, on_bus, this);
}

SessionClient::~SessionClient() {
  // Calls still pending finish later with a cancelled error, and their callbacks return on it
  // without touching this object.
  g_cancellable_cancel(cancellable_);
  if (watch_ != 0) g_bus_unwatch_name(watch_);
  // Needs the connection, so it comes before the reference to the bus is dropped.
  if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  if (bus_ != nullptr) g_object_unref(bus_);
  g_object_unref(cancellable_);
}

void SessionClient::on_bus(GObject*, GAsyncResult* result, void* data) {
  GDBusConnection* bus = finished_bus(result, LOG_TARGET, "session manager: no session bus ({})");
  // Tested before `data` is used, since after a cancel the object may already be destroyed.
  if (bus == nullptr) return;
  auto* self = static_cast<SessionClient*>(data);
  self->bus_ = bus;
  self->watch_ = g_bus_watch_name_on_connection(
      bus, SESSION_MANAGER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
        static_cast<SessionClient*>(data)->manager_appeared(owner);
      },
      [](GDBusConnection*, const gchar*, gpointer data) { static_cast<SessionClient*>(data)->manager_vanished(); },
      self, nullptr);
}

void SessionClient::manager_appeared(const char* owner) {
  // The owner's unique name is kept so that later calls and the signal subscription address this
  // very process, not whichever one holds the well-known name next.
  owner_ = owner;
  g_dbus_connection_call(bus_, owner, MANAGER_PATH, MANAGER_INTERFACE, "RegisterClient",
                         g_variant_new("(ss)", app_id_.c_str(), startup_id_.c_str()), G_VARIANT_TYPE("(o)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_LIMIT_MS, cancellable_, on_registered, this);
}

void SessionClient::manager_vanished() {
  if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  subscription_ = 0;
  // An empty owner_ tells a registration reply still on its way that it is out of date, and an
  // empty client_path_ stops answer_owed_end from calling a manager that has gone.
  owner_.clear();
  client_path_.clear();
}

void SessionClient::on_registered(GObject* source, GAsyncResult* result, void* data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    if (!cancelled(error)) log_info(LOG_TARGET, "session manager: not registered ({})", error->message);
    g_error_free(error);
    return;
  }
  auto* self = static_cast<SessionClient*>(data);
  const gchar* path = nullptr;
  // "&o" borrows the string from the reply, so client_path_ must copy it before the reply is
  // released.
  g_variant_get(reply, "(&o)", &path);
  if (self->owner_.empty()) {  // gone meanwhile
    g_variant_unref(reply);
    return;
  }
  // A second registration replaces the earlier subscription; otherwise each signal could arrive
  // twice.
  if (self->subscription_ != 0) g_dbus_connection_signal_unsubscribe(self->bus_, self->subscription_);
  self->client_path_ = path;
  g_variant_unref(reply);
  self->subscription_ = g_dbus_connection_signal_subscribe(
      self->bus_, self->owner_.c_str(), CLIENT_INTERFACE, nullptr, self->client_path_.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant*, gpointer data) {
        static_cast<SessionClient*>(data)->on_client_signal(name);
      },
      self, nullptr);
  log_info(LOG_TARGET, "session manager: registered as {}", self->client_path_);
}

void SessionClient::on_client_signal(const char* name) {
  const std::string_view signal = name;
  log_info(LOG_TARGET, "session manager: {}", signal);
  if (signal == "QueryEndSession") {
    respond(nullptr, nullptr);
  } else if (signal == "EndSession") {
    // Set before the handler runs, so the debt is already on record for whatever the handler does.
    end_owed_ = true;
    on_end_();
  } else if (signal == "Stop") {
    on_stop_();
  }
}

// Takes no cancellable, so the destructor's cancel does not withdraw an answer. `done` may be null
// when the outcome does not matter, as for the query.
void SessionClient::respond(GAsyncReadyCallback done, void* data) {
  g_dbus_connection_call(bus_, owner_.c_str(), client_path_.c_str(), CLIENT_INTERFACE, "EndSessionResponse",
                         g_variant_new("(bs)", TRUE, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, ANSWER_LIMIT_MS,
                         nullptr, done, data);
}

void SessionClient::answer_owed_end() {
  if (!end_owed_ || client_path_.empty()) return;
  // Cleared before the call, so the answer is tried once and a second call returns at the top.
  end_owed_ = false;
  // A context of its own: nothing else runs while the answer goes out, and the call's limit ends
  // the wait.
  GMainContext* context = g_main_context_new();
  // GDBus delivers a call's result to the context that is the thread's default when the call
  // starts, so this must come before respond().
  g_main_context_push_thread_default(context);
  // The callback writes to this local, so the function can't return before it has run. The call's
  // 1000 ms limit makes sure that it does, with an error if need be.
  bool answered = false;
  respond(
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply != nullptr) g_variant_unref(reply);
        if (error != nullptr) {
          log_warn(LOG_TARGET, "session manager: the end of the session was not answered ({})", error->message);
          g_error_free(error);
        }
        *static_cast<bool*>(data) = true;
      },
      &answered);
  while (!answered) g_main_context_iteration(context, TRUE);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  log_info(LOG_TARGET, "session manager: end of the session answered");
}

}  // namespace dorvane_lib::platform::gtk
