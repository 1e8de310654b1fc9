/*
 * Checks the overlay server's routing over real HTTP. The fixture starts an ObsServer with an
 * in-memory front end, and the tests send requests to its port and compare status, content type
 * and body, mostly through tables of RouteCase rows run by check. Loopback behaviour comes first,
 * then topics registered on the running server, then LAN mode, where the port and token must be
 * taken from the result of set_lan_mode before any request is sent.
 */
#include "overlay_server/router.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "overlay_server/commands.hpp"
#include "server_test_support.hpp"

namespace dorvane_lib::overlay_server {
namespace {

using namespace testing;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// One request and its expected answer. The headers field holds raw header lines, each ending in
// "\r\n", so several can be joined by plain concatenation. Status and content type must match
// exactly.
struct RouteCase {
  std::string target;
  std::string headers;
  int status;
  std::string content_type;
  std::string body;  // a part of the body that must be there
};

// The \xFF byte is not valid UTF-8 and shows how the page is decoded when served. The capital
// extension in a.JS shows that content types are matched by case.
std::shared_ptr<MapAssets> front_end() {
  return std::make_shared<MapAssets>(std::map<std::string, std::string, std::less<>>{
      {"index.html", "<html>feed \xFF page</html>"},
      {"assets/index-1.js", "console.log(1)"},
      {"assets/a.JS", "upper"},
      {"assets/sub/x.css", "p{}"},
  });
}

class Router : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, so the real one has to be read from the result. A
  // failed assertion here makes GoogleTest skip the test body.
  void SetUp() override {
    auto started = server_.start(0, front_end());
    ASSERT_TRUE(started.ok());
    port_ = *started;
  }

  // Uses EXPECT rather than ASSERT so that one bad row does not hide the rest of the table; the
  // target is printed to tell rows apart.
  void check(const RouteCase& c) {
    const std::string answer = http_get(port_, c.target, c.headers);
    EXPECT_EQ(status_of(answer), c.status) << c.target << " " << c.headers;
    EXPECT_EQ(header_of(answer, "Content-Type"), c.content_type) << c.target;
    EXPECT_THAT(body_of(answer), HasSubstr(c.body)) << c.target;
  }

