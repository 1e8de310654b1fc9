/*
 * Carries answers and events from the application to a page. A call's answer is wrapped by
 * reply_text and sent through PendingReply, which settles the page's promise even if it is
 * destroyed unanswered. An event is first made into a PageEvent by page_event and then passed to
 * deliver, so one serialised payload can serve several views.
 */
#include "platform/gtk/page_channel.hpp"

#include <functional>
#include <utility>

namespace dorvane_lib::platform::gtk {

namespace {

// The page side of event delivery: name and payload arrive as arguments, never as script text.
constexpr std::string_view DISPATCH_BODY = "return window.__DORVANE_IPC__.dispatch(name, payload)";

// Compact output. Invalid UTF-8 inside strings is replaced, where the library's default handler
// would throw.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

// Takes its own reference, because the reply must outlive the signal handler that received it; the
// destructor gives it back.
PendingReply::PendingReply(WebKitScriptMessageReply* reply, std::thread::id main_thread)
    : reply_(webkit_script_message_reply_ref(reply)), main_thread_(main_thread) {}

PendingReply::~PendingReply() {
  // Copied out of the object because finish may run from the main loop after this object is gone.
  auto* reply = reply_;
  const bool answered = answered_;
  auto finish = [reply, answered] {
    // Plain text, not an envelope of the kind reply_text builds.
    if (!answered) webkit_script_message_reply_return_error_message(reply, "the call was dropped without an answer");
    webkit_script_message_reply_unref(reply);
  };
  if (std::this_thread::get_id() == main_thread_) {
    finish();
    return;
  }
  auto* task = new std::function<void()>(std::move(finish));
  // The last reference may be dropped on another thread, so the WebKit calls are queued for the
  // main loop. The source runs once, and its destroy callback frees the task.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void PendingReply::answer(const std::string& text) {
  // The first answer wins, since a reply can be settled only once; the flag also keeps the
  // destructor from sending its error.
  if (answered_) return;
  answered_ = true;
  // The envelope goes back as the reply's message text, which needs no script context: a value
  // would have to be made in one, and none made here outlives the message safely.
  webkit_script_message_reply_return_error_message(reply_, text.c_str());
}

std::string reply_text(bool ok, const Json& value) {
  Json envelope = Json::object();
  envelope["ok"] = ok;
  envelope[ok ? "value" : "error"] = value;
  return dump(envelope);
}

Result<PageEvent> page_event(std::string_view event, const Json& payload) {
  // With an explicit length, an embedded null byte fails too, so the c_str() use in deliver cannot
  // cut a name short.
  if (!g_utf8_validate(event.data(), static_cast<gssize>(event.size()), nullptr)) {
    return make_error("event name is not valid UTF-8");
  }
  return PageEvent{std::string(event), dump(payload)};
}

void deliver(WebKitWebView* view, const PageEvent& event) {
  if (view == nullptr) return;
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "name", "s", event.name.c_str());
  g_variant_dict_insert(&arguments, "payload", "s", event.payload_json.c_str());
  // Consumes the floating variant from g_variant_dict_end, so the arguments need no unref here.
  webkit_web_view_call_async_javascript_function(
      view, DISPATCH_BODY.data(), static_cast<gssize>(DISPATCH_BODY.size()), g_variant_dict_end(&arguments), nullptr,
      nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        // The result is collected only to be released: an exception in the page's dispatch is
        // dropped without a log entry.
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) g_object_unref(value);
        if (error != nullptr) g_error_free(error);
      },
      nullptr);
}

}  // namespace dorvane_lib::platform::gtk
