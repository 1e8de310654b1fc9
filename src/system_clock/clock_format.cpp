/*
 * Derives a language tag and a 12-hour flag from a POSIX locale name. The environment supplies the
 * name, ICU supplies the short time pattern for it, and a scan of that pattern decides the flag.
 */
#include "system_clock/clock_format.hpp"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace dorvane_lib::system_clock {

namespace {

std::string time_locale_name() {
  for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(variable);
    // A variable set to an empty string counts as unset, so the next one is tried.
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

std::optional<std::string> short_time_pattern(const std::string& identifier) {
  // The identifier is empty for a name such as ".UTF-8"; the root locale is then used.
  const icu::Locale locale = identifier.empty() ? icu::Locale::getRoot() : icu::Locale(identifier.c_str());
  if (locale.isBogus()) return std::nullopt;
  std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
  auto* simple = dynamic_cast<icu::SimpleDateFormat*>(format.get());
  // Only SimpleDateFormat exposes its pattern. The cast of a null pointer is null too, so this
  // test also covers a format ICU could not create.
  if (simple == nullptr) return std::nullopt;
  icu::UnicodeString pattern;
  simple->toPattern(pattern);
  std::string text;
  pattern.toUTF8String(text);
  return text;
}

}  // namespace

bool pattern_is_12_hour(std::string_view pattern) {
  bool quoted = false;
  for (char c : pattern) {
    if (c == '\'') {
      // A doubled quote flips the state twice and leaves it unchanged. "h:mm a" returns true,
      // while in "HH 'h' mm" the h is quoted and the result is false.
      quoted = !quoted;
    } else if (!quoted && (c == 'K' || c == 'h' || c == 't')) {
      return true;
    }
  }
  return false;
}

std::optional<ClockFormat> clock_format_for_locale(std::string_view posix_name) {
  const std::string_view identifier = posix_name.substr(0, posix_name.find_first_of(".@"));
  // Compared after the cut, so "C.UTF-8" is also turned away.
  if (identifier == "C" || identifier == "POSIX") return std::nullopt;
  auto pattern = short_time_pattern(std::string(identifier));
  if (!pattern) return std::nullopt;
  std::string tag(identifier);
  // ICU was given the underscore form; only the reported tag changes, from "en_US" to "en-US".
  std::replace(tag.begin(), tag.end(), '_', '-');
  return ClockFormat{tag, pattern_is_12_hour(*pattern)};
}

std::optional<ClockFormat> system_clock_format() { return clock_format_for_locale(time_locale_name()); }

nlohmann::ordered_json to_json(const ClockFormat& format) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["locale"] = format.locale;
  object["hour12"] = format.hour12;
  return object;
}

}  // namespace dorvane_lib::system_clock
