/*
 * Tests the commands that publish frames and register or remove topics, by calling them on a
 * started server and then looking straight into its registry. A topic is keyed by a tab and an
 * optional overlay; without an overlay it is the tab-wide topic, which also receives the frames of
 * the tab's overlays. Clients are replaced by bare queues whose sending half sits in the registry,
 * so a test sees both what is stored as backlog and what was sent live. Separate cases cover
 * servers that were never started.
 */
#include "overlay_server/commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server_test_support.hpp"

namespace dorvane_lib::overlay_server {
namespace {

using nlohmann::json;
using testing::loopback_options;
using testing::MapAssets;
using testing::topic;

// A started server and direct access to its registry, with feed queues standing in for clients.
class Commands : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can rely on a started
  // server.
  void SetUp() override { ASSERT_TRUE(server_.start(0, std::make_shared<MapAssets>()).ok()); }

  // Takes no lock, so use it between commands and not while another thread may be changing the
  // registry.
  TopicRegistry& registry() { return server_.shared()->state.registry; }

  // Adds a client the way the registry sees one and returns its receiving half. The registry then
  // owns the sender, so removing the topic closes this queue.
  FrameReceiver subscribe(TopicKey key) {
    auto [sender, receiver] = make_client_queue();
    // Declared before the guard so that the state holding the mutex outlives the lock.
    const SharedHandle shared = server_.shared();
    support::PoisonGuard guard(shared->mutex);
    shared->state.registry.add_client(std::move(key), std::move(sender));
    // A structured binding is not moved implicitly on return, so the move has to be spelled out.
    return std::move(receiver);
  }

  // The encoded frames of a topic's backlog, oldest first.
  std::vector<std::string> backlog(const TopicKey& key) {
    std::vector<std::string> out;
    // A missing topic gives the same empty list as an empty backlog; check the registry itself
    // where the difference matters.
    const auto topic = registry().topics.find(key);
    if (topic == registry().topics.end()) return out;
    for (const auto& frame : topic->second.frames) out.push_back(*frame->json);
    return out;
  }

  // Takes what is queued without waiting. It stops on an open, empty queue as well as on a closed
  // one, so closure needs a separate receive afterwards.
  static std::vector<std::string> drain(FrameReceiver& receiver) {
    std::vector<std::string> out;
    FrameRef frame;
    while (receiver.receive_for(std::chrono::milliseconds(0), frame) == ReceiveOutcome::Received) {
      out.push_back(*frame->json);
    }
    return out;
  }

