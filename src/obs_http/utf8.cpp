#include "obs_http/utf8.hpp"

#include <cstring>

namespace dorvane_lib::obs_http {

namespace {

struct LeadRule {
  std::uint8_t needed;  // 0 with valid = false: not a lead byte
  std::uint8_t low;     // range of the first continuation byte
  std::uint8_t high;
  bool valid;
};

constexpr LeadRule lead_rule(std::uint8_t byte) {
  if (byte < 0x80) return {0, 0, 0, true};
  if (byte < 0xC2) return {0, 0, 0, false};  // continuation bytes and overlong C0/C1
  if (byte < 0xE0) return {1, 0x80, 0xBF, true};
  if (byte == 0xE0) return {2, 0xA0, 0xBF, true};  // no overlong three-byte forms
  if (byte == 0xED) return {2, 0x80, 0x9F, true};  // no surrogates
  if (byte < 0xF0) return {2, 0x80, 0xBF, true};
  if (byte == 0xF0) return {3, 0x90, 0xBF, true};  // no overlong four-byte forms
  if (byte < 0xF4) return {3, 0x80, 0xBF, true};
  if (byte == 0xF4) return {3, 0x80, 0x8F, true};  // nothing above U+10FFFF
  return {0, 0, 0, false};
}

constexpr std::uint64_t high_bits = 0x8080808080808080ULL;

}  // namespace

void Utf8Validator::feed(std::string_view bytes) {
  if (failed_) return;
  const auto* at = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto* end = at + bytes.size();
  while (at < end) {
    if (needed_ == 0) {
      // ASCII runs are the common case: skip them eight bytes at a time.
      while (end - at >= 8) {
        std::uint64_t word;
        std::memcpy(&word, at, sizeof word);
        if (word & high_bits) break;
        at += 8;
      }
      if (at == end) break;
      const LeadRule rule = lead_rule(*at++);
      if (!rule.valid) {
        failed_ = true;
        return;
      }
      needed_ = rule.needed;
      low_ = rule.low;
      high_ = rule.high;
      continue;
    }
    const std::uint8_t byte = *at++;
    if (byte < low_ || byte > high_) {
      failed_ = true;
      return;
    }
    --needed_;
    low_ = 0x80;
    high_ = 0xBF;
  }
}

bool is_valid_utf8(std::string_view bytes) {
  Utf8Validator validator;
  validator.feed(bytes);
  return validator.complete();
}

std::string decode_utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const LeadRule rule = lead_rule(static_cast<std::uint8_t>(bytes[at]));
    if (!rule.valid) {
      out += replacement;
      ++at;
      continue;
    }
    std::size_t taken = 1;
    std::uint8_t low = rule.low;
    std::uint8_t high = rule.high;
    while (taken <= rule.needed && at + taken < bytes.size()) {
      const auto byte = static_cast<std::uint8_t>(bytes[at + taken]);
      if (byte < low || byte > high) break;
      ++taken;
      low = 0x80;
      high = 0xBF;
    }
    if (taken == rule.needed + 1u) {
      out.append(bytes.substr(at, taken));
    } else {
      out += replacement;  // the valid start is one subpart; the byte that broke it starts anew
    }
    at += taken;
  }
  return out;
}

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the character starting at `at`; returns its length. A sequence cut off by the end of
// the text reads as U+FFFD (never white space) and covers the rest of the text.
std::size_t decode_at(std::string_view text, std::size_t at, char32_t& out) {
  const auto byte = static_cast<std::uint8_t>(text[at]);
  const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
  if (length > text.size() - at) {
    out = U'\uFFFD';
    return text.size() - at;
  }
  char32_t value = length == 1 ? byte : length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
  for (std::size_t i = 1; i < length && at + i < text.size(); ++i) {
    value = (value << 6) | (static_cast<std::uint8_t>(text[at + i]) & 0x3F);
  }
  out = value;
  return length;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c;
    const std::size_t length = decode_at(text, begin, c);
    if (!is_white_space(c)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    char32_t c;
    decode_at(text, start, c);
    if (!is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace dorvane_lib::obs_http
