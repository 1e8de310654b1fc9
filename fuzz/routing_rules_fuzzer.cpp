// The router's pure rules over arbitrary text: request targets and their queries, browser-source
// routes, embedded-file paths, Host and Origin values, backgrounds and the LAN token.
//
// Input: the bytes are used whole as a request target, and split at their first NUL into an
// Origin and a Host value.
// Invariants: decoded keys, values and ids are valid UTF-8; the path is the target up to its
// first "?"; route ids are never empty; an allowed embedded-file path has no empty, "." or ".."
// segment and no character outside the file-name set; a background colour is exactly six
// hexadecimal digits; in loopback mode an ASCII Origin or Host that names no local host is
// refused; a token matches only when the trimmed "t" value is exactly the token.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "obs_http/utf8.hpp"
#include "overlay_server/routing_rules.hpp"
#include "overlay_server/text.hpp"

namespace {

using namespace dorvane_lib::overlay_server;
using dorvane_lib::obs_http::is_valid_utf8;

constexpr std::string_view TOKEN = "0123456789abcdef0123456789abcdef";
constexpr std::uint16_t PORT = 4984;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_file_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// True when an ASCII value cannot name this machine whatever its scheme, case or port.
bool names_no_local_host(std::string_view value) {
  if (!is_ascii(value) || is_blank(value)) return false;
  const std::string lower = ascii_lower(value);
  return lower.find("localhost") == std::string::npos && lower.find("127.0.0.1") == std::string::npos &&
         lower.find("[::1]") == std::string::npos;
}

void check_target(std::string_view target) {
  const RequestTarget split = split_target(target);
  FUZZ_CHECK(split.path == target.substr(0, target.find('?')));
  for (const auto& [key, value] : split.query) FUZZ_CHECK(is_valid_utf8(key) && is_valid_utf8(value));
  FUZZ_CHECK(is_valid_utf8(percent_decode(target)));

  if (const auto route = parse_tab_route(split.path)) {
    FUZZ_CHECK(!route->tab_id.empty() && is_valid_utf8(route->tab_id));
    if (route->overlay_id) FUZZ_CHECK(!route->overlay_id->empty() && is_valid_utf8(*route->overlay_id));
    FUZZ_CHECK(path_needs_token(split.path));
  }

  if (split.path.starts_with("/assets/")) {
    const std::string_view rest = std::string_view(split.path).substr(8);
    if (asset_path_allowed(rest)) {
      std::size_t start = 0;
      for (;;) {
        const auto slash = rest.find('/', start);
        const std::string_view segment = rest.substr(start, slash == std::string_view::npos ? slash : slash - start);
        FUZZ_CHECK(!segment.empty() && segment != "." && segment != "..");
        for (char c : segment) FUZZ_CHECK(is_file_name_char(c));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
      }
    }
  }

  const auto bg = split.query.find("bg");
  const BackgroundMode background =
      parse_background(bg == split.query.end() ? std::nullopt : std::optional(bg->second));
  if (background.kind == BackgroundMode::Kind::Transparent) {
    FUZZ_CHECK(background.hex.empty());
  } else {
    FUZZ_CHECK(background.hex.size() == 6);
    for (char c : background.hex) FUZZ_CHECK(is_hex(c));
  }

  const auto t = split.query.find("t");
  const bool exact = t != split.query.end() && trim_white_space(t->second) == TOKEN;
  FUZZ_CHECK(token_matches(split.query, TOKEN) == exact);
}

void check_host_rules(std::string_view origin_text, std::string_view host_text) {
  const std::optional<std::string> origin{std::string(origin_text)};
  const std::optional<std::string> host{std::string(host_text)};
  if (names_no_local_host(origin_text) || names_no_local_host(host_text)) {
    FUZZ_CHECK(!loopback_access_allowed(origin, host, PORT));
  }
  // Without a Host, LAN mode serves nothing.
  FUZZ_CHECK(!lan_access_allowed(origin, std::nullopt, PORT));
  (void)lan_access_allowed(origin, host, PORT);

  if (const auto parsed = parse_host_port(strip_scheme(host_text))) {
    if (parsed->host.starts_with('[')) FUZZ_CHECK(parsed->host.ends_with(']'));
  }
  if (is_valid_utf8(origin_text)) FUZZ_CHECK(is_valid_utf8(strip_scheme(origin_text)));
  FUZZ_CHECK(!strip_scheme(origin_text).ends_with('/'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_target(text);
  const auto nul = text.find('\0');
  check_host_rules(text.substr(0, nul), nul == std::string_view::npos ? std::string_view() : text.substr(nul + 1));
  return 0;
}
