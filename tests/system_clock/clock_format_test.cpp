/*
 * Checks how a POSIX locale name becomes a language tag with a 12-hour flag, and how an hour
 * pattern is classed as 12- or 24-hour. Both are tested directly from tables. A further test sets
 * the locale variables and goes through system_clock_format, and the last one fixes the JSON text.
 */
#include "system_clock/clock_format.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "support/scoped_env.hpp"

namespace dorvane_lib::system_clock {
namespace {

TEST(ClockFormat, LocaleNamesGiveTagAndClock) {
  struct Case {
    const char* posix_name;
    std::optional<ClockFormat> expected;
  };
  // The codeset and the modifier are dropped and the underscore becomes a hyphen: en_GB.UTF-8@euro
  // gives en-GB. The region decides the clock, as en_US and en_GB differ. C and POSIX give no
  // format at all, unlike "@euro", which gives one with an empty tag.
  const Case cases[] = {
      {"en_US.UTF-8", ClockFormat{"en-US", true}},
      {"en_GB", ClockFormat{"en-GB", false}},
      {"en_GB.UTF-8@euro", ClockFormat{"en-GB", false}},
      {"de_DE.UTF-8", ClockFormat{"de-DE", false}},
      {"de_DE@euro", ClockFormat{"de-DE", false}},
      {"ja_JP", ClockFormat{"ja-JP", false}},
      {"ko_KR.UTF-8", ClockFormat{"ko-KR", true}},
      {"en_AU", ClockFormat{"en-AU", true}},
      {"@euro", ClockFormat{"", false}},
      {"C", std::nullopt},
      {"C.UTF-8", std::nullopt},
      {"POSIX", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.posix_name);
    auto format = clock_format_for_locale(c.posix_name);
    // Must be fatal: the block below dereferences c.expected whenever format has a value.
    ASSERT_EQ(format.has_value(), c.expected.has_value());
    if (format) {
      EXPECT_EQ(format->locale, c.expected->locale);
      EXPECT_EQ(format->hour12, c.expected->hour12);
    }
  }
}

TEST(ClockFormat, OnlyUnquotedHourLettersMeanTwelveHours) {
  struct Case {
    const char* pattern;
    bool hour12;
  };
  // An "a" does not make "HH:mm a" a 12-hour pattern. A doubled quote is a literal quote and does
  // not switch quoting, so the h in "''h:mm" counts, while in "'o''clock' h" only the last h does.
  // An unclosed quote runs to the end.
  const Case cases[] = {
      {"h:mm a", true},           {"HH:mm", false},  {"K:mm", true},   {"HH:mm a", false},
      {"HH 'h' mm", false},       {"H'h'mm", false}, {"''h:mm", true}, {"'o''clock' h", true},
      {"'unterminated h", false}, {"t", true},       {"", false},      {"a\u202Fh:mm", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(pattern_is_12_hour(c.pattern), c.hour12);
  }
}

TEST(ClockFormat, EnvironmentResolvesLikeTheCLibrary) {
  struct Case {
    const char* lc_all;
    const char* lc_time;
    const char* lang;
    std::optional<std::string> locale;
  };
  // LC_ALL wins over LC_TIME, and LC_TIME over LANG. An empty LC_ALL is passed over, but a "C" in
  // LC_TIME ends the search, so ja_JP is not reached.
  const Case cases[] = {
      {"de_DE.UTF-8", "en_US.UTF-8", "ja_JP", "de-DE"}, {"", "en_US.UTF-8", "ja_JP", "en-US"},
      {nullptr, nullptr, "ja_JP.UTF-8", "ja-JP"},       {nullptr, "C", "ja_JP", std::nullopt},
      {nullptr, nullptr, nullptr, std::nullopt},
  };
  // Keeps null apart from "": null unsets the variable, while "" sets it to empty text.
  const auto value = [](const char* text) { return text ? std::optional<std::string>(text) : std::nullopt; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale.value_or("(null)"));
    // All three are set or unset for each row, so the locale of the machine running the tests
    // cannot leak in.
    test_support::ScopedEnv lc_all("LC_ALL", value(c.lc_all));
    test_support::ScopedEnv lc_time("LC_TIME", value(c.lc_time));
    test_support::ScopedEnv lang("LANG", value(c.lang));
    auto format = system_clock_format();
    ASSERT_EQ(format.has_value(), c.locale.has_value());
    if (format) {
      EXPECT_EQ(format->locale, *c.locale);
    }
  }
}

// Comparing the dumped text checks the key order, which comparing parsed values might not.
TEST(ClockFormat, JsonKeepsLocaleBeforeHour12) {
  EXPECT_EQ(to_json(ClockFormat{"en-US", true}).dump(), R"({"locale":"en-US","hour12":true})");
  EXPECT_EQ(to_json(ClockFormat{"", false}).dump(), R"({"locale":"","hour12":false})");
}

}  // namespace
}  // namespace dorvane_lib::system_clock
