/*
 * Opts a web context into WebKit automation and prepares each session that starts.
 * allow_automation creates one Automation record that both signal handlers receive as their data:
 * the started signal names the application and connects the session, whose request for a view is
 * then answered through first_window_view.
 */
#include "platform/gtk/automation.hpp"

#include <cstdlib>
#include <string_view>

namespace dorvane_lib::platform::gtk {

namespace {

constexpr const char* AUTOMATION_VARIABLE = "DORVANE_AUTOMATION";

struct Automation {
  const AppContext& context;
  std::function<WebKitWebView*()> first_window_view;
  bool view_handed = false;
};

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* automation = static_cast<Automation*>(data);
  // The flag sits in the record shared by all sessions, so a later session gets no view either. It
  // is set only after a view was found, so a request made before the window exists does not use up
  // the one hand-over.
  if (automation->view_handed) return nullptr;
  WebKitWebView* view = automation->first_window_view();
  if (view != nullptr) automation->view_handed = true;
  return view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* automation = static_cast<Automation*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, automation->context.identity.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), automation);
}

}  // namespace

bool automation_requested() {
  const char* value = std::getenv(AUTOMATION_VARIABLE);
  return value != nullptr && std::string_view(value) == "1";
}

void allow_automation(WebKitWebContext* web_context, const AppContext& context,
                      std::function<WebKitWebView*()> first_window_view) {
  // Never freed: the web context and its sessions last as long as the process.
  auto* automation = new Automation{context, std::move(first_window_view)};
  webkit_web_context_set_automation_allowed(web_context, TRUE);
  g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), automation);
}

}  // namespace dorvane_lib::platform::gtk
