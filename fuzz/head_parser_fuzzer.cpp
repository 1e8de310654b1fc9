// The request-head parser over arbitrary bytes.
//
// Input: one byte choosing how the bytes arrive (pieces of 1 to 16 bytes), then the bytes.
// Invariants: feeding the buffer in pieces gives the same verdict and the same slices as
// feeding it whole; a complete head ends with its empty line, holds at most 64 headers whose
// slices lie inside it, and its method, target, names and values carry only the characters
// the grammar allows; decoded header values are valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "obs_http/head_parser.hpp"
#include "obs_http/utf8.hpp"
#include "support/white_space.hpp"

namespace {

using dorvane_lib::obs_http::HeadParser;
using dorvane_lib::obs_http::HeadStatus;
using dorvane_lib::obs_http::Slice;

bool same_slice(Slice a, Slice b) { return a.offset == b.offset && a.length == b.length; }

bool is_token_char(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool all_of(std::string_view text, bool (*allowed)(unsigned char)) {
  for (char c : text) {
    if (!allowed(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool is_visible(unsigned char c) { return c >= 0x21 && c <= 0x7E; }
bool is_value_char(unsigned char c) { return is_visible(c) || c >= 0x80 || c == ' ' || c == '\t'; }

void check_complete_head(std::string_view buffer, const HeadParser& parser) {
  const std::size_t head = parser.head_length();
  FUZZ_CHECK(head >= 4 && head <= buffer.size());
  FUZZ_CHECK(buffer.substr(0, head).ends_with("\r\n\r\n"));
  FUZZ_CHECK(parser.headers().size() <= HeadParser::header_slots);

  const auto inside = [&](Slice slice) { return slice.offset + slice.length <= head; };
  FUZZ_CHECK(inside(parser.method()) && parser.method().length > 0);
  FUZZ_CHECK(all_of(parser.method().in(buffer), is_token_char));
  FUZZ_CHECK(inside(parser.target()) && parser.target().length > 0);
  FUZZ_CHECK(all_of(parser.target().in(buffer), is_visible));
  for (const auto& header : parser.headers()) {
    FUZZ_CHECK(inside(header.name) && inside(header.value) && header.name.length > 0);
    FUZZ_CHECK(all_of(header.name.in(buffer), is_token_char));
    const std::string_view value = header.value.in(buffer);
    FUZZ_CHECK(all_of(value, is_value_char));
    if (!value.empty()) {
      FUZZ_CHECK(value.front() != ' ' && value.front() != '\t');
      FUZZ_CHECK(value.back() != ' ' && value.back() != '\t');
    }
    const std::string decoded = dorvane_lib::obs_http::decode_utf8_lossy(value);
    FUZZ_CHECK(dorvane_lib::obs_http::is_valid_utf8(decoded));
    if (dorvane_lib::obs_http::is_valid_utf8(value)) FUZZ_CHECK(decoded == value);
    const std::string_view trimmed = dorvane_lib::support::trim_white_space(decoded);
    FUZZ_CHECK(dorvane_lib::obs_http::is_valid_utf8(trimmed));
  }

  // Whatever follows the head does not change it.
  HeadParser alone;
  FUZZ_CHECK(alone.parse(buffer.substr(0, head)) == HeadStatus::complete);
  FUZZ_CHECK(alone.head_length() == head);
  HeadParser short_of_one;
  FUZZ_CHECK(short_of_one.parse(buffer.substr(0, head - 1)) == HeadStatus::incomplete);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + (data[0] & 0x0F);
  const std::string_view buffer(reinterpret_cast<const char*>(data + 1), size - 1);

  HeadParser whole;
  const HeadStatus verdict = whole.parse(buffer);

  // Every prefix the way a connection delivers it, with the buffer growing (and moving).
  HeadParser pieces;
  std::string grown;
  HeadStatus stepwise = HeadStatus::incomplete;
  for (std::size_t at = 0; at < buffer.size() && stepwise == HeadStatus::incomplete; at += piece) {
    grown.append(buffer.substr(at, piece));
    grown.shrink_to_fit();
    stepwise = pieces.parse(grown);
  }
  if (buffer.empty()) stepwise = pieces.parse(grown);
  FUZZ_CHECK(stepwise == verdict);

  if (verdict == HeadStatus::complete) {
    FUZZ_CHECK(pieces.head_length() == whole.head_length());
    FUZZ_CHECK(same_slice(pieces.method(), whole.method()) && same_slice(pieces.target(), whole.target()));
    FUZZ_CHECK(pieces.headers().size() == whole.headers().size());
    for (std::size_t i = 0; i < whole.headers().size(); ++i) {
      FUZZ_CHECK(same_slice(pieces.headers()[i].name, whole.headers()[i].name));
      FUZZ_CHECK(same_slice(pieces.headers()[i].value, whole.headers()[i].value));
    }
    check_complete_head(buffer, whole);
  }
  // A verdict, once given, stays.
  FUZZ_CHECK(whole.parse(std::string(buffer) + "\r\n\r\n") == verdict || verdict == HeadStatus::incomplete);
  return 0;
}
