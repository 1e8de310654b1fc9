#pragma once
// The compiled-in application context and the start-up thread body that builds it.

#include "platform/context.hpp"

namespace dorvane_lib::app_config {

// Assembles the application context around the embedded-asset description. Throws when a
// compiled-in value does not parse (version, label patterns, development address).
platform::AppContext build_context(embedded::EmbeddedAssets assets);

// Body of the start-up thread with the 8 MiB stack: builds the context and returns it.
platform::AppContext context_thread(embedded::EmbeddedAssets assets);

// The two policies, each directive joined by "; ".
std::string production_policy();
std::string development_policy();

}  // namespace dorvane_lib::app_config
