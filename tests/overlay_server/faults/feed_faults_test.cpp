// Feed clients that misbehave, and many sessions in a row, against a running server on
// 127.0.0.1; what each leaves behind is read from the process's thread and descriptor counts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <list>
#include <memory>

#include "fault_support.hpp"
#include "overlay_server/commands.hpp"
#include "overlay_server/lifecycle.hpp"

namespace dorvane_lib::overlay_server {
namespace {

using namespace testing;
using nlohmann::json;

const TopicKey TAB_WIDE{"t1", std::nullopt};
constexpr auto WRITE_TIMEOUT = std::chrono::milliseconds(500);
constexpr auto CLOSING_GRACE = std::chrono::seconds(5);

class FeedFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = server_.start(0, std::make_shared<MapAssets>());
    ASSERT_TRUE(started.ok()) << started.error();
    port_ = *started;
    threads_at_start_ = thread_count();
    descriptors_at_start_ = descriptor_count();
  }

  void publish(const json& frame) { ASSERT_TRUE(publish_frame(server_, frame).ok()) << frame.dump(); }
  std::size_t clients(const TopicKey& key) { return client_count(server_.shared(), key); }

  // Every session has ended on the server's side: no thread or descriptor is left over.
  bool back_to_start(std::chrono::milliseconds timeout = 10s) {
    return eventually(
        [&] { return thread_count() == threads_at_start_ && descriptor_count() == descriptors_at_start_; }, timeout);
  }

  // A feed on t1/o1 whose topic is then removed, once the server's close has reached it.
  void open_feed_and_remove_its_topic(std::unique_ptr<WsClient>& feed) {
    feed = std::make_unique<WsClient>(port_, "/ws?tab=t1&overlay=o1");
    ASSERT_TRUE(feed->upgraded());
    ASSERT_TRUE(eventually([&] { return clients({"t1", "o1"}) == 1; }));
    ASSERT_TRUE(unregister_topic(server_, "t1", std::string("o1")).ok());
    const auto close = feed->next();
    ASSERT_TRUE(close.has_value());
    ASSERT_EQ(close->opcode, 8);
  }

  ObsServer server_{loopback_options("192.168.1.20", WsSettings{std::chrono::seconds(20), WRITE_TIMEOUT, 2})};
  std::uint16_t port_ = 0;
  std::size_t threads_at_start_ = 0;
  std::size_t descriptors_at_start_ = 0;
};

