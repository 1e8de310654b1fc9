#include "obs_http/handshake.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dorvane_lib::overlay_server {
namespace {

TEST(WebsocketAcceptKey, MatchesTheRfc6455ExampleWithOrWithoutBlanksAround) {
  EXPECT_EQ(websocket_accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(websocket_accept_key(" \tdGhlIHNhbXBsZSBub25jZQ==  "), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  // An empty key still has an answer: SHA-1 of the GUID alone.
  EXPECT_EQ(websocket_accept_key(""), "Kfh9QIsMVZcl6xEPYxPHzW8SZ8w=");
  // Long enough for the digest to take three blocks.
  EXPECT_EQ(websocket_accept_key(std::string(100, 'a')), "+taVhj8zzaJPYE6HHo1ugamK/Ug=");
}

TEST(HeaderValue, FindsTheFirstMatchIgnoringAsciiCase) {
  const std::vector<obs_http::HttpHeader> headers = {
      {"Host", "a"}, {"sec-websocket-KEY", "first"}, {"Sec-WebSocket-Key", "second"}, {"X-\xC3\xA9", "e"}};
  EXPECT_EQ(header_value(headers, "Sec-WebSocket-Key"), "first");
  EXPECT_EQ(header_value(headers, "HOST"), "a");
  EXPECT_EQ(header_value(headers, "x-\xC3\xA9"), "e");
  EXPECT_EQ(header_value(headers, "X-\xC3\x89"), std::nullopt);  // only ASCII letters fold
  EXPECT_EQ(header_value(headers, "Origin"), std::nullopt);
}

}  // namespace
}  // namespace dorvane_lib::overlay_server
