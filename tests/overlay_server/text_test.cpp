/*
 * Checks that trimming removes Unicode white space from UTF-8 text, and that text left empty by it
 * is reported as blank or absent.
 */
#include "overlay_server/text.hpp"

#include <gtest/gtest.h>

namespace dorvane_lib::overlay_server {
namespace {

struct TrimCase {
  std::string input;
  std::string trimmed;
};

// Test output shows the input as a quoted string instead of a dump of the struct's bytes.
void PrintTo(const TrimCase& c, std::ostream* os) { *os << testing::PrintToString(c.input); }

class TrimTest : public testing::TestWithParam<TrimCase> {};

TEST_P(TrimTest, RemovesUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_white_space(GetParam().input), GetParam().trimmed);
  // Blank must mean exactly "trims to nothing", so each row checks both functions against each
  // other.
  EXPECT_EQ(is_blank(GetParam().input), GetParam().trimmed.empty());
}

// In the last row E3 80 is the start of U+3000 (E3 80 80). Being incomplete, it stays, while the
// space after it goes.
INSTANTIATE_TEST_SUITE_P(
    Texts, TrimTest,
    testing::Values(TrimCase{" a ", "a"}, TrimCase{"", ""}, TrimCase{"   ", ""}, TrimCase{"\t\n\v\f\r a b \r\n", "a b"},
                    TrimCase{"\u3000", ""},
                    TrimCase{"\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f x\u3000", "x"},
                    // Inner white space stays; U+200B and U+FEFF are not White_Space.
                    TrimCase{"\u00a0a\u3000b\u00a0", "a\u3000b"}, TrimCase{"\u200bx\ufeff", "\u200bx\ufeff"},
                    // An invalid byte is kept as a character of its own.
                    TrimCase{" \xff ", "\xff"}, TrimCase{"\xe3\x80 ", "\xe3\x80"}));

TEST(NormalizeOpt, TrimsAndTurnsBlankIntoAbsent) {
  EXPECT_EQ(normalize_opt(std::string(" a ")), "a");
  EXPECT_EQ(normalize_opt(std::string("  ")), std::nullopt);
  EXPECT_EQ(normalize_opt(std::string("\u3000")), std::nullopt);
  EXPECT_EQ(normalize_opt(std::string("")), std::nullopt);
  EXPECT_EQ(normalize_opt(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace dorvane_lib::overlay_server
