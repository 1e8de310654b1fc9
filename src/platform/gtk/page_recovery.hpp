#pragma once
// A window whose web process ended (a crash, the engine's memory limit, a kill from outside)
// shows nothing until its page is loaded again: the page is reloaded, a bounded number of times,
// so a page that ends its process as it loads is left as it is instead of reloading for ever.

#include <cstdint>
#include <deque>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace dorvane_lib::platform::gtk {

inline constexpr std::size_t PAGE_RELOADS_PER_WINDOW = 3;
inline constexpr std::int64_t PAGE_RELOAD_WINDOW_US = 60'000'000;

// The reloads of one window within the last PAGE_RELOAD_WINDOW_US.
class ReloadBudget {
 public:
  // True, counting the reload, while fewer than PAGE_RELOADS_PER_WINDOW reloads fall within
  // the window before `now_us` (a monotonic clock).
  bool take(std::int64_t now_us);

 private:
  std::deque<std::int64_t> reloads_;
};

// Reloads `view`'s page whenever its web process ends, within its window's budget, and logs
// each end with its reason. `label` names the window in the log. Main thread only.
void install_page_recovery(WebKitWebView* view, std::string label);

}  // namespace dorvane_lib::platform::gtk
