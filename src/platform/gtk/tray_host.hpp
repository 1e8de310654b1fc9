#pragma once
// Whether a tray host is there to show the AppIndicator icon: a StatusNotifier watcher on the
// session bus that reports a registered host (IsStatusNotifierHostRegistered). A watcher alone
// shows nothing. The watcher's name, its host signals and its PropertiesChanged are followed
// while the main loop runs; every bus call is asynchronous, so until the first answers arrive
// there is no host.

#include <gio/gio.h>

#include <atomic>
#include <functional>
#include <string>

namespace dorvane_lib::platform::gtk {

inline constexpr const char* STATUS_NOTIFIER_WATCHER = "org.kde.StatusNotifierWatcher";
inline constexpr const char* STATUS_NOTIFIER_WATCHER_PATH = "/StatusNotifierWatcher";
inline constexpr const char* HOST_REGISTERED_PROPERTY = "IsStatusNotifierHostRegistered";

class TrayHostWatch {
 public:
  // `on_lost` runs on the main thread each time a registered host goes: unregistered, or the
  // watcher left the bus. Main thread only; without a session bus there is never a host.
  explicit TrayHostWatch(std::function<void()> on_lost);
  ~TrayHostWatch();
  TrayHostWatch(const TrayHostWatch&) = delete;
  TrayHostWatch& operator=(const TrayHostWatch&) = delete;

  bool present() const { return present_.load(); }  // any thread

 private:
  static void on_bus(GObject* source, GAsyncResult* result, gpointer self);
  static void on_appeared(GDBusConnection* bus, const gchar* name, const gchar* owner, gpointer self);
  static void on_vanished(GDBusConnection* bus, const gchar* name, gpointer self);
  static void on_watcher_signal(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* interface,
                                const gchar* member, GVariant* parameters, gpointer self);
  static void on_properties_changed(GDBusConnection* bus, const gchar* sender, const gchar* path,
                                    const gchar* interface, const gchar* member, GVariant* parameters, gpointer self);
  static void on_property(GObject* source, GAsyncResult* result, gpointer self);

  void read_property();
  void forget_owner();
  void set_present(bool present);

  std::function<void()> on_lost_;
  std::atomic<bool> present_{false};
  GCancellable* bus_cancellable_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  unsigned watch_id_ = 0;
  // Of the watcher's current owner; its cancellable drops the answers meant for an earlier one.
  std::string owner_;
  GCancellable* owner_cancellable_ = nullptr;
  unsigned watcher_signals_ = 0;
  unsigned properties_signal_ = 0;
};

}  // namespace dorvane_lib::platform::gtk
