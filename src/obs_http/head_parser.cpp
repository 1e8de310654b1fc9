/*
 * Parses a request head as a state machine that takes one byte per step. The state, the read
 * position and the half-built slices live in the object, so a call that runs out of bytes simply
 * returns and the next one resumes at the first unseen byte. Slices hold offsets rather than
 * pointers, so the buffer may move between calls. The first byte that does not fit ends the parse
 * for good.
 */
#include "obs_http/head_parser.hpp"

namespace dorvane_lib::obs_http {

namespace {

constexpr std::string_view version_prefix = "HTTP/1.";

constexpr bool is_token_char(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
  }
}

constexpr bool is_visible(unsigned char c) { return c >= 0x21 && c <= 0x7E; }
constexpr bool is_value_char(unsigned char c) { return is_visible(c) || c >= 0x80; }
constexpr bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }

}  // namespace

HeadStatus HeadParser::parse(std::string_view buffer) {
  if (status_ != HeadStatus::incomplete) return status_;
  if (buffer.size() < position_) return fail();  // the caller dropped bytes it had shown us
  for (; position_ < buffer.size(); ++position_) {
    const auto c = static_cast<unsigned char>(buffer[position_]);
    switch (state_) {
      case State::method:
        // A space before any method byte falls through to the token check and is refused there.
        if (c == ' ' && method_.length > 0) {
          state_ = State::target_start;
        } else if (is_token_char(c)) {
          ++method_.length;
        } else {
          return fail();
        }
        break;
      case State::target_start:
        if (!is_visible(c)) return fail();
        target_ = {position_, 1};
        state_ = State::target;
        break;
      case State::target:
        if (c == ' ') {
          state_ = State::version;
        } else if (is_visible(c)) {
          ++target_.length;
        } else {
          return fail();
        }
        break;
      case State::version:
        // version_matched_ counts the prefix bytes, then the digit; once it is past both, only CR
        // may follow.
        if (version_matched_ < version_prefix.size()) {
          if (c != static_cast<unsigned char>(version_prefix[version_matched_])) return fail();
          ++version_matched_;
        } else if (version_matched_ == version_prefix.size()) {
          if (c < '0' || c > '9') return fail();
          ++version_matched_;
        } else {
          if (c != '\r') return fail();
          state_ = State::request_line_lf;
        }
        break;
      case State::request_line_lf:
      case State::header_lf:
        if (c != '\n') return fail();
        if (state_ == State::header_lf) {
          // A header is stored only when its line feed arrives, so a half-received line never
          // shows in headers().
          headers_[header_count_++] = {name_, {value_start_, value_end_ - value_start_}};
        }
        state_ = State::line_start;
        break;
      case State::line_start:
        if (c == '\r') {
          state_ = State::final_lf;
        } else if (is_token_char(c)) {
          // Refusing here, at the first byte of a further name, keeps the store above within the
          // array. A full table can still be followed by the empty line.
          if (header_count_ == header_slots) return fail();
          name_ = {position_, 1};
          state_ = State::name;
        } else {
          return fail();
        }
        break;
      case State::name:
        if (c == ':') {
          state_ = State::before_value;
        } else if (is_token_char(c)) {
          ++name_.length;
        } else {
          return fail();
        }
        break;
      case State::before_value:
        if (is_blank(c)) break;
        if (c == '\r') {
          // An empty or all-blank value becomes a zero-length slice at the CR.
          value_start_ = value_end_ = position_;
          state_ = State::header_lf;
        } else if (is_value_char(c)) {
          value_start_ = position_;
          value_end_ = position_ + 1;
          state_ = State::value;
        } else {
          return fail();
        }
        break;
      case State::value:
        if (c == '\r') {
          state_ = State::header_lf;
        } else if (is_value_char(c)) {
          // Blanks do not move the end, so inner ones are kept once a later byte passes them and
          // trailing ones drop off. In "Host: a b " followed by CR, the value starts at 6 and ends
          // at 9: "a b".
          value_end_ = position_ + 1;
        } else if (!is_blank(c)) {
          return fail();
        }
        break;
      case State::final_lf:
        if (c != '\n') return fail();
        // The return skips the loop's own increment, so the last line feed is counted here;
        // head_length() relies on it.
        ++position_;
        return status_ = HeadStatus::complete;
    }
  }
  // Still incomplete, with position_ at the buffer's end.
  return status_;
}

}  // namespace dorvane_lib::obs_http
