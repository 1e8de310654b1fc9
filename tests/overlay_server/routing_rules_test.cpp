/*
 * Checks the text rules that turn a request target and its headers into a route, a background and
 * an access decision. Tables pair an input with the expected result, and the loops stream the
 * input into the failure message, so a broken row names itself. The rules are called directly,
 * without a server or socket, and the tests share no state, so rows can be added in whatever order
 * reads best. Several expectations depend on each other: the access tests, for instance, rest on
 * how schemes are stripped and ports are read.
 */
#include "overlay_server/routing_rules.hpp"

#include <gtest/gtest.h>

namespace dorvane_lib::overlay_server {
namespace {

using Kind = BackgroundMode::Kind;

// Escapes become bytes first and the result is repaired as UTF-8 afterwards. "%C3%28" gives the
// bytes C3 28; C3 lacks its continuation byte and turns into U+FFFD, while 28 survives as "(". The
// cut-off sequence "%E2%82" yields one U+FFFD, not one per byte. A '%' without two hex digits
// after it stays as text.
TEST(RoutingRules, PercentDecodeDecodesBytesAndKeepsStrayPercents) {
  const std::pair<std::string, std::string> cases[] = {
      {"a+b", "a b"},
      {"%41", "A"},
      {"%C3%A9", "\xC3\xA9"},
      {"50%", "50%"},
      {"x%4", "x%4"},
      {"%zz1", "%zz1"},
      {"%2F", "/"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%E2%82", "\xEF\xBF\xBD"},
      {"%C3%28", "\xEF\xBF\xBD("},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(percent_decode(input), expected) << input;
  }
}

TEST(RoutingRules, SplitTargetSplitsPathAndQuery) {
  // A pair is cut at its first '=', so bg keeps "chroma=00ff00" whole. The empty pair between "&&"
  // is skipped, "t" without '=' gets an empty value, the later k=2 wins over k=1, and names are
  // decoded like values.
  const auto target = split_target("/tab/x?bg=chroma=00ff00&&t&k=1&k=2&a%20b=c+d");
  EXPECT_EQ(target.path, "/tab/x");
  const QueryMap expected{{"bg", "chroma=00ff00"}, {"t", ""}, {"k", "2"}, {"a b", "c d"}};
  EXPECT_EQ(target.query, expected);

  EXPECT_EQ(split_target("/ws").path, "/ws");
  EXPECT_TRUE(split_target("/ws").query.empty());
  // The path stays encoded here; parse_tab_route decodes single segments later, so an encoded
  // slash cannot add a segment.
  EXPECT_EQ(split_target("/a%20b?").path, "/a%20b");
  EXPECT_EQ(split_target("/?x=1?y").query.at("x"), "1?y");
}

TEST(RoutingRules, StripSchemeRemovesSchemesAndSlashesThenLowercases) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://localhost:4984/", "localhost:4984"},
      {"  http://LOCALHOST:4984  ", "localhost:4984"},
      {"HTTP://localhost:4984", "http://localhost:4984"},
      {"http://http://https://https://a//", "a"},
      {"https://http://a", "http://a"},
      {"\xC3\x89XAMPLE.org", "\xC3\xA9xample.org"},
      {"\xC4\xB0", "i\xCC\x87"},  // full mapping: capital I with dot above becomes two code points
      {"\xFF\x41\xC3\x89", "\xEF\xBF\xBD\x61\xC3\xA9"},  // an ill-formed byte becomes U+FFFD
      {"null", "null"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(strip_scheme(input), expected) << input;
  }
}

TEST(RoutingRules, LocalhostHostsListsPortedThenBareNames) {
  const std::vector<std::string> expected{"127.0.0.1:4984", "localhost:4984", "[::1]:4984",
                                          "127.0.0.1",      "localhost",      "[::1]"};
  EXPECT_EQ(localhost_hosts(4984), expected);
  EXPECT_EQ(localhost_hosts(0)[0], "127.0.0.1:0");
}

// An unreadable port (text, empty, signed minus, above 65535) is dropped while the host is kept.
// Without brackets, more than one colon means the whole text is the host, so "fe80::1:4984" has no
// port. With brackets, what follows "]" is the port part. A missing "]" is the case here that
// gives no result at all.
TEST(RoutingRules, ParseHostPortReadsHostsAndPorts) {
  using Port = std::optional<std::uint16_t>;
  const std::pair<std::string, std::optional<HostPort>> cases[] = {
      {"localhost", HostPort{"localhost", Port()}},
      {"192.168.1.20:4984", HostPort{"192.168.1.20", Port(4984)}},
      {"192.168.1.20:http", HostPort{"192.168.1.20", Port()}},
      {"a:+80", HostPort{"a", Port(80)}},
      {"a:65535", HostPort{"a", Port(65535)}},
      {"a:65536", HostPort{"a", Port()}},
      {"a:", HostPort{"a", Port()}},
      {"a:+", HostPort{"a", Port()}},
      {"a:-1", HostPort{"a", Port()}},
      {"::1", HostPort{"::1", Port()}},
      {"fe80::1:4984", HostPort{"fe80::1:4984", Port()}},
      {"[::1]:4984", HostPort{"[::1]", Port(4984)}},
      {"[::1]::::4984", HostPort{"[::1]", Port(4984)}},
      {"[::1]", HostPort{"[::1]", Port()}},
      {"[::1]x", HostPort{"[::1]", Port()}},
      {"[::1", std::nullopt},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(parse_host_port(input), expected) << input;
  }
}

// Empty segments are dropped before counting, so "//tab/abc//overlay//def//" has four. Decoding
// follows the split: "a%2Fb" is one id, "a/b". Two or four segments fit, and the fixed words are
// compared with case.
TEST(RoutingRules, ParseTabRouteAcceptsOnlyTheTwoForms) {
  using Id = std::optional<std::string>;
  const std::pair<std::string, std::optional<TabRoute>> cases[] = {
      {"/tab/abc", TabRoute{"abc", Id()}},
      {"/tab//abc/", TabRoute{"abc", Id()}},
      {"/tab/a%2Fb", TabRoute{"a/b", Id()}},
      {"/tab/a+b", TabRoute{"a b", Id()}},
      {"/tab/abc/overlay/def", TabRoute{"abc", Id("def")}},
      {"//tab/abc//overlay//def//", TabRoute{"abc", Id("def")}},
      {"/tab/abc/overlay/def/x", std::nullopt},
      {"/tab/abc/layer/def", std::nullopt},
      {"/tab", std::nullopt},
      {"/Tab/abc", std::nullopt},
      {"/tab/abc/overlay", std::nullopt},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(parse_tab_route(input), expected) << input;
  }
}

TEST(RoutingRules, NormalizeHexKeepsSixDigitsAsWritten) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"00ff00", "00ff00"},      {" ##AbCdEf ", "AbCdEf"}, {"#0f0", std::nullopt},
      {"0f172a0", std::nullopt}, {"00gg00", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(normalize_hex(input), expected) << input;
  }
}