  ObsServer server_{loopback_options()};
};

TEST(CommandsNotStarted, EveryCommandRefusesBeforeTheServerStarts) {
  ObsServer server(loopback_options());
  const std::string text = "OBS server is not started yet";
  EXPECT_EQ(publish_frame(server, {{"tabId", "t1"}, {"type", "clear"}}).error(), text);
  // Both values are invalid, yet the not-started error wins: the server's state is checked before
  // the contents.
  EXPECT_EQ(publish_frame(server, {{"tabId", " "}, {"type", "nope"}}).error(), text);
  EXPECT_EQ(register_topic(server, topic("t1")).error(), text);
  EXPECT_EQ(unregister_topic(server, " ", std::nullopt).error(), text);
  // The reader runs before any lock.
  EXPECT_EQ(publish_frame(server, json::array()).error(), "invalid type: sequence, expected struct ObsFrame");
}

// This executable never starts the process-wide server.
TEST(CommandsNotStarted, ProcessWideServerAnswersNotStarted) {
  const std::string text = "OBS server is not started yet";
  EXPECT_EQ(get_server_info().error(), text);
  EXPECT_EQ(set_lan_mode(true).error(), text);
  EXPECT_EQ(publish_frame(json{{"tabId", "t1"}, {"type", "clear"}}).error(), text);
  EXPECT_EQ(register_topic(topic("t1")).error(), text);
  EXPECT_EQ(unregister_topic("t1", std::nullopt).error(), text);
}

TEST_F(Commands, PublishChecksInOrderAndChangesNothingOnFailure) {
  // The cases follow the order of the checks: JSON shape, required fields, blank tab, then type.
  // The third has a blank tab and an unknown type and must report the tab. The bytes E3 80 80 are
  // an ideographic space, so blank is not limited to ASCII. The last shows that the type is
  // trimmed and lower-cased before it is compared.
  const std::pair<json, std::string> cases[] = {
      {json(3), "invalid type: integer `3`, expected struct ObsFrame"},
      {{{"type", "translation"}}, "missing field `tabId`"},
      {{{"tabId", "  "}, {"type", "bogus"}}, "frame.tabId is required"},
      {{{"tabId", "\xE3\x80\x80"}, {"type", "clear"}}, "frame.tabId is required"},
      {{{"tabId", "t1"}, {"type", "translations"}}, "unsupported frame type 'translations'"},
      {{{"tabId", "t1"}, {"type", " Foo "}}, "unsupported frame type 'foo'"},
  };
  for (const auto& [frame, text] : cases) {
    EXPECT_EQ(publish_frame(server_, frame).error(), text) << frame.dump();
  }
  EXPECT_TRUE(registry().topics.empty());
  EXPECT_TRUE(registry().backgrounds.empty());
}

TEST_F(Commands, PublishNormalisesIdsAndType) {
  auto tab_wide = subscribe({"t1", std::nullopt});
  ASSERT_TRUE(
      publish_frame(server_, {{"tabId", " t1 "}, {"type", " Translation "}, {"overlayId", "  "}, {"resultId", "r1"}})
          .ok());
  ASSERT_TRUE(publish_frame(server_, {{"tabId", "t1"}, {"type", "TRANSLATION"}, {"resultId", "r2"}}).ok());
  // Padded and plain ids meet in one topic, and the blank overlay id counts as none.
  EXPECT_EQ(registry().topics.size(), 1u);
  // The different result ids keep both frames in the backlog. The blank overlay id is left out of
  // the encoded frame.
  const std::vector<std::string> expected{R"({"tabId":"t1","type":"translation","resultId":"r1"})",
                                          R"({"tabId":"t1","type":"translation","resultId":"r2"})"};
  EXPECT_EQ(backlog({"t1", std::nullopt}), expected);
  EXPECT_EQ(drain(tab_wide), expected);
}

TEST_F(Commands, PublishWithOverlayReachesOverlayThenTabWideTopic) {
  auto overlay = subscribe({"t1", "o1"});
  auto tab_wide = subscribe({"t1", std::nullopt});
  auto other_tab = subscribe({"t2", std::nullopt});
  const json first{{"tabId", "t1"},    {"overlayId", "o1"},      {"type", "translation"},
                   {"resultId", "r1"}, {"targetLanguage", "de"}, {"translatedText", "a"}};
  json second = first;
  // Same result and language with new text, so this frame takes the first one's place in the
  // backlog.
  second["translatedText"] = "b";
  ASSERT_TRUE(publish_frame(server_, first).ok());
  ASSERT_TRUE(publish_frame(server_, second).ok());

  const std::string replaced = R"({"tabId":"t1","overlayId":"o1","type":"translation","resultId":"r1",)"
                               R"("targetLanguage":"de","translatedText":"b"})";
  EXPECT_EQ(backlog({"t1", "o1"}), std::vector<std::string>{replaced});
  EXPECT_EQ(backlog({"t1", std::nullopt}), std::vector<std::string>{replaced});
  // Replacement affects only the backlog: connected clients receive both versions.
  EXPECT_EQ(drain(overlay).size(), 2u);
  EXPECT_EQ(drain(tab_wide).size(), 2u);
  EXPECT_TRUE(drain(other_tab).empty());
}

TEST_F(Commands, BackgroundGoesToEveryTopicOfItsTabAndCreatesNone) {
  const json background{{"tabId", "t9"}, {"type", "background"}, {"background", "#00ff00"}};
  ASSERT_TRUE(publish_frame(server_, background).ok());
  // A background is stored per tab, apart from the topics, so it needs none to exist.
  EXPECT_TRUE(registry().topics.empty());

  // Subscribing creates the two topics. It happens after the first background and goes directly to
  // the registry, so the queues hold only the second one.
  auto overlay = subscribe({"t9", "o1"});
  auto tab_wide = subscribe({"t9", std::nullopt});
  ASSERT_TRUE(publish_frame(server_, {{"tabId", "t9"}, {"type", "background"}, {"background", "transparent"}}).ok());
  const std::string latest = R"({"tabId":"t9","type":"background","background":"transparent"})";
  EXPECT_EQ(drain(overlay), std::vector<std::string>{latest});
  EXPECT_EQ(drain(tab_wide), std::vector<std::string>{latest});
  EXPECT_EQ(*registry().backgrounds.at("t9")->json, latest);
}

TEST_F(Commands, RegisterRequiresATabAndMergesLabels) {
  EXPECT_EQ(register_topic(server_, topic(" \t ")).error(), "tabId is required");
  EXPECT_TRUE(registry().topics.empty());

  ASSERT_TRUE(register_topic(server_, topic(" t1 ", " o1 ", "s1", "A", "Hall", "Lower", "en")).ok());
  // Absent and blank labels keep their stored values, so the session name stays A, while the
  // language changes from en to de.
  ASSERT_TRUE(register_topic(server_, topic("t1", "o1", std::nullopt, "  ", std::nullopt, std::nullopt, "de")).ok());
  const TopicRegistration& stored = registry().topics.at({"t1", "o1"}).registration;
  EXPECT_EQ(stored.tab_id, "t1");
  EXPECT_EQ(stored.overlay_id, "o1");
  EXPECT_EQ(stored.session_id, "s1");
  EXPECT_EQ(stored.session_name, "A");
  EXPECT_EQ(stored.venue_name, "Hall");
  EXPECT_EQ(stored.overlay_name, "Lower");
  EXPECT_EQ(stored.language, "de");

  ASSERT_TRUE(register_topic(server_, topic("t1", "o1", std::nullopt, "B")).ok());
  EXPECT_EQ(registry().topics.at({"t1", "o1"}).registration.session_name, "B");
}

TEST_F(Commands, RegisterWithABlankLanguageDropsOnlyTheLanguage) {
  ASSERT_TRUE(register_topic(server_, topic("t1", "o1", "s1", "A", "Hall", "Lower", "es, pt-br")).ok());
  ASSERT_TRUE(register_topic(server_, topic("t1", "o1", std::nullopt, " ")).ok());
  // An absent language means no change, unlike the blank one further down.
  ASSERT_TRUE(register_topic(server_, topic("t1", "o1", "s1", std::nullopt, std::nullopt, std::nullopt, std::nullopt)).ok());
  EXPECT_EQ(registry().topics.at({"t1", "o1"}).registration.language, "es, pt-br");

  // A language that is present but blank erases the stored one. For the session name, a blank is
  // ignored, as above.
  ASSERT_TRUE(register_topic(server_, topic("t1", "o1", std::nullopt, std::nullopt, std::nullopt, std::nullopt, " \t")).ok());
  const TopicRegistration& stored = registry().topics.at({"t1", "o1"}).registration;
  EXPECT_EQ(stored.language, std::nullopt);
  EXPECT_EQ(stored.session_name, "A");
  EXPECT_EQ(stored.overlay_name, "Lower");

  ASSERT_TRUE(register_topic(server_, topic("t1", "o2", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "")).ok());
  EXPECT_EQ(registry().topics.at({"t1", "o2"}).registration.language, std::nullopt);
}

TEST_F(Commands, RegisterKeepsBacklogAndClients) {
  auto client = subscribe({"t1", std::nullopt});
  ASSERT_TRUE(publish_frame(server_, {{"tabId", "t1"}, {"type", "clear"}}).ok());
  ASSERT_TRUE(register_topic(server_, topic("t1", std::nullopt, "s1")).ok());
  // Registering again must update the topic in place; replacing it would lose the backlog and
  // close its clients' queues.
  EXPECT_EQ(backlog({"t1", std::nullopt}).size(), 1u);
  EXPECT_EQ(registry().topics.at({"t1", std::nullopt}).clients.size(), 1u);
}

TEST_F(Commands, UnregisterWholeTabRemovesItsTopicsAndBackground) {
  EXPECT_EQ(unregister_topic(server_, "  ", std::nullopt).error(), "tabId is required");
  auto overlay_client = subscribe({"t1", "o1"});
  ASSERT_TRUE(register_topic(server_, topic("t1")).ok());
  ASSERT_TRUE(register_topic(server_, topic("t1", "o2")).ok());
  ASSERT_TRUE(register_topic(server_, topic("t2")).ok());
  ASSERT_TRUE(publish_frame(server_, {{"tabId", "t1"}, {"type", "background"}, {"background", "transparent"}}).ok());

  // Without an overlay the whole tab goes: the tab-wide topic, o1, o2 and the background. Only t2
  // remains.
  ASSERT_TRUE(unregister_topic(server_, " t1 ", std::nullopt).ok());
  EXPECT_EQ(registry().topics.size(), 1u);
  EXPECT_TRUE(registry().topics.contains({"t2", std::nullopt}));
  EXPECT_FALSE(registry().backgrounds.contains("t1"));
  // The background frame is still queued and would be delivered ahead of the closure, so it is
  // taken out first.
  drain(overlay_client);
  FrameRef frame;
  EXPECT_EQ(overlay_client.receive_for(std::chrono::milliseconds(0), frame), ReceiveOutcome::Closed);

  // Removing something unknown succeeds.
  EXPECT_TRUE(unregister_topic(server_, "missing", std::string("x")).ok());
}

TEST_F(Commands, UnregisterOneOverlayClearsItFromTheTabWideTopic) {
  auto tab_wide = subscribe({"t1", std::nullopt});
  auto overlay_client = subscribe({"t1", "o1"});
  ASSERT_TRUE(publish_frame(server_, {{"tabId", "t1"}, {"type", "background"}, {"background", "transparent"}}).ok());
  // Each overlay leaves a config and a translation in the tab-wide topic, so the removal of o1 can
  // be told apart from the frames of o2.
  for (const char* overlay : {"o1", "o2"}) {
    ASSERT_TRUE(publish_frame(server_, {{"tabId", "t1"}, {"overlayId", overlay}, {"type", "config"}}).ok());
    ASSERT_TRUE(publish_frame(server_, {{"tabId", "t1"}, {"overlayId", overlay}, {"type", "translation"}}).ok());
  }
  // Empties the queue so that the later drain shows only what the removal sends.
  drain(tab_wide);

  ASSERT_TRUE(unregister_topic(server_, "t1", std::string(" o1 ")).ok());
  EXPECT_FALSE(registry().topics.contains({"t1", "o1"}));
  const TopicState& state = registry().topics.at({"t1", std::nullopt});
  EXPECT_EQ(state.configs.size(), 1u);
  EXPECT_TRUE(state.configs.contains(std::optional<std::string>("o2")));
  EXPECT_EQ(backlog({"t1", std::nullopt}),
            std::vector<std::string>{R"({"tabId":"t1","overlayId":"o2","type":"translation"})"});
  // Clients of the tab-wide topic are told to clear o1. That frame is sent live only; the backlog
  // checked above does not contain it.
  EXPECT_EQ(drain(tab_wide), std::vector<std::string>{R"({"tabId":"t1","overlayId":"o1","type":"clear"})"});
  // The background belongs to the tab and outlives a single overlay.
  EXPECT_TRUE(registry().backgrounds.contains("t1"));
  drain(overlay_client);
  FrameRef frame;
  EXPECT_EQ(overlay_client.receive_for(std::chrono::milliseconds(0), frame), ReceiveOutcome::Closed);
}

TEST_F(Commands, FullClientQueueIsDroppedWithoutFailingThePublish) {
  auto slow = subscribe({"t1", std::nullopt});
  // The bound is inclusive, so one frame more than the capacity is published. The extra one finds
  // the queue full, which costs the client its place but not the publisher its success.
  for (std::size_t i = 0; i <= CLIENT_QUEUE_CAPACITY_FRAMES; ++i) {
    ASSERT_TRUE(publish_frame(server_, {{"tabId", "t1"}, {"type", "translation"}}).ok());
  }
  EXPECT_TRUE(registry().topics.at({"t1", std::nullopt}).clients.empty());
  // The dropped client can still read everything queued before the overflow; only the extra frame
  // is lost.
  EXPECT_EQ(drain(slow).size(), CLIENT_QUEUE_CAPACITY_FRAMES);
}

}  // namespace
}  // namespace dorvane_lib::overlay_server
