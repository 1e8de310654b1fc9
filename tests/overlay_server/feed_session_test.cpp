/*
 * Drives websocket feeds end to end: the fixture starts a real server on a free port, and the
 * tests connect as clients, publish through the server and compare what arrives, often byte by
 * byte. Where a test counts on live delivery it first polls the topic's client count, because the
 * upgrade answer and the entry in the registry come from the server's own thread. The push loop is
 * also tested alone, with a client queue on one side and an in-memory sink on the other, so that
 * single writes can be counted. Close payloads are two bytes, high byte first: 03 E8 is 1000
 * (normal) and 03 E9 is 1001 (going away).
 */
#include "overlay_server/feed_session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <span>

#include "obs_http/handshake.hpp"
#include "overlay_server/commands.hpp"
#include "server_test_support.hpp"

namespace dorvane_lib::overlay_server {
namespace {

using namespace testing;
using nlohmann::json;
using ::testing::HasSubstr;

// A key without an overlay. Its feed also gets the frames of the tab's overlays, so one published
// frame can reach both this topic and t1/o1.
const TopicKey TAB_WIDE{"t1", std::nullopt};

// Each test gets a fresh fixture, and so a server and registry of its own; absolute checks such as
// a topic count of 0 depend on that. The constructor takes the websocket settings so that a
// derived fixture can run the same server with shorter timeouts.
class FeedSession : public ::testing::Test {
 protected:
  explicit FeedSession(WsSettings ws = {}) : server_(loopback_options("192.168.1.20", ws)) {}
  void SetUp() override {
    // Port 0 lets the system pick a free port. A failed ASSERT in SetUp skips the test body, so no
    // test runs with port_ still 0.
    auto started = server_.start(0, std::make_shared<MapAssets>());
    ASSERT_TRUE(started.ok());
    port_ = *started;
  }

  // A failed ASSERT returns from this helper only: the test is marked as failed but carries on
  // after the call.
  void publish(const json& frame) { ASSERT_TRUE(publish_frame(server_, frame).ok()) << frame.dump(); }
  std::size_t clients(const TopicKey& key) { return client_count(server_.shared(), key); }

  ObsServer server_;
  std::uint16_t port_ = 0;
};

struct UpgradeCase {
  std::string request;
  std::string answer;  // status line and body; empty for an accepted upgrade
};

// Requests with two faults pin the order of the checks: "GET /ws" lacks both tab and key and gets
// "Missing tab", so the tab is looked at first. The other cases fix the limits: the method is
// case-sensitive, header names and the websocket token are not, a tab of encoded blanks counts as
// missing, and 257 bytes is one more than an id may have.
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
      {"GET /ws?tab=" + std::string(257, 't') + " HTTP/1.1\r\n" + upgrade + key, "400 Bad Request|Bad request"},
      {"GET /ws?tab=t1&overlay=" + std::string(257, 'o') + " HTTP/1.1\r\n" + upgrade + key,
       "400 Bad Request|Bad request"},
      {"GET /ws?tab=t1 HTTP/1.1\r\nconnection: keep-alive, Upgrade\r\nUPGRADE: WebSocket\r\n" + key, ""},
  };
  for (const auto& c : cases) {
    RawClient client(port_);
    client.send(c.request + "\r\n");
    // An accepted upgrade keeps its connection open, so reading to the end would wait in vain; 12
    // bytes are just enough for "HTTP/1.1 101". A refused one is closed by the server and can be
    // read whole.
    const std::string answer = c.answer.empty() ? client.read_exact(12) : client.read_all();
    if (c.answer.empty()) {
      EXPECT_EQ(answer, "HTTP/1.1 101") << c.request;
      continue;
    }
    // "400 Bad Request|Missing tab" splits into the status line "HTTP/1.1 400 Bad Request" and the
    // exact body "Missing tab".
    const auto bar = c.answer.find('|');
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + c.answer.substr(0, bar) + "\r\n")) << c.request << answer;
    EXPECT_EQ(body_of(answer), c.answer.substr(bar + 1)) << c.request;
  }
  // The id counter only moves when a client enters the registry, so 1 means that the one accepted
  // request got there and none of the refused ones did. A client count would not do, as the
  // accepted client has already gone out of scope.
  const SharedHandle shared = server_.shared();
  EXPECT_TRUE(eventually([&] {
    support::PoisonGuard guard(shared->mutex);
    return shared->state.registry.next_client_id == 1;
  }));
}