TEST_F(FeedFaults, FeedThatStopsReadingIsEndedWhileTheOthersGetEveryFrame) {
  auto stalled = std::make_unique<WsClient>(port_, "/ws?tab=t1");
  ASSERT_TRUE(stalled->upgraded());
  const int small = 4096;
  ::setsockopt(stalled->raw().fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  WsClient reader(port_, "/ws?tab=t1");
  ASSERT_TRUE(reader.upgraded());
  ASSERT_TRUE(eventually([&] { return clients(TAB_WIDE) == 2; }));
  // A frame that both receive shows that both push threads run.
  publish({{"tabId", "t1"}, {"type", "clear"}});
  ASSERT_TRUE(stalled->next_text().has_value() && reader.next_text().has_value());
  const std::size_t threads_with_two_feeds = thread_count();

  // Far more than the stalled client's socket buffers and queue together can hold.
  const std::string text(30000, 'x');
  constexpr int FRAMES = 200;
  for (int i = 0; i < FRAMES; ++i) {
    publish({{"tabId", "t1"}, {"type", "translation"}, {"n", i}, {"text", text}});
    const auto message = reader.next_text();
    ASSERT_TRUE(message.has_value()) << "frame " << i;
    ASSERT_THAT(*message, ::testing::HasSubstr(support::format(R"("n":{},)", i)));
  }
  EXPECT_EQ(clients(TAB_WIDE), 1u);

  // The stalled session ends on the server's side without any help from its client: its push
  // thread gives up a write that stays blocked, or, when the queued frames still fit the
  // socket's buffers, the reader stops waiting for an answer to the close after the grace.
  EXPECT_TRUE(
      eventually([&] { return thread_count() == threads_with_two_feeds - 2; }, WRITE_TIMEOUT + CLOSING_GRACE + 5s));
  stalled.reset();
  publish({{"tabId", "t1"}, {"type", "clear"}});
  EXPECT_EQ(reader.next_text(), R"({"tabId":"t1","type":"clear"})");
}

TEST_F(FeedFaults, ClientThatKeepsSendingAfterTheServersCloseIsCutOffAfterTheGrace) {
  std::unique_ptr<WsClient> opened;
  ASSERT_NO_FATAL_FAILURE(open_feed_and_remove_its_topic(opened));
  WsClient& feed = *opened;
  const auto closed_at = Clock::now();

  // Never answers the close; a ping and a text frame every 100 ms keep the reader busy. The
  // server shuts its sending side after the close, so only a failing send shows the end.
  bool ended = false;
  while (!ended && Clock::now() - closed_at < CLOSING_GRACE + 5s) {
    ended = !send_while_open(feed.raw().fd(), masked_frame(9, "late")) ||
            !send_while_open(feed.raw().fd(), masked_frame(1, "still here"));
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(ended);
  EXPECT_LE(Clock::now() - closed_at, CLOSING_GRACE + 2s);
  EXPECT_GE(Clock::now() - closed_at, CLOSING_GRACE - 1s) << "the reader kept reading until the grace ran out";
  EXPECT_EQ(feed.raw().read_all(500ms), "") << "no pong or any other frame follows the close";
  feed.raw().close();
  EXPECT_TRUE(back_to_start());
}

// The close goes out from the push thread while the reader already waits for a frame: the
// session still ends when the grace runs out, not at the much later receive timeout.
TEST_F(FeedFaults, ClientThatNeverAnswersTheServersCloseIsEndedAfterTheGrace) {
  std::unique_ptr<WsClient> opened;
  ASSERT_NO_FATAL_FAILURE(open_feed_and_remove_its_topic(opened));
  WsClient& feed = *opened;
  const auto closed_at = Clock::now();

  EXPECT_TRUE(eventually([&] { return thread_count() == threads_at_start_; }, CLOSING_GRACE + 2s));
  EXPECT_GE(Clock::now() - closed_at, CLOSING_GRACE - 1s) << "the session did not wait for an answer";
  feed.raw().close();
  EXPECT_TRUE(back_to_start());
}

TEST_F(FeedFaults, FiveHundredSessionsLeaveNoThreadOrDescriptorBehind) {
  constexpr int ROUNDS = 10;
  constexpr int SESSIONS_PER_ROUND = 50;
  for (int round = 0; round < ROUNDS; ++round) {
    // A tab of its own per round, so that no session starts with a replay.
    const std::string tab = "t" + std::to_string(round);
    const TopicKey tab_wide{tab, std::nullopt};
    const TopicKey overlay{tab, "o1"};
    std::list<WsClient> feeds;
    for (int i = 0; i < SESSIONS_PER_ROUND; ++i) {
      feeds.emplace_back(port_, "/ws?tab=" + tab + (i % 2 == 0 ? "" : "&overlay=o1"));
      ASSERT_TRUE(feeds.back().upgraded()) << "round " << round << " session " << i;
    }
    ASSERT_TRUE(eventually(
        [&] { return clients(tab_wide) == SESSIONS_PER_ROUND / 2 && clients(overlay) == SESSIONS_PER_ROUND / 2; }));
    publish({{"tabId", tab}, {"overlayId", "o1"}, {"type", "translation"}, {"resultId", "r"}});
    EXPECT_EQ(status_of(http_get(port_, "/")), 200);

    // Every other session says goodbye properly; the rest just drop the connection.
    int n = 0;
    for (WsClient& feed : feeds) {
      ASSERT_TRUE(feed.next_text().has_value()) << "round " << round;
      if (n++ % 2 == 0) {
        feed.send_frame(8, std::string("\x03\xE8", 2));
        const auto answer = feed.next();
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->opcode, 8);
      }
      feed.raw().close();
    }
    ASSERT_TRUE(eventually([&] { return clients(tab_wide) == 0 && clients(overlay) == 0; })) << "round " << round;
  }
  EXPECT_TRUE(back_to_start()) << "threads " << thread_count() << " (at start " << threads_at_start_
                               << "), descriptors " << descriptor_count() << " (at start " << descriptors_at_start_
                               << ")";
}

}  // namespace
}  // namespace dorvane_lib::overlay_server
