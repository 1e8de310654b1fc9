#pragma once
// The page side of the bridge in the GTK backend: answers to page calls and events to pages.
// Both carry data only; no script text is ever built from it.

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <thread>

#include "platform/app.hpp"

namespace dorvane_lib::platform::gtk {

// The page's answer to one call, given exactly once on the main thread. An answer that never
// comes is turned into an error so the page's promise settles. A pending call holds no script
// context: WebKit drops the one it made for the message once idle, and a late release from here
// would end that context's engine while the process goes on using JavaScriptCore.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, std::thread::id main_thread);
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  ~PendingReply();

  // Main thread only.
  void answer(const std::string& text);

 private:
  WebKitScriptMessageReply* reply_;
  const std::thread::id main_thread_;
  bool answered_ = false;
};

// The reply envelope: {"ok": true, "value": ...} or {"ok": false, "error": ...}.
std::string reply_text(bool ok, const Json& value);

// One event, checked and serialised once however many windows receive it.
struct PageEvent {
  std::string name;
  std::string payload_json;
};

// Fails when the name is not valid UTF-8.
Result<PageEvent> page_event(std::string_view event, const Json& payload);

// Calls the page's dispatch function with name and payload as arguments. The page must have
// loaded its bridge (GtkWebviewWindow::deliver_event waits for that). Main thread only.
void deliver(WebKitWebView* view, const PageEvent& event);

}  // namespace dorvane_lib::platform::gtk
