#pragma once
// The application as a client of the desktop's session manager (org.gnome.SessionManager on the
// session bus, as GNOME and desktops built on its session manager offer it): registered while the
// manager's name is owned, it answers a query to end the session at once, and reports the end of
// the session and a stop to the shell. The answer to the end is owed until the process exits, so
// that the session is released first. Every call is asynchronous and bounded: without the
// manager nothing happens and nothing waits.

#include <gio/gio.h>

#include <functional>
#include <string>

namespace dorvane_lib::platform::gtk {

inline constexpr const char* SESSION_MANAGER_NAME = "org.gnome.SessionManager";

class SessionClient {
 public:
  // Main thread only. `app_id` is the desktop-file name the manager knows the application by;
  // `startup_id` the one it started it with (DESKTOP_AUTOSTART_ID), or empty. The handlers run on
  // the main thread.
  SessionClient(std::string app_id, std::string startup_id, std::function<void()> on_end,
                std::function<void()> on_stop);
  ~SessionClient();
  SessionClient(const SessionClient&) = delete;
  SessionClient& operator=(const SessionClient&) = delete;

  // Answers an end of session received and not yet answered, and runs a loop of its own until the
  // manager has the answer or ANSWER_LIMIT_MS has passed. Main thread, once the main loop has
  // ended.
  void answer_owed_end();

  static constexpr int ANSWER_LIMIT_MS = 1000;

 private:
  static void on_bus(GObject* source, GAsyncResult* result, void* self);
  static void on_registered(GObject* source, GAsyncResult* result, void* self);
  void manager_appeared(const char* owner);
  void manager_vanished();
  void on_client_signal(const char* name);
  void respond(GAsyncReadyCallback done, void* data);

  const std::string app_id_;
  const std::string startup_id_;
  const std::function<void()> on_end_;
  const std::function<void()> on_stop_;
  GCancellable* cancellable_;
  GDBusConnection* bus_ = nullptr;
  unsigned watch_ = 0;
  unsigned subscription_ = 0;
  std::string owner_;
  std::string client_path_;
  bool end_owed_ = false;
};

}  // namespace dorvane_lib::platform::gtk
