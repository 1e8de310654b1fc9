#pragma once
// The native command table: the only door from the pages to native code. Main thread only;
// every command is answered exactly once: before the call returns, or later from the keychain
// queue for the secret store's commands and a start's switch into LAN mode.

#include <chrono>
#include <string_view>
#include <vector>

#include "platform/app.hpp"
#include "support/serial_queue.hpp"

namespace dorvane_lib {

// Handles the sixteen command names (matched exactly) and answers false for any other name.
// Arguments are read in a fixed order before the body runs; the first that cannot be read is
// refused with the argument error and the body never runs. A body's error text is passed on
// unchanged.
bool handle_command(platform::App& app, platform::Invoke& call);

// The names handle_command answers, in table order. Any thread.
std::vector<std::string_view> command_names();

// Where every secret-store call of the process runs, one after another in the order asked, so
// that none waits on the main loop. Never destroyed. Any thread.
support::SerialQueue& keychain_queue();

// How long the exit waits for the secret-store calls still queued (a rotated sign-in token).
inline constexpr std::chrono::seconds KEYCHAIN_EXIT_BOUND{5};
inline constexpr const char* KEYCHAIN_NOT_FINISHED_WARNING =
    "exit: secret-store calls were still running after 5 s; leaving without them";

}  // namespace dorvane_lib