TEST_F(FeedSession, EmptyKeyIsAcceptedWithItsAcceptValue) {
  RawClient client(port_);
  client.send("GET /ws?tab=t1 HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Key:\r\n\r\n");
  // 129 bytes is the whole head: 34, 20 and 21 for the first three lines, 22 for the accept
  // header's name and blank, 28 for its value (Base64 of a 20-byte SHA-1) and 4 for the closing
  // line ends. Any change to the head's text changes this number.
  const std::string head = client.read_exact(129);
  EXPECT_EQ(head,
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: " +
                websocket_accept_key("") + "\r\n\r\n");
}

// The publishing order differs from the replay order on purpose: o2's config goes out before o1's
// and the tab-wide one last, yet the replay puts the background first, then the tab-wide config,
// then o1 and o2, then the translations.
TEST_F(FeedSession, ReplaysThenSendsLiveFramesInOrder) {
  publish({{"tabId", "t1"}, {"type", "background"}, {"background", "transparent"}});
  publish({{"tabId", "t1"}, {"overlayId", "o2"}, {"type", "config"}});
  publish({{"tabId", "t1"}, {"overlayId", "o1"}, {"type", "config"}});
  publish({{"tabId", "t1"}, {"type", "config"}});
  publish({{"tabId", "t1"}, {"overlayId", "o1"}, {"type", "translation"}, {"resultId", "a"}});
  publish({{"tabId", "t1"}, {"overlayId", "o2"}, {"type", "translation"}, {"resultId", "b"}});

  // A blank overlay means no overlay, and blanks around the tab are trimmed, so these two end up
  // on t1 and t1/o1. The client counts checked further down would stay at 0 otherwise.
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
  // The overlay's feed gets the tab's background but, having a config of its own, not the tab-wide
  // config, and nothing of o2: entries 0, 2 and 4 of the composite's list.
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
  // The padding lifts the payload above 125 bytes, the most that the one-byte length form can
  // hold. Here it is 36 + 300 + 2 = 338 bytes, or 0x0152, so the header reads 81 7E 01 52.
  const std::string payload = R"({"tabId":"t1","type":"clear","pad":")" + std::string(300, 'x') + R"("})";
  // FIN and the text opcode, no mask bit, the 16-bit length form, then the payload in full.
  const std::string header{'\x81', '\x7E', static_cast<char>(payload.size() >> 8),
                           static_cast<char>(payload.size() & 0xFF)};
  EXPECT_EQ(feed.raw().read_exact(4 + payload.size()), header + payload);
}

