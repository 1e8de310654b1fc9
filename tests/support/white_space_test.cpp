#include "support/white_space.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace dorvane_lib::support {
namespace {

TEST(TrimWhiteSpace, TrimsUnicodeWhiteSpaceOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"   b  ", "b"},
      {"\t\r\n b c \x0B\x0C", "b c"},
      {"\xC2\xA0"
       "b"
       "\xE3\x80\x80",
       "b"},  // U+00A0, U+3000
      {"\xE2\x80\xA8"
       "b"
       "\xE2\x80\x8A",
       "b"},  // U+2028, U+200A
      {"\xE2\x80\x8B"
       "b",
       "\xE2\x80\x8B"
       "b"},             // U+200B is not White_Space
      {"\xC2\x85", ""},  // U+0085
      {"", ""},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f x\u3000", "x"},
      // Inner white space stays; U+FEFF is not White_Space.
      {"\u00a0a\u3000b\u00a0", "a\u3000b"},
      {"\u200bx\ufeff", "\u200bx\ufeff"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(testing::PrintToString(input));
    EXPECT_EQ(trim_white_space(input), expected);
  }
}

TEST(TrimWhiteSpace, AnIllFormedSequenceIsKeptAsACharacterThatIsNotWhiteSpace) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\xE2\x85", "\xE2\x85"},  // cut off
      {" \xE2\x80", "\xE2\x80"},
      {" \xff ", "\xff"},
      {"\xe3\x80 ", "\xe3\x80"},
      {"\x85 ", "\x85"},                   // a lone continuation byte, the tail of U+0085
      {" \xC0\xA0", "\xC0\xA0"},           // an overlong space
      {"\xE0\x80\xA0 ", "\xE0\x80\xA0"},   // an overlong space in three bytes
      {" \xED\xA0\x80 ", "\xED\xA0\x80"},  // a surrogate
      {"\x80\x80\x80\x85", "\x80\x80\x80\x85"},
      {"\xE3\x80\x80\x80", "\x80"},  // U+3000, then a lone continuation byte
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(testing::PrintToString(input));
    EXPECT_EQ(trim_white_space(input), expected);
  }
}

// Every scalar value, alone and between letters, against ICU's White_Space property.
TEST(TrimWhiteSpace, AgreesWithTheUnicodePropertyForEveryCharacter) {
  int white = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    char bytes[U8_MAX_LENGTH];
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, c);
    const std::string character(bytes, static_cast<std::size_t>(length));
    const bool space = u_isUWhiteSpace(c);
    white += space;
    ASSERT_EQ(trim_white_space(character).empty(), space) << std::hex << c;
    ASSERT_EQ(trim_white_space(character + "a" + character), space ? "a" : character + "a" + character)
        << std::hex << c;
  }
  EXPECT_EQ(white, 25);
}

}  // namespace
}  // namespace dorvane_lib::support
