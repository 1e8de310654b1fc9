#pragma once
// Which locale the user's time settings name and whether its short time format is a 12-hour
// clock. The locale is LC_TIME as the C library resolves it from the environment (LC_ALL, then
// LC_TIME, then LANG); the pattern is ICU's short time pattern for it. Keeps no state; any
// thread.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace dorvane_lib::system_clock {

struct ClockFormat {
  std::string locale;  // a language tag such as "en-US"; may be empty
  bool hour12 = false;

  bool operator==(const ClockFormat&) const = default;
};

// nullopt for the "C" and "POSIX" locales and when ICU gives no time pattern.
std::optional<ClockFormat> system_clock_format();

// For a POSIX locale name such as "de_DE.UTF-8@euro": its codeset and modifier are dropped.
std::optional<ClockFormat> clock_format_for_locale(std::string_view posix_name);

// The walk over a date-format pattern: an unquoted K, h or t means a 12-hour clock.
bool pattern_is_12_hour(std::string_view pattern);

// {"locale": ..., "hour12": ...} in that order (the bridge's member-ordered JSON).
nlohmann::ordered_json to_json(const ClockFormat& format);

}  // namespace dorvane_lib::system_clock
