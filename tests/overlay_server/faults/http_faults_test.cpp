// Slow, silent and over-eager HTTP clients against a running server on 127.0.0.1.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <list>

#include "fault_support.hpp"
#include "overlay_server/lifecycle.hpp"

namespace dorvane_lib::overlay_server {
namespace {

using namespace testing;

constexpr auto HEAD_DEADLINE = std::chrono::seconds(10);

class HttpFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = server_.start(0, std::make_shared<MapAssets>());
    ASSERT_TRUE(started.ok()) << started.error();
    port_ = *started;
  }

  ObsServer server_{loopback_options()};
  std::uint16_t port_ = 0;
};

TEST_F(HttpFaults, HeadTrickledOneBytePerTenthOfASecondIsServedWhenItCompletesInTime) {
  RawClient client(port_);
  ASSERT_TRUE(client.connected());
  // 24 bytes: well past any single read's wait, well within the head deadline.
  ASSERT_TRUE(trickle(client, "GET / HTTP/1.1\r\nX: y\r\n\r\n", 100ms));
  const std::string answer = client.read_all();
  EXPECT_EQ(status_of(answer), 200) << answer.substr(0, 80);
}

TEST_F(HttpFaults, EndlessTrickleIsClosedWithoutAnswerAtTheHeadDeadline) {
  RawClient client(port_);
  ASSERT_TRUE(client.connected());
  const auto start = Clock::now();
  ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nX-Slow: "));
  bool ended = false;
  while (!ended && Clock::now() - start < HEAD_DEADLINE + 5s) {
    ended = !client.send("a") || ended_by_server(client.fd(), 100ms);
  }
  const auto elapsed = Clock::now() - start;
  EXPECT_TRUE(ended);
  EXPECT_GE(elapsed, HEAD_DEADLINE - 500ms);
  EXPECT_LE(elapsed, HEAD_DEADLINE + 3s);
  EXPECT_EQ(client.read_all(500ms), "");
}

TEST_F(HttpFaults, IdleConnectionsHoldEverySlotThenTheHeadDeadlineFreesThem) {
  std::list<RawClient> idle;
  for (std::size_t i = 0; i < MAX_CONNECTIONS; ++i) {
    idle.emplace_back(port_);
    ASSERT_TRUE(idle.back().connected());
  }
  // The accept thread answers it once it has started a thread for each of the others.
  RawClient busy(port_);
  EXPECT_EQ(busy.read_all(30s),
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: 4\r\nConnection: close\r\n\r\nBusy");

  // None of them ever sends a byte; each is closed unanswered at its head deadline.
  for (RawClient& client : idle) EXPECT_EQ(client.read_all(HEAD_DEADLINE + 5s), "");
  // Every slot is free again: a full set of new connections is served, none is busy. A slot is
  // freed as its connection's thread ends, a moment after the answer, so the set is asked again
  // until the slots of the connections just closed are back.
  const auto full_set_served = [&] {
    std::list<RawClient> again;
    for (std::size_t i = 0; i < MAX_CONNECTIONS; ++i) again.emplace_back(port_);
    for (RawClient& client : again) client.send("GET / HTTP/1.1\r\n\r\n");
    bool served = true;
    for (RawClient& client : again) served = status_of(client.read_all()) == 200 && served;
    return served;
  };
  EXPECT_TRUE(eventually(full_set_served, 5000ms));
}

TEST_F(HttpFaults, ClientThatKeepsSendingAfterTheAnswerIsCutOffWithinTheDrainTime) {
  RawClient client(port_);
  ASSERT_TRUE(client.send("POST / HTTP/1.1\r\nContent-Length: 100000000\r\n\r\nbody"));
  ASSERT_EQ(client.read_exact(12), "HTTP/1.1 200");
  const auto answered = Clock::now();
  // A byte every 50 ms never lets a single read of the drain time out.
  bool ended = false;
  while (!ended && Clock::now() - answered < 10s) {
    ended = !send_while_open(client.fd(), "x");
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(ended);
  EXPECT_LE(Clock::now() - answered, 3s);
}

TEST_F(HttpFaults, ClientThatFloodsAfterTheAnswerIsCutOffOnceTheDrainHasTakenItsBytes) {
  RawClient client(port_);
  ASSERT_TRUE(client.send("POST / HTTP/1.1\r\nContent-Length: 100000000\r\n\r\n"));
  ASSERT_EQ(client.read_exact(12), "HTTP/1.1 200");
  const auto answered = Clock::now();
  const std::string chunk(4096, 'x');
  bool ended = false;
  while (!ended && Clock::now() - answered < 10s) {
    ended = !send_while_open(client.fd(), chunk);
    pollfd writable{client.fd(), POLLOUT, 0};
    ::poll(&writable, 1, 10);
  }
  EXPECT_TRUE(ended);
  // Sooner than the drain's time limit: the byte limit is what ended it.
  EXPECT_LT(Clock::now() - answered, 1800ms);
}

}  // namespace
}  // namespace dorvane_lib::overlay_server
