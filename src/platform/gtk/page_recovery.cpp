/*
 * Reloads a page after its web process ends, unless the view has used up its recent reloads. Each
 * view gets its own PageRecovery, whose ReloadBudget keeps the times of granted reloads; the
 * termination handler asks it first and only logs an error when refused.
 */
#include "platform/gtk/page_recovery.hpp"

#include <webkit2/webkit2.h>

#include <string_view>

#include "support/log.hpp"

namespace dorvane_lib::platform::gtk {

namespace {

struct PageRecovery {
  std::string label;
  ReloadBudget budget;
};

std::string_view termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "it crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "it exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "it was ended";
  }
  // Reached for a reason value that the switch does not name.
  return "unknown reason";
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* recovery = static_cast<PageRecovery*>(data);
  if (!recovery->budget.take(g_get_monotonic_time())) {
    log_error("dorvane_lib", "window {}: its web process ended ({}) again; the page is left unloaded", recovery->label,
              termination_text(reason));
    return;
  }
  log_warn("dorvane_lib", "window {}: its web process ended ({}); the page is loaded again", recovery->label,
           termination_text(reason));
  webkit_web_view_reload(view);
}

}  // namespace

bool ReloadBudget::take(std::int64_t now_us) {
  while (!reloads_.empty() && now_us - reloads_.front() >= PAGE_RELOAD_WINDOW_US) reloads_.pop_front();
  // With reloads at 0, 10 and 20 s, one at 30 s is refused; at 60 s the first has expired and a
  // reload is granted. Refused attempts are not recorded, so they don't prolong the wait.
  if (reloads_.size() >= PAGE_RELOADS_PER_WINDOW) return false;
  reloads_.push_back(now_us);
  return true;
}

void install_page_recovery(WebKitWebView* view, std::string label) {
  auto* recovery = new PageRecovery{std::move(label), {}};
  // The signal closure owns recovery and deletes it when the handler is disconnected or the view
  // is destroyed.
  g_signal_connect_data(
      view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), recovery,
      [](gpointer data, GClosure*) { delete static_cast<PageRecovery*>(data); }, GConnectFlags(0));
}

}  // namespace dorvane_lib::platform::gtk
