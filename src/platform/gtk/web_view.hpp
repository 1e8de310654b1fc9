#pragma once
// The web views of the GTK backend: the web context they share, one view per window with its
// scripts, settings and navigation rule, and the page calls a view receives. Main thread only.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "platform/context.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/gtk/page_channel.hpp"

namespace dorvane_lib::platform::gtk {

// The name of the script message handler pages send their calls to.
inline constexpr std::string_view MESSAGE_HANDLER = "dorvane";

// True when `dri_dir` holds a GPU render node (renderD*) this process may open for reading and
// writing. Without one, WebKit composites on a software renderer whose first frame takes seconds,
// so every web view then draws without accelerated compositing.
bool has_render_node(const std::filesystem::path& dri_dir = "/dev/dri");

// The web context every window shares: website data under $XDG_DATA_HOME/<identifier> and
// $XDG_CACHE_HOME/<identifier>, the application scheme, and with `automation` the test-only
// WebDriver sessions, which get `automation_view()`. `context` must outlive it.
WebKitWebContext* new_web_context(const AppContext& context, bool automation,
                                  std::function<WebKitWebView*()> automation_view);

// A web view for the window `spec` with a user-content manager of its own: the label seed and
// the injected scripts at document start in the top frame, the message handler and, for a window
// with a background colour, that colour as the page's canvas. It never
// navigates away from the application origin, opens no windows, and its page is replaced only by
// a reload or a load the application starts (see page_guard.hpp); its context menu keeps the
// editing actions, and Inspect Element in the test variant and a development build only. Without
// a render node it draws without accelerated compositing. WebKit features this
// version lacks for the window's settings are added to `missing_features`. `context` must
// outlive the view.
WebKitWebView* new_web_view(WebKitWebContext* web_context, const AppContext& context, const WindowConfig& spec,
                            bool automation, std::set<std::string_view>& missing_features);

// One call sent by a page, with the window it came from (the web view's own binding).
struct PageCall {
  std::weak_ptr<GtkWebviewWindow> window;
  std::string text;
  std::shared_ptr<PendingReply> reply;
};

// Hands `on_call` the calls of `window`'s web view while it shows an application page; a call
// from any other page, or one not sent as text, is answered with an error here. `context` must
// outlive the view.
void receive_page_calls(const std::shared_ptr<GtkWebviewWindow>& window, const AppContext& context,
                        std::thread::id main_thread, std::function<void(PageCall)> on_call);

}  // namespace dorvane_lib::platform::gtk