  // The address given here is the one the LAN tests expect in the Host header and in page links.
  ObsServer server_{loopback_options("192.168.1.20")};
  std::uint16_t port_ = 0;
};

constexpr const char* HTML = "text/html; charset=utf-8";
constexpr const char* TEXT = "text/plain; charset=utf-8";

TEST_F(Router, LoopbackRoutes) {
  const std::string local = support::format("http://localhost:{}/", port_);
  // Under /assets/, an empty name, a ".." segment or a percent escape is refused with 403, while a
  // well-formed name that is not in the map gets 404. The bg value itself contains "=", so
  // "bg=chroma=00ff00" is mode chroma with colour 00ff00.
  const RouteCase cases[] = {
      {"/", "", 200, HTML, "<h1>OBS/vMix overlay</h1>"},
      {"/index.html", "Origin: " + local + "\r\n", 200, HTML, "Loopback mode"},
      {"/", "Origin: " + support::format("HTTP://localhost:{}", port_) + "\r\n", 403, TEXT, "Forbidden"},
      {"/", "Origin: null\r\n", 403, TEXT, "Forbidden"},
      {"/", support::format("Host: studio.example:{}\r\n", port_), 403, TEXT, "Forbidden"},
      {"/assets/index-1.js", "", 200, "application/javascript", "console.log(1)"},
      {"/assets/sub/x.css", "", 200, "text/css", "p{}"},
      {"/assets/a.JS", "", 200, "application/octet-stream", "upper"},
      {"/assets/", "", 403, TEXT, "Forbidden"},
      {"/assets/../index.html", "", 403, TEXT, "Forbidden"},
      {"/assets/a%20b.js", "", 403, TEXT, "Forbidden"},
      {"/assets/missing.js", "", 404, TEXT, "Not found"},
      {"/assets", "", 404, TEXT, "Not found"},
      {"/ws/", "", 404, TEXT, "Not found"},
      {support::format("http://127.0.0.1:{}/", port_), "", 404, TEXT, "Not found"},
      {"/tab/t1?bg=chroma=00ff00", "", 200, HTML, "background:#00ff00;"},
      {"/tab/t1", "", 200, HTML, "language not enabled - add it in the app"},
  };
  for (const auto& c : cases) check(c);
}

// Compares the complete answer, so header order and any extra header matter. The length 9 is that
// of "Not found".
TEST_F(Router, NotFoundAnswerIsExact) {
  EXPECT_EQ(http_get(port_, "/nope"),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 9\r\n"
            "Connection: close\r\n\r\nNot found");
}

TEST_F(Router, AnyMethodGetsTheSamePage) {
  const std::string answer = http_exchange(port_, "POST / HTTP/1.1", "Content-Length: 3\r\n");
  EXPECT_EQ(status_of(answer), 200);
  EXPECT_THAT(body_of(answer), StartsWith("<!DOCTYPE html>"));
}

TEST_F(Router, BrowserSourceNeedsARegisteredTopic) {
  ASSERT_TRUE(register_topic(server_, topic("t 1", "o/1")).ok());
  // The stray \xFF from the bundle arrives as the three bytes of U+FFFD, the replacement
  // character.
  const std::string page = "<html>feed \xEF\xBF\xBD page</html>";
  // Ids are decoded before lookup: "+" and "%20" both give the space in "t 1", and "%2F" becomes a
  // slash inside the overlay id instead of splitting the path. The tab route works with just an
  // overlay topic registered, but an overlay route needs both ids to match.
  const RouteCase cases[] = {
      {"/tab/t+1", "", 200, HTML, page},
      {"/tab/t%201/overlay/o%2F1", "", 200, HTML, page},
      {"/tab/t%201/overlay/o2", "", 200, HTML, "language not enabled - add it in the app"},
      {"/tab/t2/overlay/o%2F1", "", 200, HTML, "language not enabled - add it in the app"},
  };
  for (const auto& c : cases) check(c);
  EXPECT_EQ(body_of(http_get(port_, "/tab/t+1?bg=solid=123456")), page);
}

TEST_F(Router, RegisteredRouteWithoutBundleGetsItsPlaceholder) {
  // Starts the already running server again with no assets. The returned port is not read, so the
  // requests below rely on the server staying on the port stored by SetUp.
  ASSERT_TRUE(server_.start(0, std::make_shared<MapAssets>()).ok());
  ASSERT_TRUE(register_topic(server_, topic("t1")).ok());
  // An empty solid colour falls back to 0f172a.
  const std::string body = body_of(http_get(port_, "/tab/t1?bg=solid="));
  EXPECT_THAT(body, HasSubstr("overlay bundle not found - build source/overlay first"));
  EXPECT_THAT(body, HasSubstr("background:#0f172a;"));
}

TEST_F(Router, LanModeNeedsHostAndToken) {
  auto lan = server_.set_lan_mode(true);
  ASSERT_TRUE(lan.ok()) << lan.error();
  // check sends to port_, so it must follow the port reported for LAN mode.
  port_ = lan->port;
  const std::string token = *lan->lan_token;
  std::string upper = token;
  // toupper is undefined for negative values, hence the cast to unsigned char first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string host = support::format("Host: 192.168.1.20:{}\r\n", port_);
  // Pages and /ws need both a matching Host, port included, and the token; assets need only the
  // Host, and an unknown path gives 404 without a token. The token is trimmed and compared by
  // case, and with repeated t parameters the last one counts. An Origin may use another port on
  // the same address, but not another address.
  const RouteCase cases[] = {
      {"/?t=" + token, "", 403, TEXT, "Forbidden"},
      {"/", host, 403, TEXT, "Forbidden"},
      {"/?t=" + token, host, 200, HTML, "LAN mode enabled."},
      {"/?t=%20" + token + "%20", host, 200, HTML, "LAN mode enabled."},
      {"/?t=" + upper, host, 403, TEXT, "Forbidden"},
      {"/?t=wrong&t=" + token, host, 200, HTML, "<h1>"},
      {"/?t=" + token + "&t=wrong", host, 403, TEXT, "Forbidden"},
      {"/tab/t1", host, 403, TEXT, "Forbidden"},
      {"/tab/t1?t=" + token, host, 200, HTML, "language not enabled"},
      {"/ws?tab=t1", host, 403, TEXT, "Forbidden"},
      {"/assets/index-1.js", host, 200, "application/javascript", "console.log(1)"},
      {"/unknown", host, 404, TEXT, "Not found"},
      {"/?t=" + token, "Host: 192.168.1.20:1\r\n", 403, TEXT, "Forbidden"},
      {"/?t=" + token, host + "Origin: http://192.168.1.20:3000\r\n", 200, HTML, "<h1>"},
      {"/?t=" + token, host + "Origin: http://192.168.1.21\r\n", 403, TEXT, "Forbidden"},
  };
  for (const auto& c : cases) check(c);
}

TEST_F(Router, LanSetupPageCarriesTokenInEveryAddress) {
  // Registered before the switch, so this also shows that topics survive the change to LAN mode.
  ASSERT_TRUE(register_topic(server_, topic("t1", "o1")).ok());
  auto lan = server_.set_lan_mode(true);
  ASSERT_TRUE(lan.ok());
  const std::string body =
      body_of(http_get(lan->port, "/?t=" + *lan->lan_token, support::format("Host: 192.168.1.20:{}\r\n", lan->port)));
  const std::string base = support::format("192.168.1.20:{}", lan->port);
  EXPECT_THAT(body, HasSubstr("http://" + base + "/tab/t1?t=" + *lan->lan_token));
  EXPECT_THAT(body, HasSubstr("ws://" + base + "/ws?tab=t1&amp;overlay=o1&amp;t=" + *lan->lan_token));
}

}  // namespace
}  // namespace dorvane_lib::overlay_server
