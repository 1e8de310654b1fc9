#pragma once
// Test-only automation: with DORVANE_AUTOMATION=1, WebKitWebDriver may drive the application.
// The session gets the first configured window's web view, once; it may open no windows of
// its own. Main thread only.

#include <webkit2/webkit2.h>

#include <functional>

#include "platform/context.hpp"

namespace dorvane_lib::platform::gtk {

bool automation_requested();  // DORVANE_AUTOMATION=1 in the environment

// Allows automation on `web_context` for the life of the process. `first_window_view` answers
// the first configured window's web view, or nullptr when it has none.
void allow_automation(WebKitWebContext* web_context, const AppContext& context,
                      std::function<WebKitWebView*()> first_window_view);

}  // namespace dorvane_lib::platform::gtk
