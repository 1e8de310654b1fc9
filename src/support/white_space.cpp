/*
 * Trims by decoding whole UTF-8 characters from each end until one is not white space or does not
 * decode. The forward pass fixes the start, and the backward pass never goes before it.
 */
#include "support/white_space.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace dorvane_lib::support {

namespace {

// The 25 code points of White_Space (PropList.txt).
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// The well-formed character that starts at `at` (Unicode Table 3-7), or nothing.
std::optional<Decoded> decode_at(std::string_view text, std::size_t at) {
  // Requires `at` to be inside the text, because the lead byte is read before any length check.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t length;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  char32_t value;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    // Continuation bytes without a lead, and leads that no well-formed character uses, such as
    // 0xC0 or 0xF5.
    return std::nullopt;
  }
  if (text.size() - at < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t next = byte(i);
    if (next < low || next > high) return std::nullopt;
    value = (value << 6) | (next & 0x3F);
    // The narrowed range applies to the second byte only; later bytes take the full 0x80 to 0xBF.
    // E3 80 80 builds 0x3, then 0xC0, then 0x3000, while E0 80 80 fails at its second byte, which
    // is below 0xA0.
    low = 0x80;
    high = 0xBF;
  }
  return Decoded{value, length};
}

bool is_continuation(char byte) { return (static_cast<std::uint8_t>(byte) & 0xC0) == 0x80; }

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto decoded = decode_at(text, begin);
    if (!decoded || !is_white_space(decoded->code_point)) break;
    begin += decoded->length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // The last character starts at most three continuation bytes before the end.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && is_continuation(text[start])) --start;
    const auto decoded = decode_at(text, start);
    // The decoded character must end exactly at `end`. For the bytes 61 20 80, the step back lands
    // on 20, which decodes with length 1 and stops one byte short, so the stray 80 ends the
    // trimming and the space stays.
    if (!decoded || start + decoded->length != end || !is_white_space(decoded->code_point)) break;
    end = start;
  }
  // For text that is all white space, begin equals the size and the view is empty. The view shares
  // the caller's storage and must not outlive it.
  return text.substr(begin, end - begin);
}

}  // namespace dorvane_lib::support
