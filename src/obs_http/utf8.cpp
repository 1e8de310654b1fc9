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

}  // namespace dorvane_lib::obs_http
