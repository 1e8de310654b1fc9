#pragma once
// The start-up thread that builds the application context.

#include <cstddef>
#include <functional>

#include "platform/context.hpp"

namespace dorvane_lib {

inline constexpr std::size_t CONTEXT_THREAD_STACK_BYTES = 8'388'608;
inline constexpr const char* CONTEXT_THREAD_NAME = "gen-app-context";
using platform::STARTUP_FAILURE_STATUS;

// Runs `build` on a thread of its own with an 8 MiB stack and waits for it. Ends the process
// with STARTUP_FAILURE_STATUS, after one line on standard error, when the thread cannot be
// created or `build` throws; no partial context is ever returned.
platform::AppContext build_context_on_thread(std::function<platform::AppContext()> build);

}  // namespace dorvane_lib
