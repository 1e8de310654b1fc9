/*
 * Turns the raw texts of a request into values and yes-or-no answers. A target is cut at its
 * separators first and percent-decoded afterwards, so an encoded separator stays inside its value
 * or id. Host and Origin go through strip_scheme before any comparison; the loopback rule then
 * matches whole texts, while the LAN rule separates host from port. Text that does not read ends
 * as an empty optional, a default or a refusal. Nothing is kept between calls, so no function
 * needs another to have run first.
 */
#include "overlay_server/routing_rules.hpp"

#include <openssl/crypto.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "obs_http/utf8.hpp"
#include "overlay_server/text.hpp"

namespace dorvane_lib::overlay_server {

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Needs a character that is_hex_digit has accepted; any other gives a meaningless number.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool absent_or_blank(const std::optional<std::string>& value) { return !value || is_blank(*value); }

// Full Unicode lower-casing with the root locale's rules; ill-formed UTF-8 becomes U+FFFD.
// ASCII text, which those rules map letter for letter, skips ICU; the rest goes through ICU's
// C functions, as its locale objects cost the first request about a megabyte of resident memory.
std::string lower_case_root(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  constexpr UChar32 replacement = 0xFFFD;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  // UTF-8 never yields more UTF-16 units than it has bytes, so one unit per byte plus a terminator
  // is enough room.
  std::vector<UChar> wide(text.size() + 1);
  u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), replacement, nullptr, &status);
  if (U_FAILURE(status)) return {};
  // Lower-casing can grow a text (U+0130 becomes two code points): ask for the size first.
  std::vector<UChar> lower(static_cast<std::size_t>(length) + 1);
  int32_t lower_length =
      u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(), length, "", &status);
  // On overflow ICU still returns the full length needed. The status must be reset, since ICU
  // functions do nothing when handed a failure code. Three U+0130 are 3 units with a buffer of 4
  // but lower-case to 6, so the second call gets 7.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    lower.resize(static_cast<std::size_t>(lower_length) + 1);
    lower_length = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(), length, "", &status);
  }
  if (U_FAILURE(status)) return {};
  // A UTF-16 unit needs at most 3 bytes of UTF-8 (a surrogate pair takes 4 for its two), so the
  // result fits.
  std::string out(static_cast<std::size_t>(lower_length) * 3 + 1, '\0');
  int32_t out_length = 0;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &out_length, lower.data(), lower_length, replacement,
                     nullptr, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(out_length));
  return out;
}

// Accepts one leading "+" and leading zeros: "+080" reads as 80, while "", "+", "80a" and "65536"
// read as nothing.
std::optional<std::uint16_t> read_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits too large for unsigned come back as an error; smaller excesses such as 70000 are caught
  // by the bound, before the cast could wrap them to 4464.
  if (error != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::string host_part(const std::string& text) {
  auto parsed = parse_host_port(text);
  return parsed ? parsed->host : text;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) && is_hex_digit(text[i + 2])) {
      // "%4B" gives 4 * 16 + 11 = 75, the byte "K". The two skipped here plus the loop's own step
      // pass all three characters.
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  // UTF-8 is read only once all bytes are gathered, because one character may be spread over
  // several "%XX" groups, as in "%C3%A9".
  return obs_http::decode_utf8_lossy(bytes);
}

RequestTarget split_target(std::string_view target) {
  RequestTarget out;
  const auto question = target.find('?');
  out.path = std::string(target.substr(0, question));
  if (question == std::string_view::npos) return out;
  std::string_view query = target.substr(question + 1);
  // "a=1&&b&a=x%26y" gives b an empty value and a the value "x&y": the empty piece is skipped, the
  // later a wins, and the encoded "&" is decoded only after the split.
  while (true) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (!piece.empty()) {
      const auto equals = piece.find('=');
      std::string key = percent_decode(piece.substr(0, equals));
      std::string value = equals == std::string_view::npos ? std::string() : percent_decode(piece.substr(equals + 1));
      out.query.insert_or_assign(std::move(key), std::move(value));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

std::string strip_scheme(std::string_view text) {
  std::string_view rest = trim_white_space(text);
  while (rest.starts_with("http://")) rest.remove_prefix(7);
  while (rest.starts_with("https://")) rest.remove_prefix(8);
  while (rest.ends_with('/')) rest.remove_suffix(1);
  return lower_case_root(rest);
}

std::vector<std::string> localhost_hosts(std::uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  return {"127.0.0.1" + suffix, "localhost" + suffix, "[::1]" + suffix, "127.0.0.1", "localhost", "[::1]"};
}

std::optional<HostPort> parse_host_port(std::string_view text) {
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view after = text.substr(close + 1);
    while (after.starts_with(':')) after.remove_prefix(1);
    return HostPort{std::string(text.substr(0, close + 1)), read_port(after)};
  }
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return HostPort{std::string(text), std::nullopt};
  const std::string_view before = text.substr(0, colon);
  // More than one colon without brackets reads as a bare IPv6 address: "::1" stays whole instead
  // of losing its last group as a port.
  if (before.find(':') != std::string_view::npos) return HostPort{std::string(text), std::nullopt};
  return HostPort{std::string(before), read_port(text.substr(colon + 1))};
}

// Empty segments are dropped, so "/tab//a/" is the same route as "/tab/a". Ids are decoded after
// the split, so "%2F" puts a slash inside an id instead of adding a segment; the words "tab" and
// "overlay" must appear unencoded.
std::optional<TabRoute> parse_tab_route(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) segments.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (segments.size() == 2 && segments[0] == "tab") {
    return TabRoute{percent_decode(segments[1]), std::nullopt};
  }
  if (segments.size() == 4 && segments[0] == "tab" && segments[2] == "overlay") {
    return TabRoute{percent_decode(segments[1]), percent_decode(segments[3])};
  }
  return std::nullopt;
}

