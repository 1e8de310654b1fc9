#pragma once
// logind's shutdown on the system bus: a delay lock on "shutdown" held while the shell asks for
// it, and the announcement of a shutdown (PrepareForShutdown(true)). logind waits for the
// holders of a delay lock (up to its InhibitDelayMaxSec) before it goes on. Every call is
// asynchronous and bounded: without a system bus or logind nothing happens and nothing waits.
// DBUS_SYSTEM_BUS_ADDRESS names another system bus (GIO reads it).

#include <gio/gio.h>

#include <functional>
#include <string>

namespace dorvane_lib::platform::gtk {

inline constexpr const char* LOGIND_NAME = "org.freedesktop.login1";

class ShutdownDelay {
 public:
  // Main thread only; connects to the system bus in the background. `who` names the holder of
  // the lock; `on_shutdown` runs on the main thread at each PrepareForShutdown(true).
  ShutdownDelay(std::string who, std::function<void()> on_shutdown);
  ~ShutdownDelay();
  ShutdownDelay(const ShutdownDelay&) = delete;
  ShutdownDelay& operator=(const ShutdownDelay&) = delete;

  // Takes the lock (once the bus is there) or lets it go by closing its descriptor. Main thread.
  void set_held(bool held);

 private:
  static void on_bus(GObject* source, GAsyncResult* result, void* self);
  static void on_inhibited(GObject* source, GAsyncResult* result, void* self);
  void inhibit();
  void let_go();

  const std::string who_;
  const std::function<void()> on_shutdown_;
  GCancellable* cancellable_;
  GDBusConnection* bus_ = nullptr;
  unsigned subscription_ = 0;
  bool wanted_ = false;
  bool asking_ = false;  // an Inhibit call has no answer yet
  int lock_fd_ = -1;
};

}  // namespace dorvane_lib::platform::gtk
