#pragma once
// Strict UTF-8 (the well-formed sequences of Unicode Table 3-7: no overlong forms, no
// surrogates, nothing above U+10FFFF) and lossy decoding.
// Pure functions and a value type; any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace dorvane_lib::obs_http {

// Validates a byte stream that arrives in pieces: a character may be split across feed()
// calls. The first invalid byte makes the validator fail for good.
class Utf8Validator {
 public:
  void feed(std::string_view bytes);
  // No invalid byte so far and no character left open.
  bool complete() const { return !failed_ && needed_ == 0; }
  bool failed() const { return failed_; }
  void reset() { *this = Utf8Validator{}; }

 private:
  std::uint8_t needed_ = 0;  // continuation bytes still expected
  std::uint8_t low_ = 0x80;  // allowed range of the next continuation byte
  std::uint8_t high_ = 0xBF;
  bool failed_ = false;
};

bool is_valid_utf8(std::string_view bytes);

// Each maximal invalid subpart (the longest start of a valid sequence, or one bad byte)
// becomes U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace dorvane_lib::obs_http
