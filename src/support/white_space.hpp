#pragma once
// Trimming as the overlay server does it everywhere: leading and trailing characters of the
// Unicode White_Space property (U+0085, U+00A0, U+3000 and the like included, U+200B and U+FEFF
// not). Text is read as UTF-8; an ill-formed byte sequence counts as a character that is not
// white space. Pure; any thread.

#include <string_view>

namespace dorvane_lib::support {

// A view into `text`, without its leading and trailing white space.
std::string_view trim_white_space(std::string_view text);

}  // namespace dorvane_lib::support
