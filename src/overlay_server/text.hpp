#pragma once
// Trimming as the overlay server does it everywhere: leading and trailing characters of the
// Unicode White_Space property (U+0085, U+00A0, U+3000 and the like included, U+200B not).
// Text is read as UTF-8; an invalid byte sequence counts as a non-space character.
// Stateless; callable from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace dorvane_lib::overlay_server {

// A view into `text`, without its leading and trailing white space.
std::string_view trim_white_space(std::string_view text);

// Empty once trimmed.
bool is_blank(std::string_view text);

// Absent stays absent; a present text is trimmed and becomes absent when nothing is left.
std::optional<std::string> normalize_opt(const std::optional<std::string>& value);

}  // namespace dorvane_lib::overlay_server