TEST_F(FeedSession, ClientThatNeverReadsIsDroppedWithoutHoldingUpOthers) {
  WsClient stalled(port_, "/ws?tab=t1");
  ASSERT_TRUE(stalled.upgraded());
  // A small receive buffer makes the stalled connection fill up after fewer frames.
  const int receive_buffer = 4096;
  ::setsockopt(stalled.raw().fd(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  WsClient reader(port_, "/ws?tab=t1");
  ASSERT_TRUE(reader.upgraded());
  ASSERT_TRUE(eventually([&] { return clients(TAB_WIDE) == 2; }));

  // The reader keeps within 8 frames of the publisher; the stalled client falls behind until
  // its socket and then its queue are full.
  const std::string text(60000, 'x');
  constexpr int FRAMES = 300;
  // Must stay well below the 32 frames of a client queue, or the reader itself could be dropped.
  // At i = 8 the loop reads frame 0 and at i = 299 frame 291; the loop after it reads the
  // remaining 292 to 299.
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
  // The close carries a reason, "bye", after its code; the answer repeats the code alone.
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
  // Published just before the topic is removed, so the frame may still be queued at that moment.
  // Removal has to let the queue drain before the close goes out.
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

// A feed whose upgrade passed its checks before a rebind dropped every feed, and reaches the
// registry only after it, ends with going away like the feeds the rebind dropped: a close frame,
// not a connection cut without one.
TEST_F(FeedSession, FeedAdmittedBeforeARebindEndsWithGoingAway) {
  const SharedHandle shared = server_.shared();
  std::uint64_t admitted_at = 0;
  {
    // Taking the rebind count before the rebind and handing it to serve_feed afterwards recreates
    // the late arrival without having to win a race between threads.
    support::PoisonGuard guard(shared->mutex);
    admitted_at = shared->state.rebinds;
  }
  ASSERT_TRUE(server_.set_lan_mode(true).ok());

  // A connected socket pair replaces the network: serve_feed works on one end, while the test
  // plays the client on the other and closes that end itself.
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  auto served =
      std::async(std::launch::async, [&] { serve_feed(shared, TAB_WIDE, obs_http::TcpStream(ends[0]), admitted_at); });
  std::string received;
  char buffer[16];
  // A stream may deliver the close frame in pieces, so bytes are gathered until four are there.
  while (received.size() < 4) {
    pollfd readable{ends[1], POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, 5000), 1) << "nothing from the feed";
    const ssize_t n = ::recv(ends[1], buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0) << "the feed was cut without a close frame";
    received.append(buffer, static_cast<std::size_t>(n));
  }
  // 88 is FIN with the close opcode, 02 the payload length, 03 E9 the code. Comparing everything
  // received also shows that no replay or other frame came first.
  EXPECT_EQ(received, std::string("\x88\x02\x03\xE9", 4));
  // The explicit length of 8 is needed because the literal contains zero bytes, at which a plain C
  // string would end: two header bytes, four for the mask, two for the code.
  const std::string reply("\x88\x82\0\0\0\0\x03\xE9", 8);  // the client's masked close
  ASSERT_EQ(::send(ends[1], reply.data(), reply.size(), MSG_NOSIGNAL), static_cast<ssize_t>(reply.size()));
  EXPECT_EQ(served.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(clients(TAB_WIDE), 0u);
  ::close(ends[1]);
}

// Feeds that open and close topics nobody registered leave the registry as they found it;
// ids of 256 bytes (blanks around them trimmed) are still served.
TEST_F(FeedSession, OpenAndCloseLoopLeavesTheTopicCountWhereItStarted) {
  ASSERT_TRUE(register_topic(server_, topic("kept", "o1")).ok());
  publish({{"tabId", "kept"}, {"type", "translation"}, {"resultId", "r"}});
  const SharedHandle shared = server_.shared();
  const std::size_t before = topic_count(shared);
  for (int i = 0; i < 150; ++i) {
    // Every round uses a new id ("007" padded with x to 256 bytes), so topics left behind would
    // add up instead of being reused. With its encoded blanks the even rounds' tab is 258 bytes
    // long before trimming, which shows that the limit applies to the trimmed id.
    std::string id = support::format("{:03}", i);
    id.resize(256, 'x');
    const std::string target = i % 2 == 0 ? "/ws?tab=%20" + id + "%20" : "/ws?tab=" + id + "&overlay=" + id;
    WsClient feed(port_, target);
    ASSERT_TRUE(feed.upgraded()) << i << feed.head();
    feed.send_frame(8, std::string("\x03\xE8", 2));
    ASSERT_EQ(feed.next()->opcode, 8) << i;
    ASSERT_TRUE(feed.raw().closed_within(5000ms)) << i;
  }
  // The reverse case: feeds on topics that were registered or hold a replay must not take these
  // along when they leave. The final equality therefore catches both leaked and wrongly removed
  // topics.
  for (const char* target : {"/ws?tab=kept", "/ws?tab=kept&overlay=o1"}) {
    WsClient feed(port_, target);
    ASSERT_TRUE(feed.upgraded());
    feed.send_frame(8, std::string("\x03\xE8", 2));
    // Replayed frames can come before the answer to the close, so they are skipped.
    while (const auto message = feed.next()) {
      if (message->opcode == 8) break;
    }
    ASSERT_TRUE(feed.raw().closed_within(5000ms));
  }
  EXPECT_TRUE(eventually([&] { return topic_count(shared) == before; })) << topic_count(shared);
}

TEST_F(FeedSession, TabRouteOfATopicOnlyAFeedMadeGetsThePlaceholderOnceTheFeedLeaves) {
  // Nobody registers t9 or publishes to it; the feed's own entry is what creates the topic.
  WsClient feed(port_, "/ws?tab=t9");
  ASSERT_TRUE(feed.upgraded());
  ASSERT_TRUE(eventually([&] { return clients({"t9", std::nullopt}) == 1; }));
  // Known while the feed is there; this fixture has no bundle to serve.
  EXPECT_THAT(body_of(http_get(port_, "/tab/t9")), HasSubstr("overlay bundle not found"));
  // The connection is dropped without a close frame, and the topic must go all the same.
  feed.raw().close();
  ASSERT_TRUE(eventually([&] { return topic_count(server_.shared()) == 0; }));
  EXPECT_THAT(body_of(http_get(port_, "/tab/t9")), HasSubstr("language not enabled - add it in the app"));
}

// A client that stops reading until its socket buffers and then its 32-frame queue are full is
// dropped by the next publish; what happens to the frames already queued for it depends on
// whether it reads again within the 5 s write timeout.
class StalledFeedSession : public FeedSession {
 protected:
  // Publishes numbered 60 kB frames until the client is dropped; returns how many were queued
  // or written before the one that dropped it.
  int publish_until_dropped(WsClient& stalled) {
    const std::string text(60000, 'x');
    for (int i = 0; i < 2000; ++i) {
      publish({{"tabId", "t1"}, {"type", "translation"}, {"n", i}, {"text", text}});
      // The stalled client must be the topic's only one and already registered, or the count
      // misleads. Frame i is the one that found the queue full, so frames 0 to i - 1 were
      // accepted: if nothing had left a 32-frame queue, frame 32 drops the client and 32 is
      // returned.
      if (clients(TAB_WIDE) == 0) return i;
    }
    // ASSERT macros need a function that returns void, so the failure is recorded this way and a
    // value is still returned.
    ADD_FAILURE() << "the stalled client was never dropped";
    return 0;
  }
};

TEST_F(StalledFeedSession, ClientResumingWithinTheWriteTimeoutGetsItsQueuedFramesThenGoingAway) {
  WsClient stalled(port_, "/ws?tab=t1");
  ASSERT_TRUE(stalled.upgraded());
  ASSERT_TRUE(eventually([&] { return clients(TAB_WIDE) == 1; }));
  const int delivered = publish_until_dropped(stalled);
  // Exactly a full queue when the push thread got no CPU before the queue filled (a busy machine).
  ASSERT_GE(delivered, static_cast<int>(CLIENT_QUEUE_CAPACITY_FRAMES));
  std::this_thread::sleep_for(1s);
  // Being dropped from the registry stops new frames only; what was accepted earlier still arrives
  // in order. The next message must be the close, so the frame that caused the drop never shows
  // up.
  for (int n = 0; n < delivered; ++n) {
    const auto message = stalled.next_text();
    ASSERT_TRUE(message.has_value()) << "frame " << n;
    ASSERT_THAT(*message, HasSubstr(support::format(R"("n":{},)", n)));
  }
  const auto close = stalled.next();
  ASSERT_TRUE(close.has_value());
  EXPECT_EQ(close->opcode, 8);
  EXPECT_EQ(close->payload, std::string("\x03\xE9", 2));
}

TEST_F(StalledFeedSession, ClientThatNeverResumesIsShutDownWithoutACloseFrameAfterTheWriteTimeout) {
  WsClient stalled(port_, "/ws?tab=t1");
  ASSERT_TRUE(stalled.upgraded());
  ASSERT_TRUE(eventually([&] { return clients(TAB_WIDE) == 1; }));
  const int delivered = publish_until_dropped(stalled);
  // Exactly a full queue when the push thread got no CPU before the queue filled (a busy machine).
  ASSERT_GE(delivered, static_cast<int>(CLIENT_QUEUE_CAPACITY_FRAMES));
  // The blocked write gives up 5 s after it started; only then is anything read.
  std::this_thread::sleep_for(6500ms);
  // Counts the whole frames that the socket buffers had taken before the write blocked. It has to
  // end below the accepted number, since the frames still queued are given up, and a close frame
  // would fail the opcode check.
  int received = 0;
  for (;;) {
    const auto message = stalled.next(2000ms);
    if (!message) break;
    ASSERT_EQ(message->opcode, 1) << "after frame " << received;
    ASSERT_THAT(message->payload, HasSubstr(support::format(R"("n":{},)", received)));
    ++received;
  }
  EXPECT_LT(received, delivered);
  EXPECT_TRUE(stalled.raw().closed_within(100ms));
}

// The setup page is rendered outside the shared state's lock: a publish goes through while a
// render is held mid-way.
TEST(SetupPage, PublishReturnsWhileARenderIsHeld) {
  std::promise<void> entered;
  std::promise<void> release;
  // The callback keeps its own copy of this future, which a plain std::future would not allow.
  std::shared_future<void> released = release.get_future().share();
  ServerOptions options = loopback_options();
  options.render_setup_page = [&entered, released](const SetupPageView& view) {
    // A promise can be set only once, so a second render would throw here; the test requests the
    // page a single time. The wait below is bounded, so a failing test does not hold the
    // connection's thread for good.
    entered.set_value();
    released.wait_for(10s);
    return index_html(view);
  };
  ObsServer server(options);
  const std::uint16_t port = *server.start(0, std::make_shared<MapAssets>());
  ASSERT_TRUE(register_topic(server, topic("t1", "o1")).ok());

  auto page = std::async(std::launch::async, [port] { return http_get(port, "/"); });
  ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);
  // Publishing from another thread turns a publish that blocks on the lock into a timeout in the
  // check below rather than a hanging test.
  auto published = std::async(std::launch::async, [&server] {
    return publish_frame(server, {{"tabId", "t1"}, {"type", "clear"}}).ok();
  });
  EXPECT_EQ(published.wait_for(2s), std::future_status::ready);
  // Shows that the render was still held when the publish came back; without this the two might
  // not have overlapped at all.
  EXPECT_EQ(page.wait_for(0s), std::future_status::timeout);
  release.set_value();
  EXPECT_TRUE(published.get());
  const std::string answer = page.get();
  EXPECT_EQ(status_of(answer), 200);
  EXPECT_THAT(body_of(answer), HasSubstr("/tab/t1/overlay/o1"));
}

// Each wake of the push thread writes the replay, then everything queued, in one write.
TEST(PushFrames, WritesTheReplayThenEachWakesQueueInOneWriteEach) {
  auto owned = std::make_unique<obs_websocket::MemorySink>();
  // The writer takes ownership of the sink, so this reference is good only while the writer lives.
  obs_websocket::MemorySink& sink = *owned;
  obs_websocket::LockedWsWriter writer(std::move(owned));
  const auto text_frame = [](int n) { return share_frame(ObsFrame{"t1", std::nullopt, "clear", {{"n", n}}}); };
  auto [sender, receiver] = make_client_queue();
  // Frames 2 to 5 are queued before the loop starts, and the sender is then destroyed. That ends
  // the queue: push_frames takes what is left and returns finished instead of waiting for more.
  for (int n = 2; n < 6; ++n) ASSERT_EQ(sender.try_send(text_frame(n)), SendOutcome::Sent);
  { auto released = std::move(sender); }
  std::atomic<bool> over{false};
  EXPECT_EQ(push_frames(writer, {text_frame(0), text_frame(1)}, receiver, over), PushEnd::finished);
  EXPECT_EQ(sink.writes, 2u);
  std::string expected;
  for (int n = 0; n < 6; ++n) {
    const std::string payload = R"({"tabId":"t1","type":"clear","n":)" + std::to_string(n) + "}";
    expected += std::string{'\x81', static_cast<char>(payload.size())} + payload;
  }
  EXPECT_EQ(sink.written, expected);
}

// Records every write; the first one waits inside the sink until it is released.
class GatedSink final : public obs_websocket::ByteSink {
 public:
  // The bytes and the count are recorded before the wait, so the test can see a write that is
  // still held. The first write finds writes_ at 1 and blocks until release(); a second makes it 2
  // and passes straight through. Waiting gives up the mutex, which keeps the other methods usable
  // meanwhile.
  Status write_parts(std::span<const std::string_view> parts) override {
    std::unique_lock lock(mutex_);
    for (const std::string_view part : parts) written_.append(part);
    ++writes_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_ || writes_ > 1; });
    return {};
  }
  void shutdown(obs_websocket::ShutdownHow) override {}

  // False when no write began within the wait.
  bool wait_for_first_write() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [this] { return writes_ > 0; });
  }
  void release() {
    {
      // The flag stays set, so a release that comes before the first write is not lost.
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  std::size_t writes() {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  std::string written() {
    std::lock_guard lock(mutex_);
    return written_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string written_;
  std::size_t writes_ = 0;
  bool released_ = false;
};

// While the push thread is held in a write, the registry fills the client's queue; the frame
// after a full queue cuts the client, and the held thread then writes the whole queue at once.
TEST(PushFrames, BurstQueuedDuringAHeldWriteGoesOutInOneWriteAndTheFrameAfterAFullQueueCutsTheClient) {
  auto owned = std::make_unique<GatedSink>();
  GatedSink& sink = *owned;
  obs_websocket::LockedWsWriter writer(std::move(owned));
  const auto text_frame = [](std::size_t n) { return share_frame(ObsFrame{"t1", std::nullopt, "clear", {{"n", n}}}); };
  TopicRegistry registry;
  auto [sender, receiver] = make_client_queue();
  // The registry now owns the only sender. Cutting the client destroys it, which ends the queue
  // and lets push_frames return once it has drained the rest.
  registry.add_client(TAB_WIDE, std::move(sender));
  const auto registered = [&] { return registry.topics.at(TAB_WIDE).clients.size(); };
  std::atomic<bool> over{false};
  auto pushed = std::async(std::launch::async, [&] { return push_frames(writer, {}, receiver, over); });

  registry.publish(text_frame(0));
  // Frame 0 must have left the queue before the burst starts. Otherwise it would still take up a
  // place, and the client would be cut one frame too early.
  ASSERT_TRUE(sink.wait_for_first_write());
  for (std::size_t n = 1; n <= CLIENT_QUEUE_CAPACITY_FRAMES; ++n) registry.publish(text_frame(n));
  EXPECT_EQ(registered(), 1u);
  registry.publish(text_frame(CLIENT_QUEUE_CAPACITY_FRAMES + 1));
  EXPECT_EQ(registered(), 0u);
  sink.release();

  ASSERT_EQ(pushed.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(pushed.get(), PushEnd::finished);
  // One write for frame 0 and one for the whole burst; the empty replay causes none.
  EXPECT_EQ(sink.writes(), 2u);
  std::string expected;
  // With a capacity of 32 this covers frames 0 to 32. Frame 33 met the full queue and must not
  // appear in the output.
  for (std::size_t n = 0; n <= CLIENT_QUEUE_CAPACITY_FRAMES; ++n) {
    const std::string payload = R"({"tabId":"t1","type":"clear","n":)" + std::to_string(n) + "}";
    expected += std::string{'\x81', static_cast<char>(payload.size())} + payload;
  }
  EXPECT_EQ(sink.written(), expected);
}

class IdleFeedSession : public FeedSession {
 protected:
  // Shortens the silence that triggers a ping to 150 ms, keeps the write timeout at 5 s and allows
  // two unanswered pings.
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
  // No message could also mean that the wait ran out, so the next check confirms that the
  // connection is really closed.
  EXPECT_FALSE(feed.next().has_value());
  EXPECT_TRUE(feed.raw().closed_within(100ms));
  EXPECT_TRUE(eventually([&] { return clients(TAB_WIDE) == 0; }));
}

TEST_F(IdleFeedSession, ClientAnsweringPingsStaysConnected) {
  WsClient feed(port_, "/ws?tab=t1");
  ASSERT_TRUE(feed.upgraded());
  // Five pings are more than the two that may go unanswered, so the feed survives only if each
  // pong resets the count.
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
