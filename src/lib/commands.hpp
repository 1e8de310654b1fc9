#pragma once
// The native command table: the only door from the pages to native code. Main thread only;
// every command runs synchronously and is answered exactly once before the call returns.

#include <string_view>
#include <vector>

#include "platform/app.hpp"

namespace dorvane_lib {

// Handles the fifteen command names (matched exactly) and answers false for any other name.
// Arguments are read in a fixed order before the body runs; the first that cannot be read is
// refused with the argument error and the body never runs. A body's error text is passed on
// unchanged.
bool handle_command(platform::App& app, platform::Invoke& call);

// The names handle_command answers, in table order. Any thread.
std::vector<std::string_view> command_names();

}  // namespace dorvane_lib
