#include "obs_http/tcp_stream.hpp"

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/loopback_pair.hpp"

namespace dorvane_lib::obs_http {
namespace {

using namespace std::chrono_literals;
using test::connect_loopback;
using test::read_until_closed;

TEST(TcpStream, GatheredWriteSendsEveryPartInOrderAcrossManySends) {
  auto [server, client] = connect_loopback();
  // More parts than one send takes, empty ones among them, and more bytes than the buffers hold.
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i) texts.push_back(i % 7 == 0 ? std::string() : std::string(4000 + i, char('a' + i % 26)));
  const std::vector<std::string_view> parts(texts.begin(), texts.end());
  std::string expected;
  for (const auto& text : texts) expected += text;

  auto received = std::async(std::launch::async, [&client = client] { return read_until_closed(client); });
  ASSERT_TRUE(server.set_write_timeout(5s));
  ASSERT_TRUE(server.write_gathered(parts));
  server.close();
  EXPECT_EQ(received.get(), expected);
}

// A peer that never reads: the write gives up once the timeout has passed in all, not after a
// full timeout for each send that moved a part.
TEST(TcpStream, GatheredWriteToAStalledPeerFailsWithinOneWriteTimeout) {
  auto [server, client] = connect_loopback();
  const std::string big(16 << 20, 'x');
  const std::string_view parts[] = {big};
  ASSERT_TRUE(server.set_write_timeout(1s));
  const auto started = std::chrono::steady_clock::now();
  const Status written = server.write_gathered(parts);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "Resource temporarily unavailable (os error 11)");
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 1800ms);
}

}  // namespace
}  // namespace dorvane_lib::obs_http
