/*
 * Checks UTF-8 validation of whole texts, validation in pieces, and lossy decoding. One table of
 * byte strings serves both the one-shot function and the Utf8Validator, which must agree with it
 * however a text is cut. The validator also has a state between good and bad, for a character that
 * has begun but not ended. Lossy decoding is compared byte for byte, since the number of
 * replacement characters matters.
 */
#include "obs_http/utf8.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dorvane_lib::obs_http {
namespace {

struct ValidityCase {
  std::string bytes;
  bool valid;
};

// The cases sit on the edges of the valid ranges: shortest forms, the surrogate gap and the top
// code point. The last one puts a good character between ASCII runs and breaks off at the very
// end.
const std::vector<ValidityCase> validity_cases = {
    {"", true},
    {"plain ascii, long enough for the word-at-a-time path", true},
    {"caf\xC3\xA9", true},
    {"\xE2\x82\xAC", true},       // U+20AC
    {"\xF0\x9F\x98\x80", true},   // U+1F600
    {"\xED\x9F\xBF", true},       // U+D7FF, just below the surrogates
    {"\xEE\x80\x80", true},       // U+E000, just above them
    {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
    {"\xC0\x80", false},          // overlong NUL
    {"\xC1\xBF", false},          // overlong
    {"\xE0\x9F\xBF", false},      // overlong three-byte
    {"\xF0\x8F\xBF\xBF", false},  // overlong four-byte
    {"\xED\xA0\x80", false},      // U+D800
    {"\xED\xBF\xBF", false},      // U+DFFF
    {"\xF4\x90\x80\x80", false},  // U+110000
    {"\xF5\x80\x80\x80", false},
    {"\xFF", false},
    {"\x80", false},  // lone continuation
    {"\xC3", false},  // truncated at the end
    {"\xE2\x82", false},
    {"\xC3\x28", false},  // lead without continuation
    {"abcdefgh\xE2\x82\xACijklmnop\xC3", false},
};

TEST(Utf8, ValidatesWholeTexts) {
  for (const auto& c : validity_cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  }
}

TEST(Utf8, GivesTheSameAnswerWhereverTheTextIsSplit) {
  for (const auto& c : validity_cases) {
    // Takes all pairs with first <= second, including empty pieces. The 3 bytes of U+20AC give 10
    // splits, some of them inside the character.
    for (std::size_t first = 0; first <= c.bytes.size(); ++first) {
      for (std::size_t second = first; second <= c.bytes.size(); ++second) {
        Utf8Validator validator;
        validator.feed(std::string_view(c.bytes).substr(0, first));
        validator.feed(std::string_view(c.bytes).substr(first, second - first));
        validator.feed(std::string_view(c.bytes).substr(second));
        EXPECT_EQ(validator.complete(), c.valid)
            << testing::PrintToString(c.bytes) << " split at " << first << "," << second;
      }
    }
  }
}

TEST(Utf8, AnOpenCharacterIsNotCompleteButNotFailedEither) {
  Utf8Validator validator;
  // These are the first two of the four bytes of U+1F600. More input may still complete it, so a
  // caller has to ask both questions.
  validator.feed("\xF0\x9F");
  EXPECT_FALSE(validator.complete());
  EXPECT_FALSE(validator.failed());
  validator.feed("\x98\x80");
  EXPECT_TRUE(validator.complete());
}

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidSubpart) {
  // U+FFFD, the replacement character, in UTF-8.
  const std::string r = "\xEF\xBF\xBD";
  // Some literals are split because a hex escape takes in all hex digits that follow: "\xFFb"
  // would be read as one number. After ED only 80 to 9F may follow, so in ED A0 80 no two bytes
  // belong together and three replacements come out.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xE2\x82"
       "b",
       r + "b"},  // a valid start is one subpart
      {"\xE2\x82", r},
      {"\xC0\x80", r + r},          // C0 can start nothing
      {"\xED\xA0\x80", r + r + r},  // surrogate: each byte alone
      {"\xF0\x9F\x98"
       "\xF0\x9F\x98\x80",
       r + "\xF0\x9F\x98\x80"},
      {"\x80\x80", r + r},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(testing::PrintToString(input));
    EXPECT_EQ(decode_utf8_lossy(input), expected);
  }
}

}  // namespace
}  // namespace dorvane_lib::obs_http
