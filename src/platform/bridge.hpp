#pragma once
// Page-to-native dispatch, shared by every backend: the backend hands over the raw message text
// and the caller's window (from its own web-view map, never from the message); this code parses
// it, checks the caller's grants, runs the framework operation or the native command and
// answers exactly once. See docs/bridge.md for the wire format. Main thread only.

#include <string_view>

#include "platform/app.hpp"

namespace dorvane_lib::platform {

// Events pages may not emit: only native code sends them.
bool is_native_only_event(std::string_view event);

void dispatch_page_message(App& app, const CommandHandler& commands, const WindowPtr& caller,
                           std::string_view message, Invoke::Reply reply);

}  // namespace dorvane_lib::platform