// A missing or unknown form gives Transparent with an empty colour. A colour that normalize_hex
// refuses is replaced by the form's own fallback: "#0f0" is not expanded, as doubling its digits
// would give lower-case "00ff00".
TEST(RoutingRules, ParseBackgroundReadsTheThreeFormsAndIgnoresTheRest) {
  const std::pair<std::optional<std::string>, BackgroundMode> cases[] = {
      {std::nullopt, {Kind::Transparent, ""}},
      {"", {Kind::Transparent, ""}},
      {"  TRANSPARENT ", {Kind::Transparent, ""}},
      {"chroma=00ff00", {Kind::Chroma, "00ff00"}},
      {"chroma=##AbCdEf", {Kind::Chroma, "AbCdEf"}},
      {"chroma=#0f0", {Kind::Chroma, "00FF00"}},
      {"solid=", {Kind::Solid, "0f172a"}},
      {"solid=123456", {Kind::Solid, "123456"}},
      {"Chroma=00ff00", {Kind::Transparent, ""}},
      {"red", {Kind::Transparent, ""}},
      {"solid=\"><script>", {Kind::Solid, "0f172a"}},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(parse_background(input), expected) << input.value_or("<absent>");
  }
}

// An absent optional means the header was not sent, which the tables keep apart from a header sent
// empty.
struct AccessCase {
  std::optional<std::string> origin;
  std::optional<std::string> host;
  bool allowed;
};

