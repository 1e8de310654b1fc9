/*
 * Builds a text by walking the pattern once from left to right, using up one argument at each
 * placeholder. Each step turns its argument into text, appends it to the shared output and
 * recurses on the rest of the pattern only, so braces inside an inserted argument are never taken
 * for placeholders.
 */
#pragma once
// Minimal "{}" formatting for the fixed texts of logs, errors and standard-error lines.
// Each "{}" takes the next argument; "{:?}" writes a string argument in double quotes with
// backslash escapes (a path's debug form). Missing arguments leave the placeholder empty.

#include <concepts>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>

namespace dorvane_lib::support {

namespace detail {

inline void append_debug(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      // Other bytes, including those of multi-byte UTF-8 characters, pass through unchanged.
      default: out.push_back(c);
    }
  }
  out.push_back('"');
}

template <class T>
std::string to_text(const T& value) {
  // The order of the branches matters. bool is also an integral type and would print as 1 or 0
  // further down, and a path sent to a stream would come out quoted. Character types that reach
  // the integral branch print as numbers, so 'A' gives 65.
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(value));
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    return value.string();
  } else if constexpr (std::integral<T>) {
    return std::to_string(value);
  } else {
    std::ostringstream stream;
    stream << value;
    return stream.str();
  }
}

inline void format_into(std::string& out, std::string_view pattern) { out.append(pattern); }

template <class First, class... Rest>
void format_into(std::string& out, std::string_view pattern, const First& first, const Rest&... rest) {
  const auto plain = pattern.find("{}");
  const auto debug = pattern.find("{:?}");
  // Arguments beyond the last placeholder are dropped.
  if (plain == std::string_view::npos && debug == std::string_view::npos) {
    out.append(pattern);
    return;
  }
  // A missing placeholder is npos, the largest value, so this comparison also works when just one
  // kind is present. For "{}: {:?}" with 7 and a/b, plain is 0 and debug is 4, so 7 goes first;
  // the rest then yields the quoted path: 7: "a/b".
  if (debug < plain) {
    out.append(pattern.substr(0, debug));
    append_debug(out, to_text(first));
    format_into(out, pattern.substr(debug + 4), rest...);
  } else {
    out.append(pattern.substr(0, plain));
    out.append(to_text(first));
    format_into(out, pattern.substr(plain + 2), rest...);
  }
}

}  // namespace detail

template <class... Args>
std::string format(std::string_view pattern, const Args&... args) {
  std::string out;
  // 16 bytes per argument is just an estimate to save reallocations; longer texts still grow the
  // string.
  out.reserve(pattern.size() + 16 * sizeof...(Args));
  detail::format_into(out, pattern, args...);
  return out;
}

}  // namespace dorvane_lib::support