std::optional<std::string> normalize_hex(std::string_view text) {
  std::string_view digits = trim_white_space(text);
  while (digits.starts_with('#')) digits.remove_prefix(1);
  if (digits.size() != 6) return std::nullopt;
  for (char c : digits) {
    if (!is_hex_digit(c)) return std::nullopt;
  }
  return std::string(digits);
}

// A default-built BackgroundMode stands for transparent. The "chroma=" and "solid=" prefixes are
// matched case-sensitively, and "chroma=#12345", one digit short, falls back to "00FF00".
BackgroundMode parse_background(const std::optional<std::string>& value) {
  using Kind = BackgroundMode::Kind;
  if (!value) return {};
  const std::string_view text = trim_white_space(*value);
  if (text.empty() || equals_ignore_ascii_case(text, "transparent")) return {};
  if (text.starts_with("chroma=")) {
    return {Kind::Chroma, normalize_hex(text.substr(7)).value_or("00FF00")};
  }
  if (text.starts_with("solid=")) {
    return {Kind::Solid, normalize_hex(text.substr(6)).value_or("0f172a")};
  }
  return {};
}

bool loopback_access_allowed(const std::optional<std::string>& origin, const std::optional<std::string>& host,
                             std::uint16_t port) {
  const auto allowed = localhost_hosts(port);
  const auto names_this_machine = [&](const std::optional<std::string>& value) {
    if (absent_or_blank(value)) return true;
    const std::string stripped = strip_scheme(*value);
    for (const auto& candidate : allowed) {
      if (stripped == candidate) return true;
    }
    return false;
  };
  return names_this_machine(origin) && names_this_machine(host);
}

bool lan_access_allowed(const std::optional<std::string>& origin, const std::optional<std::string>& host,
                        std::uint16_t port) {
  if (absent_or_blank(host)) return false;
  const std::string h = strip_scheme(*host);
  const auto parsed = parse_host_port(h);
  if (parsed && parsed->port && *parsed->port != port) return false;
  if (absent_or_blank(origin)) return true;
  const std::string o = strip_scheme(*origin);
  if (o == h) return true;
  return host_part(o) == host_part(h);
}

// Asks the route parser itself instead of testing a prefix, so every spelling it accepts,
// "/tab//a" included, needs the token. Paths under "/assets/" do not.
bool path_needs_token(std::string_view path) {
  return path == "/" || path == "/index.html" || path == "/ws" || parse_tab_route(path).has_value();
}

bool token_matches(const QueryMap& query, std::string_view token) {
  const auto found = query.find("t");
  if (found == query.end()) return false;
  const std::string_view given = trim_white_space(found->second);
  // The token's length is fixed and public; only its digits are secret.
  if (given.size() != token.size()) return false;
  // Reads token.size() bytes from both texts, so the length check has to come first.
  return CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

// Does no decoding, and "%" is not an allowed character, so encoded dots or slashes are refused.
// "js/app.js" passes; "", "js/" and "a//b" fail on their empty segment.
bool asset_path_allowed(std::string_view rest) {
  std::size_t start = 0;
  while (true) {
    const auto slash = rest.find('/', start);
    const std::string_view segment =
        rest.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    for (char c : segment) {
      const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '-';
      if (!allowed) return false;
    }
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Each ending starts at its dot, so ".js" cannot claim "x.json" and the table's order does not
// matter. The returned view points at a literal and stays valid for the program's life.
std::string_view content_type_for(std::string_view file_name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> TYPES{{
      {".js", "application/javascript"},
      {".css", "text/css"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
      {".html", "text/html; charset=utf-8"},
      {".map", "application/json"},
  }};
  for (const auto& [ending, type] : TYPES) {
    if (file_name.ends_with(ending)) return type;
  }
  return "application/octet-stream";
}

}  // namespace dorvane_lib::overlay_server