// Absent and blank headers are not held against the request, but each one that has a value must
// name this machine. In the last row a good Origin does not make up for a Host with the wrong
// port. A bare name without a port passes.
TEST(RoutingRules, LoopbackAccessAcceptsOnlyThisMachineOnItsPort) {
  const AccessCase cases[] = {
      {std::nullopt, std::nullopt, true},
      {"http://localhost:4984/", "127.0.0.1:4984", true},
      {"http://LOCALHOST:4984", std::nullopt, true},
      {std::nullopt, "[::1]:4984", true},
      {std::nullopt, "localhost", true},
      {"  ", " ", true},
      {"HTTP://localhost:4984", std::nullopt, false},
      {"http://localhost:4985", std::nullopt, false},
      {"null", std::nullopt, false},
      {std::nullopt, "192.168.1.20:4984", false},
      {std::nullopt, "evil.example:4984", false},
      {"http://127.0.0.1:4984", "localhost:4985", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(loopback_access_allowed(c.origin, c.host, 4984), c.allowed)
        << c.origin.value_or("-") << " / " << c.host.value_or("-");
  }
}

TEST(RoutingRules, LanAccessNeedsHostOnThisPortAndAMatchingOrigin) {
  const AccessCase cases[] = {
      {std::nullopt, std::nullopt, false},
      {std::nullopt, "  ", false},
      {std::nullopt, "192.168.1.20:4984", true},
      {std::nullopt, "192.168.1.20", true},
      {std::nullopt, "192.168.1.20:8080", false},
      {std::nullopt, "192.168.1.20:http", true},
      {std::nullopt, "[fe80::1", true},
      {"http://192.168.1.20:3000", "192.168.1.20:4984", true},
      {"http://192.168.1.21", "192.168.1.20:4984", false},
      {"http://192.168.1.20:4984/", "192.168.1.20:4984", true},
      {"http://Studio.Local", "studio.local:4984", true},
      {"", "192.168.1.20:4984", true},
      {"null", "192.168.1.20:4984", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lan_access_allowed(c.origin, c.host, 4984), c.allowed)
        << c.origin.value_or("-") << " / " << c.host.value_or("-");
  }
}

// "/tab" carries no id and "/ws/" is not the exact feed path, so neither asks for a token.
TEST(RoutingRules, TokenGuardsPagesAndFeedOnly) {
  for (const char* path : {"/", "/index.html", "/ws", "/tab/a", "/tab/a/overlay/b"}) {
    EXPECT_TRUE(path_needs_token(path)) << path;
  }
  for (const char* path : {"/assets/index.js", "/ws/", "/favicon.ico", "/tab"}) {
    EXPECT_FALSE(path_needs_token(path)) << path;
  }
}

TEST(RoutingRules, TokenMatchesTrimmedValueExactly) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(token_matches({{"t", token}}, token));
  EXPECT_TRUE(token_matches({{"t", " " + token + "\t"}}, token));
  EXPECT_FALSE(token_matches({{"t", "0123456789ABCDEF0123456789ABCDEF"}}, token));
  EXPECT_FALSE(token_matches({{"t", token.substr(1)}}, token));
  EXPECT_FALSE(token_matches({{"t", token + "0"}}, token));
  EXPECT_FALSE(token_matches({{"T", token}}, token));
  EXPECT_FALSE(token_matches({}, token));
}

// The text is judged as written, without decoding, so '%' itself is a foreign character. Dots may
// stand inside a segment, but a segment that is just "." or ".." is refused.
TEST(RoutingRules, AssetPathRefusesEmptyDotAndForeignSegments) {
  for (const char* rest : {"index-AbCd1234.js", "fonts/a_b-c.woff2", "a.b.c"}) {
    EXPECT_TRUE(asset_path_allowed(rest)) << rest;
  }
  for (const char* rest :
       {"", "x/", "/x", "a//b", "..", "../x", "a/./b", ".", "a%20b.js", "a b", "a\\b", "\xC3\xA9.js", "a?b"}) {
    EXPECT_FALSE(asset_path_allowed(rest)) << rest;
  }
}

// Only the last ending counts, so "a.js.map" is JSON, and it is compared with case, so "a.JS"
// falls to the default type.
TEST(RoutingRules, ContentTypeFollowsTheEnding) {
  const std::pair<std::string, std::string> cases[] = {
      {"assets/a.js", "application/javascript"},
      {"assets/a.css", "text/css"},
      {"assets/a.woff2", "font/woff2"},
      {"assets/a.woff", "font/woff"},
      {"assets/a.ttf", "font/ttf"},
      {"assets/a.png", "image/png"},
      {"assets/a.jpg", "image/jpeg"},
      {"assets/a.jpeg", "image/jpeg"},
      {"assets/a.gif", "image/gif"},
      {"assets/a.svg", "image/svg+xml"},
      {"assets/a.ico", "image/x-icon"},
      {"assets/a.json", "application/json"},
      {"assets/a.html", "text/html; charset=utf-8"},
      {"assets/a.js.map", "application/json"},
      {"assets/a.JS", "application/octet-stream"},
      {"assets/worklet", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) {
    EXPECT_EQ(content_type_for(name), type) << name;
  }
}

}  // namespace
}  // namespace dorvane_lib::overlay_server
