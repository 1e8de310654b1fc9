/*
 * Builds the web context and web views of the GTK backend and turns page messages into PageCall
 * values. new_web_context comes first, because each view is created inside that context.
 * new_web_view then gives the view a content manager filled by content_manager_for and connects
 * the handlers that decide on navigation. receive_page_calls needs the finished view, since it
 * reaches the manager through it. From there on_script_message either answers a message with an
 * error or passes it to on_call together with its reply.
 */
#include "platform/gtk/web_view.hpp"

#include <unistd.h>

#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/gtk/app_scheme.hpp"
#include "platform/gtk/automation.hpp"
#include "platform/gtk/media_permission.hpp"
#include "platform/gtk/page_guard.hpp"
#include "platform/gtk/page_recovery.hpp"
#include "platform/gtk/png_download.hpp"
#ifdef DORVANE_TEST_VARIANT_BUILD
#include "platform/gtk/test_variant.hpp"
#endif
#include "platform/gtk/webkit_features.hpp"

namespace dorvane_lib::platform::gtk {

namespace {

// What on_script_message needs for each message. The window is held weakly: a shared pointer kept
// by a signal on the window's own view would keep the window alive as long as the connection.
struct CallBinding {
  const AppContext* context;
  std::thread::id main_thread;
  std::weak_ptr<GtkWebviewWindow> window;
  std::function<void(PageCall)> on_call;
};

// Gives the page's root `colour` over the page's own rules. A root left transparent under
// `color-scheme: dark` shows the engine's dark canvas colour, not the view's background colour,
// until the page draws its own surface.
std::string canvas_style(const RgbColour& colour) {
  // In a user-level sheet !important wins even over the page's own !important rules. Red 18, green
  // 20 and blue 24 give "rgb(18, 20, 24) !important".
  return ":root { background-color: rgb(" + std::to_string(colour.red) + ", " + std::to_string(colour.green) + ", " +
         std::to_string(colour.blue) + ") !important; }";
}

// The caller owns the returned reference; new_web_view drops it once the view has taken its own.
WebKitUserContentManager* content_manager_for(const AppContext& context, const WindowConfig& spec) {
  const std::string& label = spec.label;
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  if (spec.background_color) {
    WebKitUserStyleSheet* sheet =
        webkit_user_style_sheet_new(canvas_style(*spec.background_color).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                    WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(manager, sheet);
    webkit_user_style_sheet_unref(sheet);
  }
  // The label reaches the page as a JSON string literal (every non-ASCII character escaped),
  // read by the bridge script that follows it; without injected scripts there is no bridge.
  const std::string seed =
      "window.__DORVANE_IPC__ = {label: " + Json(label).dump(-1, ' ', true, Json::error_handler_t::replace) + "};";
  // Scripts run in the order they are added, so the seed goes in first. The list holds views only,
  // and seed has to live until the loop below is done.
  std::vector<std::string_view> scripts;
  if (!context.injected_scripts.empty()) scripts.push_back(seed);
  scripts.insert(scripts.end(), context.injected_scripts.begin(), context.injected_scripts.end());
  for (const auto& source : scripts) {
    // WebKit takes a NUL-terminated string, which a string_view does not promise, hence the copy.
    const std::string text(source);
    WebKitUserScript* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }
  // The null world name selects the page's default script world. This only registers the name;
  // messages are handled once receive_page_calls has connected the signal, so connect it before
  // loading a page that makes calls.
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, MESSAGE_HANDLER.data(), nullptr);
  return manager;
}

// TRUE tells WebKit that the decision was made here. Decisions other than new windows and
// navigations return FALSE and keep WebKit's default handling.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  const auto& context = *static_cast<const AppContext*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A load the application starts (and WebDriver's) makes the view's address the request's
  // before the decision; one the page's content starts leaves it on the page shown.
  const char* shown = webkit_web_view_get_uri(view);
  // When page A follows a link to B, the view still shows A and asked is false; when the
  // application loads B, the view already shows B and asked is true. A null address on either side
  // counts as not asked.
  const bool asked = uri != nullptr && shown != nullptr && std::string_view(uri) == shown;
  if (uri != nullptr && navigation_allowed(webkit_navigation_action_get_navigation_type(action),
                                           is_application_uri(context, uri), asked)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// Answering the create signal with null means no view is made, so a request for a new window that
// gets this far still opens nothing.
GtkWidget* on_create_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Returning TRUE tells WebKit that the reply is taken care of, now or later. The PendingReply is
// made before the checks so that each path has something to answer with. A window that is already
// gone leaves uri null and gets the same error as a foreign page.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* binding = static_cast<CallBinding*>(data);
  auto pending = std::make_shared<PendingReply>(reply, binding->main_thread);
  auto window = binding->window.lock();
  WebKitWebView* view = window ? window->web_view() : nullptr;
  const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  if (uri == nullptr || !is_application_uri(*binding->context, uri)) {
    pending->answer(reply_text(false, Json("only application pages may call native code")));
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    pending->answer(reply_text(false, Json("a call must be sent as JSON text")));
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  // PageCall copies the text into its own string, so the g_free below does not affect it.
  PageCall call{window, text, pending};
  g_free(text);
  binding->on_call(std::move(call));
  return TRUE;
}

}  // namespace

// A directory that is missing or cannot be read sets error and ends the loop, which counts as no
// render node. A directory with only "card0" also gives false.
bool has_render_node(const std::filesystem::path& dri_dir) {
  std::error_code error;
  for (std::filesystem::directory_iterator entry(dri_dir, error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.starts_with("renderD") && ::access(entry->path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

WebKitWebContext* new_web_context(const AppContext& context, bool automation,
                                  std::function<WebKitWebView*()> automation_view) {
  // GLib falls back to its default directories under the home directory when the XDG variables are
  // unset.
  const std::string data_dir = std::string(g_get_user_data_dir()) + "/" + context.identity.identifier;
  const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + context.identity.identifier;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  register_app_scheme(web_context, context);
#ifdef DORVANE_TEST_VARIANT_BUILD
  allow_standin_certificate(web_context);
#endif
  if (automation) allow_automation(web_context, context, std::move(automation_view));
  return web_context;
}

WebKitWebView* new_web_view(WebKitWebContext* web_context, const AppContext& context, const WindowConfig& spec,
                            bool automation, std::set<std::string_view>& missing_features) {
  WebKitUserContentManager* manager = content_manager_for(context, spec);
  // These three properties can be set only while the view is constructed. The result carries a
  // floating reference, like other new GTK widgets, for the container that receives it.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                            manager, "is-controlled-by-automation", automation, nullptr));
  g_object_unref(manager);  // the view holds it
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, context.development_build || automation);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Probed once per process, at the first view; a render node that appears later is not noticed.
  static const bool accelerated = has_render_node();
  // Under WebDriver the automation's key input waits on composited frames, so an automated
  // view keeps the default policy.
  if (!accelerated && !automation)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (!spec.background_throttling) {
    // The set is shared by the caller's views, so a feature missing for several windows is listed
    // once. Its entries point to string literals and stay valid.
    for (const auto feature : disable_background_throttling(settings)) missing_features.insert(feature);
  }
  // Connected first: it answers the PNG data addresses that the policy below would ignore.
  if (spec.label == PNG_DOWNLOAD_WINDOW) install_png_download(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), const_cast<AppContext*>(&context));
  g_signal_connect(view, "create", G_CALLBACK(on_create_view), nullptr);
  install_media_permission(view, spec.label, context);
  install_page_recovery(view, spec.label);
#ifdef DORVANE_TEST_VARIANT_BUILD
  constexpr bool test_variant = true;
#else
  constexpr bool test_variant = false;
#endif
  install_page_menu(view, test_variant || context.development_build);
  return view;
}

void receive_page_calls(const std::shared_ptr<GtkWebviewWindow>& window, const AppContext& context,
                        std::thread::id main_thread, std::function<void(PageCall)> on_call) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(window->web_view());
  // The signal connection owns the binding: its destroy callback deletes it when the handler is
  // disconnected or the manager goes away.
  auto* binding = new CallBinding{&context, main_thread, window, std::move(on_call)};
  const std::string signal = "script-message-with-reply-received::" + std::string(MESSAGE_HANDLER);
  g_signal_connect_data(
      manager, signal.c_str(), G_CALLBACK(on_script_message), binding,
      [](gpointer data, GClosure*) { delete static_cast<CallBinding*>(data); }, GConnectFlags(0));
}

}  // namespace dorvane_lib::platform::gtk
