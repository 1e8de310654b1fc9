/*
 * Both functions rest on the same trimming, so a text of nothing but white space counts as blank
 * and as absent.
 */
#include "overlay_server/text.hpp"

namespace dorvane_lib::overlay_server {

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::optional<std::string> normalize_opt(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const auto trimmed = trim_white_space(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace dorvane_lib::overlay_server
