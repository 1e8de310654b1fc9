#pragma once
// Whether a tray host is there to show the AppIndicator icon: a StatusNotifier watcher on the
// session bus, looked up once at construction and followed while the main loop runs.

#include <atomic>

namespace dorvane_lib::platform::gtk {

inline constexpr const char* STATUS_NOTIFIER_WATCHER = "org.kde.StatusNotifierWatcher";

class TrayHostWatch {
 public:
  // Main thread only; without a session bus there is never a host.
  TrayHostWatch();
  ~TrayHostWatch();
  TrayHostWatch(const TrayHostWatch&) = delete;
  TrayHostWatch& operator=(const TrayHostWatch&) = delete;

  bool present() const { return present_.load(); }  // any thread

 private:
  std::atomic<bool> present_{false};
  unsigned watch_id_ = 0;
};

}  // namespace dorvane_lib::platform::gtk
