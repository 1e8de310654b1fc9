#include "overlay_server/feed_session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "obs_http/handshake.hpp"
#include "overlay_server/commands.hpp"
#include "server_test_support.hpp"

namespace dorvane_lib::overlay_server {
namespace {

using namespace testing;
using nlohmann::json;

const TopicKey TAB_WIDE{"t1", std::nullopt};

class FeedSession : public ::testing::Test {
 protected:
  explicit FeedSession(WsSettings ws = {}) : server_(loopback_options("192.168.1.20", ws)) {}
  void SetUp() override {
    auto started = server_.start(0, std::make_shared<MapAssets>());
    ASSERT_TRUE(started.ok());
    port_ = *started;
  }

  void publish(const json& frame) { ASSERT_TRUE(publish_frame(server_, frame).ok()) << frame.dump(); }
  std::size_t clients(const TopicKey& key) { return client_count(server_.shared(), key); }

  ObsServer server_;
  std::uint16_t port_ = 0;
};

struct UpgradeCase {
  std::string request;
  std::string answer;  // status line and body; empty for an accepted upgrade
};

TEST_F(FeedSession, UpgradeChecksRunInOrder) {
  const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  const std::string upgrade = "Connection: Upgrade\r\nUpgrade: websocket\r\n";
  const UpgradeCase cases[] = {
      {"POST /ws?tab=t1 HTTP/1.1\r\n" + upgrade + key, "405 Method Not Allowed|Method not allowed"},
      {"get /ws?tab=t1 HTTP/1.1\r\n" + upgrade + key, "405 Method Not Allowed|Method not allowed"},
      {"GET /ws?tab=t1 HTTP/1.1\r\nConnection: close\r\nUpgrade: websocket\r\n" + key, "400 Bad Request|Bad request"},
      {"GET /ws?tab=t1 HTTP/1.1\r\nConnection: Upgrade\r\n" + key, "400 Bad Request|Bad request"},
      {"GET /ws?tab=t1 HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: h2c\r\n" + key, "400 Bad Request|Bad request"},
      {"GET /ws HTTP/1.1\r\n" + upgrade, "400 Bad Request|Missing tab"},
      {"GET /ws?tab=%20+%20 HTTP/1.1\r\n" + upgrade + key, "400 Bad Request|Missing tab"},
      {"GET /ws?tab=t1 HTTP/1.1\r\n" + upgrade, "400 Bad Request|Missing key"},
      {"GET /ws?tab=t1 HTTP/1.1\r\nconnection: keep-alive, Upgrade\r\nUPGRADE: WebSocket\r\n" + key, ""},
  };
  for (const auto& c : cases) {
    RawClient client(port_);
    client.send(c.request + "\r\n");
    const std::string answer = c.answer.empty() ? client.read_exact(12) : client.read_all();
    if (c.answer.empty()) {
      EXPECT_EQ(answer, "HTTP/1.1 101") << c.request;
      continue;
    }
    const auto bar = c.answer.find('|');
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + c.answer.substr(0, bar) + "\r\n")) << c.request << answer;
    EXPECT_EQ(body_of(answer), c.answer.substr(bar + 1)) << c.request;
  }
  const SharedHandle shared = server_.shared();
  EXPECT_TRUE(eventually([&] {
    support::PoisonGuard guard(shared->mutex);
    return shared->state.registry.next_client_id == 1;
  }));
}

