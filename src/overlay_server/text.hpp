#pragma once
// Blank and optional texts, trimmed as support::trim_white_space does it everywhere in the
// overlay server. Stateless; callable from any thread.

#include <optional>
#include <string>
#include <string_view>

#include "support/white_space.hpp"

namespace dorvane_lib::overlay_server {

using support::trim_white_space;

// Empty once trimmed.
bool is_blank(std::string_view text);

// Absent stays absent; a present text is trimmed and becomes absent when nothing is left.
std::optional<std::string> normalize_opt(const std::optional<std::string>& value);

}  // namespace dorvane_lib::overlay_server
