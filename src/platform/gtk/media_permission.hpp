#pragma once
// Microphone access for pages: media streams are on, and a capture request is granted only for
// audio alone to the main window's application pages. Everything else is refused.

#include <string>
#include <string_view>

#include "platform/context.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace dorvane_lib::platform::gtk {

inline constexpr std::string_view MICROPHONE_WINDOW = "control";

struct MediaRequest {
  enum class Kind { user_media, device_info, other };
  Kind kind = Kind::other;
  bool audio = false;
  bool video = false;
  bool display = false;
};

// True when `request`, made by a page of the window `label`, may be granted; `application_page`
// says whether the page is one of the application scheme's.
bool allow_media_request(std::string_view label, bool application_page, const MediaRequest& request);

// Switches media streams on for `view` and answers its permission requests by allow_media_request.
// `label` is the view's window; `context` must outlive the view. Main thread only.
void install_media_permission(WebKitWebView* view, std::string label, const AppContext& context);

}  // namespace dorvane_lib::platform::gtk