TEST_F(FeedSession, EmptyKeyIsAcceptedWithItsAcceptValue) {
  RawClient client(port_);
  client.send("GET /ws?tab=t1 HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Key:\r\n\r\n");
  const std::string head = client.read_exact(129);
  EXPECT_EQ(head, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: " + websocket_accept_key("") + "\r\n\r\n");
}

TEST_F(FeedSession, ReplaysThenSendsLiveFramesInOrder) {
  publish({{"tabId", "t1"}, {"type", "background"}, {"background", "transparent"}});
  publish({{"tabId", "t1"}, {"overlayId", "o2"}, {"type", "config"}});
  publish({{"tabId", "t1"}, {"overlayId", "o1"}, {"type", "config"}});
  publish({{"tabId", "t1"}, {"type", "config"}});
  publish({{"tabId", "t1"}, {"overlayId", "o1"}, {"type", "translation"}, {"resultId", "a"}});
  publish({{"tabId", "t1"}, {"overlayId", "o2"}, {"type", "translation"}, {"resultId", "b"}});

  WsClient composite(port_, "/ws?tab=t1&overlay=%20");
  WsClient overlay(port_, "/ws?tab=+t1+&overlay=o1");
  ASSERT_TRUE(composite.upgraded() && overlay.upgraded());
  const std::vector<std::string> composite_replay{
      R"({"tabId":"t1","type":"background","background":"transparent"})",
      R"({"tabId":"t1","type":"config"})",
      R"({"tabId":"t1","overlayId":"o1","type":"config"})",
      R"({"tabId":"t1","overlayId":"o2","type":"config"})",
      R"({"tabId":"t1","overlayId":"o1","type":"translation","resultId":"a"})",
      R"({"tabId":"t1","overlayId":"o2","type":"translation","resultId":"b"})",
  };
  for (const auto& expected : composite_replay) EXPECT_EQ(composite.next_text(), expected);
  EXPECT_EQ(overlay.next_text(), composite_replay[0]);
  EXPECT_EQ(overlay.next_text(), composite_replay[2]);
  EXPECT_EQ(overlay.next_text(), composite_replay[4]);

  ASSERT_TRUE(eventually([&] { return clients(TAB_WIDE) == 1 && clients({"t1", "o1"}) == 1; }));
  // Fewer than a queue's worth, so that neither client can fall 32 frames behind.
  for (int i = 0; i < 20; ++i) publish({{"tabId", "t1"}, {"overlayId", "o1"}, {"type", "translation"}, {"n", i}});
  for (int i = 0; i < 20; ++i) {
    const std::string expected = support::format(R"({"tabId":"t1","overlayId":"o1","type":"translation","n":{}})", i);
    EXPECT_EQ(composite.next_text(), expected);
    EXPECT_EQ(overlay.next_text(), expected);
  }
}

TEST_F(FeedSession, FramesAreUnmaskedUnfragmentedTextFrames) {
  WsClient feed(port_, "/ws?tab=t1");
  ASSERT_TRUE(feed.upgraded());
  ASSERT_TRUE(eventually([&] { return clients(TAB_WIDE) == 1; }));
  publish({{"tabId", "t1"}, {"type", "clear"}, {"pad", std::string(300, 'x')}});
  const std::string payload = R"({"tabId":"t1","type":"clear","pad":")" + std::string(300, 'x') + R"("})";
  // FIN and the text opcode, no mask bit, the 16-bit length form, then the payload in full.
  const std::string header{'\x81', '\x7E', static_cast<char>(payload.size() >> 8), static_cast<char>(payload.size() & 0xFF)};
  EXPECT_EQ(feed.raw().read_exact(4 + payload.size()), header + payload);
}

TEST_F(FeedSession, ClientThatNeverReadsIsDroppedWithoutHoldingUpOthers) {
  WsClient stalled(port_, "/ws?tab=t1");
  ASSERT_TRUE(stalled.upgraded());
  const int receive_buffer = 4096;
  ::setsockopt(stalled.raw().fd(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  WsClient reader(port_, "/ws?tab=t1");
  ASSERT_TRUE(reader.upgraded());
  ASSERT_TRUE(eventually([&] { return clients(TAB_WIDE) == 2; }));

  // The reader keeps within 8 frames of the publisher; the stalled client falls behind until
  // its socket and then its queue are full.
  const std::string text(60000, 'x');
  constexpr int FRAMES = 300;
  constexpr int LAG = 8;
  const auto expect_frame = [&](int n) {
    const auto message = reader.next_text();
    ASSERT_TRUE(message.has_value()) << "frame " << n;
    ASSERT_THAT(*message, ::testing::HasSubstr(support::format(R"("n":{},)", n)));
  };
  for (int i = 0; i < FRAMES; ++i) {
    publish({{"tabId", "t1"}, {"type", "translation"}, {"n", i}, {"text", text}});
    if (i >= LAG) expect_frame(i - LAG);
  }
  for (int i = FRAMES - LAG; i < FRAMES; ++i) expect_frame(i);
  EXPECT_EQ(clients(TAB_WIDE), 1u);
}

TEST_F(FeedSession, ClientCloseIsAnsweredAndFreesEverything) {
  WsClient feed(port_, "/ws?tab=t1");
  ASSERT_TRUE(feed.upgraded());
  ASSERT_TRUE(eventually([&] { return clients(TAB_WIDE) == 1; }));
  feed.send_frame(8, std::string("\x03\xE8", 2) + "bye");
  const auto answer = feed.next();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->opcode, 8);
  EXPECT_EQ(answer->payload, std::string("\x03\xE8", 2));
  EXPECT_TRUE(feed.raw().closed_within(5000ms));
  EXPECT_TRUE(eventually([&] { return clients(TAB_WIDE) == 0; }));
}

TEST_F(FeedSession, UnregisterSendsQueuedFramesThenGoingAway) {
  WsClient feed(port_, "/ws?tab=t1&overlay=o1");
  ASSERT_TRUE(feed.upgraded());
  ASSERT_TRUE(eventually([&] { return clients({"t1", "o1"}) == 1; }));
  publish({{"tabId", "t1"}, {"overlayId", "o1"}, {"type", "translation"}, {"resultId", "r"}});
  ASSERT_TRUE(unregister_topic(server_, "t1", std::string("o1")).ok());
  EXPECT_EQ(feed.next_text(), R"({"tabId":"t1","overlayId":"o1","type":"translation","resultId":"r"})");
  const auto close = feed.next();
  ASSERT_TRUE(close.has_value());
  EXPECT_EQ(close->opcode, 8);
  EXPECT_EQ(close->payload, std::string("\x03\xE9", 2));
  feed.send_frame(8, std::string("\x03\xE9", 2));
  EXPECT_TRUE(feed.raw().closed_within(5000ms));
}

class IdleFeedSession : public FeedSession {
 protected:
  IdleFeedSession() : FeedSession(WsSettings{std::chrono::milliseconds(150), std::chrono::seconds(5), 2}) {}
};

TEST_F(IdleFeedSession, SilentClientGetsTwoPingsThenIsDroppedWithoutClose) {
  WsClient feed(port_, "/ws?tab=t1");
  ASSERT_TRUE(feed.upgraded());
  for (int ping = 0; ping < 2; ++ping) {
    const auto message = feed.next();
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->opcode, 9);
    EXPECT_TRUE(message->payload.empty());
  }
  EXPECT_FALSE(feed.next().has_value());
  EXPECT_TRUE(feed.raw().closed_within(100ms));
  EXPECT_TRUE(eventually([&] { return clients(TAB_WIDE) == 0; }));
}

TEST_F(IdleFeedSession, ClientAnsweringPingsStaysConnected) {
  WsClient feed(port_, "/ws?tab=t1");
  ASSERT_TRUE(feed.upgraded());
  for (int ping = 0; ping < 5; ++ping) {
    const auto message = feed.next();
    ASSERT_TRUE(message.has_value()) << "ping " << ping;
    ASSERT_EQ(message->opcode, 9);
    feed.send_frame(10, "");
  }
  publish({{"tabId", "t1"}, {"type", "clear"}});
  EXPECT_EQ(feed.next_text(), R"({"tabId":"t1","type":"clear"})");
}

}  // namespace
}  // namespace dorvane_lib::overlay_server
