#pragma once
// A strict HTTP/1.1 request-head parser that does no I/O.
//
// Accepted: a request line `token SP target SP HTTP/1.<digit> CRLF`, where the target is one or
// more visible ASCII characters (origin, absolute, authority or asterisk form, not checked
// further); then at most 64 header lines `token ":" OWS value OWS CRLF`, whose value may hold
// visible ASCII, obs-text bytes (0x80-0xFF) and inner blanks or tabs; then an empty line.
// Refused as malformed: bare LF or CR line ends, blanks before the colon, folded lines, control
// characters, other versions, a 65th header line.
//
// The parser keeps its state between calls and examines each byte once, so feeding a head one
// byte at a time costs the same as feeding it whole. Its results are offsets into the caller's
// buffer, which may therefore grow (and move) between calls. A value type; any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace dorvane_lib::obs_http {

enum class HeadStatus { incomplete, complete, malformed };

struct Slice {
  std::size_t offset = 0;
  std::size_t length = 0;
  std::string_view in(std::string_view buffer) const { return buffer.substr(offset, length); }
};

struct HeaderSlice {
  Slice name;
  Slice value;  // blanks and tabs around the value excluded
};

class HeadParser {
 public:
  static constexpr std::size_t header_slots = 64;

  // `buffer` holds every byte received so far: what an earlier call saw, unchanged, followed by
  // what has arrived since. Once complete or malformed, the answer no longer changes.
  HeadStatus parse(std::string_view buffer);

  HeadStatus status() const { return status_; }
  // The results below are meaningful once parse() has answered complete.
  Slice method() const { return method_; }
  Slice target() const { return target_; }
  std::span<const HeaderSlice> headers() const { return {headers_.data(), header_count_}; }
  // Bytes of the head up to and including its empty line; anything after belongs to a body.
  std::size_t head_length() const { return position_; }

 private:
  enum class State : std::uint8_t {
    method,
    target_start,
    target,
    version,
    request_line_lf,
    line_start,
    name,
    before_value,
    value,
    header_lf,
    final_lf,
  };

  HeadStatus fail() { return status_ = HeadStatus::malformed; }

  HeadStatus status_ = HeadStatus::incomplete;
  State state_ = State::method;
  std::size_t position_ = 0;  // next byte to examine
  std::size_t version_matched_ = 0;
  Slice method_;
  Slice target_;
  Slice name_;
  std::size_t value_start_ = 0;
  std::size_t value_end_ = 0;
  std::array<HeaderSlice, header_slots> headers_{};
  std::size_t header_count_ = 0;
};

}  // namespace dorvane_lib::obs_http
