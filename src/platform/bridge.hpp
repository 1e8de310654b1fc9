#pragma once
// Page-to-native dispatch, shared by every backend: the backend hands over the raw message text
// and the caller's window (from its own web-view map, never from the message); this code parses
// it, checks the caller's grants, runs the framework operation or the native command and
// answers exactly once. See docs/bridge.md for the wire format. Main thread only.

#include <optional>
#include <string>
#include <string_view>

#include "platform/app.hpp"

namespace dorvane_lib::platform {

// The window life-cycle events, sent to every window with {"label"} (and "error"). They share
// NATIVE_EVENT_PREFIX; pages may emit no event that starts with it.
inline constexpr std::string_view NATIVE_EVENT_PREFIX = "dorvane://";
inline constexpr std::string_view WINDOW_CREATED_EVENT = "dorvane://window-created";
inline constexpr std::string_view WINDOW_DESTROYED_EVENT = "dorvane://window-destroyed";
inline constexpr std::string_view WINDOW_ERROR_EVENT = "dorvane://window-error";

// Events pages may not emit: only native code sends them.
bool is_native_only_event(std::string_view event);

void dispatch_page_message(App& app, const CommandHandler& commands, const WindowPtr& caller, std::string_view message,
                           Invoke::Reply reply);

// ---- Error texts -----------------------------------------------------------------------------

std::string not_allowed_error(std::string_view command, std::string_view label);
// "a window labelled `<label>` already exists"
std::string duplicate_label_error(std::string_view label);
std::string command_not_found_error(std::string_view command);
// "invalid args `<key>` for command `<command>`: <reason>"
std::string invalid_args_error(std::string_view key, std::string_view command, std::string_view reason);

// ---- Argument readers ------------------------------------------------------------------------
// Each reads one key of the call's argument object and fails with invalid_args_error, naming
// the key and the call's command. No value is converted: a boolean must be a JSON boolean, a
// string a JSON string, a number a JSON number.

Result<bool> read_bool_arg(const Invoke& call, std::string_view key);
Result<std::string> read_string_arg(const Invoke& call, std::string_view key);
// A string, null or no key at all (both giving nullopt).
Result<std::optional<std::string>> read_optional_string_arg(const Invoke& call, std::string_view key);
Result<double> read_number_arg(const Invoke& call, std::string_view key);
// Any JSON value, null included; only a missing key fails.
Result<Json> read_value_arg(const Invoke& call, std::string_view key);

}  // namespace dorvane_lib::platform
