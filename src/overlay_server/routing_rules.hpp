#pragma once
// The pure rules of request routing: target and query parsing, Host and Origin checks, the LAN
// token, browser-source routes, backgrounds and the embedded-file path rule. No I/O, no state;
// any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "overlay_server/pages.hpp"

namespace dorvane_lib::overlay_server {

// Decoded query parameters; a key given twice keeps its last value.
using QueryMap = std::map<std::string, std::string>;

struct RequestTarget {
  std::string path;  // as sent, not decoded
  QueryMap query;
};

// A browser-source address: "/tab/<tabId>" (composite, no overlay) or
// "/tab/<tabId>/overlay/<overlayId>". Both ids are decoded and never empty.
struct TabRoute {
  std::string tab_id;
  std::optional<std::string> overlay_id;
  bool operator==(const TabRoute&) const = default;
};

struct HostPort {
  std::string host;
  std::optional<std::uint16_t> port;
  bool operator==(const HostPort&) const = default;
};

// "+" is a blank, "%XX" a byte; a "%" without two hex digits stays. Invalid UTF-8 becomes U+FFFD.
std::string percent_decode(std::string_view text);

// Splits at the first "?"; pieces split at "&" (empty ones skipped) and then at their first "=".
RequestTarget split_target(std::string_view target);

// Trimmed, leading "http://" then "https://" removed (case-sensitive, repeatedly), trailing "/"
// removed, then lower-cased with full Unicode case mapping.
std::string strip_scheme(std::string_view text);

// "127.0.0.1:<port>", "localhost:<port>", "[::1]:<port>", "127.0.0.1", "localhost", "[::1]".
std::vector<std::string> localhost_hosts(std::uint16_t port);

// Nothing only for a "[" without "]". A port that does not read as 0-65535 leaves the host alone.
std::optional<HostPort> parse_host_port(std::string_view text);

std::optional<TabRoute> parse_tab_route(std::string_view path);

// Absent, empty or "transparent" (any ASCII case): transparent; "chroma=<hex>" and "solid=<hex>"
// with their defaults when the digits do not read; anything else transparent.
BackgroundMode parse_background(const std::optional<std::string>& value);

// Six hexadecimal digits as written, after trimming and removing every leading "#".
std::optional<std::string> normalize_hex(std::string_view text);

// Loopback mode: a present, non-blank Origin and Host must each name this machine on `port`.
bool loopback_access_allowed(const std::optional<std::string>& origin, const std::optional<std::string>& host,
                             std::uint16_t port);

// LAN mode: Host is required and may name no other port; a present Origin must name the same
// host as Host (its port is not compared).
bool lan_access_allowed(const std::optional<std::string>& origin, const std::optional<std::string>& host,
                        std::uint16_t port);

// The pages and the feed that a LAN token guards.
bool path_needs_token(std::string_view path);

// True when the trimmed "t" value equals `token`; the comparison takes the same time wherever
// the texts differ.
bool token_matches(const QueryMap& query, std::string_view token);

// `rest` is the path after "/assets/": every "/"-separated segment non-empty, not "." or "..",
// and made of ASCII letters, digits, ".", "_" and "-" only.
bool asset_path_allowed(std::string_view rest);

// By the file name's ending, case-sensitively; "application/octet-stream" for any other.
std::string_view content_type_for(std::string_view file_name);

}  // namespace dorvane_lib::overlay_server
