/*
 * Publishes frames into a registry, subscribes and removes clients, and checks where each frame
 * ends up: in the client queues, in a topic's backlog or configurations, or in the background kept
 * per tab. Frames are built from JSON text and compared as JSON text, so the constants serve as
 * both input and expected output. A subscription hands back its replay at once, while later frames
 * arrive through the receiver, and the tests look at the two separately. Receivers are read with a
 * zero wait, so a missing frame shows up as an empty result and not as a hang.
 */
#include "overlay_server/topic_registry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>

namespace dorvane_lib::overlay_server {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

// A normalised frame from its JSON text.
FrameRef frame(const std::string& text) {
  auto read = read_obs_frame(nlohmann::json::parse(text));
  EXPECT_TRUE(read.ok()) << text;
  return share_frame(std::move(read.value()));
}

// A frame whose serialisation failed becomes "?", which matches no expected text, so the
// comparison fails visibly.
std::string text_of(const FrameRef& shared) { return shared->json.ok() ? *shared->json : "?"; }

std::vector<std::string> texts(const std::vector<FrameRef>& frames) {
  std::vector<std::string> out;
  for (const auto& shared : frames) out.push_back(text_of(shared));
  return out;
}

// Everything queued so far, without waiting.
std::vector<std::string> drain(FrameReceiver& receiver) {
  // Stops at the first outcome other than a received frame. An empty open queue and a closed one
  // look the same here; is_closed tells them apart.
  std::vector<std::string> out;
  FrameRef next;
  while (receiver.receive_for(0ms, next) == ReceiveOutcome::Received) out.push_back(text_of(next));
  return out;
}

// A frame still waiting is taken out and gives false, so drain the queue first where frames may be
// left in it.
bool is_closed(FrameReceiver& receiver) {
  FrameRef next;
  return receiver.receive_for(0ms, next) == ReceiveOutcome::Closed;
}

// A key without an overlay id names the tab-wide topic, which also gets the frames of the tab's
// overlays.
const TopicKey TAB_WIDE{"t1", std::nullopt};
const TopicKey O1{"t1", "o1"};
const TopicKey O2{"t1", "o2"};

// at() throws for a topic that does not exist, so a missing topic fails the test and is not
// mistaken for an empty backlog.
std::vector<std::string> backlog(const TopicRegistry& registry, const TopicKey& key) {
  const auto& frames = registry.topics.at(key).frames;
  return texts({frames.begin(), frames.end()});
}

// Follows the order of the container, which puts the configuration without an overlay id first and
// then sorts by id.
std::vector<std::string> configs(const TopicRegistry& registry, const TopicKey& key) {
  std::vector<std::string> out;
  for (const auto& [overlay_id, config] : registry.topics.at(key).configs) out.push_back(text_of(config));
  return out;
}

// Holds the receiving end for as long as the test needs the client. If it were discarded, the next
// frame would make the registry drop the client.
struct Client {
  ClientSubscription subscription;
  FrameReceiver receiver;
};

Client subscribe(TopicRegistry& registry, const TopicKey& key) {
  // The registry gets the only sender, so the receiver sees its queue closed once the registry
  // lets go of that client.
  auto [sender, receiver] = make_client_queue();
  return Client{registry.add_client(key, std::move(sender)), std::move(receiver)};
}

// Each text must be written just as a frame serialises: no spaces, then tabId, overlayId if
// present, type and the other fields. With another key order the comparisons would fail although
// the content is equal.
const char* const BACKGROUND = R"({"tabId":"t1","type":"background","background":"#00ff00"})";
const char* const CONFIG_O2 = R"({"tabId":"t1","overlayId":"o2","type":"config","locked":true})";
const char* const CONFIG_O1 = R"({"tabId":"t1","overlayId":"o1","type":"config","locked":false})";
const char* const CONFIG_TAB = R"({"tabId":"t1","type":"config","demo":true})";
const char* const TR_1 = R"({"tabId":"t1","overlayId":"o1","type":"translation","resultId":"r1"})";
const char* const TR_2 = R"({"tabId":"t1","type":"translation","resultId":"r2"})";
const char* const TR_3 = R"({"tabId":"t1","overlayId":"o1","type":"translation","resultId":"r3"})";

// The configurations are published as o2, o1, tab, so the expected order tab, o1, o2 can only come
// from sorting by key and not from arrival. The overlay's replay lacks CONFIG_TAB and TR_2, since
// frames without an overlay id stay in the tab-wide topic; the background is the exception and
// reaches both.
TEST(TopicRegistry, ReplaysBackgroundThenConfigsInKeyOrderThenBacklog) {
  TopicRegistry registry;
  for (const char* text : {BACKGROUND, CONFIG_O2, CONFIG_O1, CONFIG_TAB, TR_1, TR_2, TR_3}) {
    registry.publish(frame(text));
  }
  auto tab_wide = subscribe(registry, TAB_WIDE);
  EXPECT_THAT(texts(tab_wide.subscription.replay),
              ElementsAre(BACKGROUND, CONFIG_TAB, CONFIG_O1, CONFIG_O2, TR_1, TR_2, TR_3));
  auto overlay = subscribe(registry, O1);
  EXPECT_THAT(texts(overlay.subscription.replay), ElementsAre(BACKGROUND, CONFIG_O1, TR_1, TR_3));
  auto other_tab = subscribe(registry, {"t2", std::nullopt});
  EXPECT_THAT(other_tab.subscription.replay, IsEmpty());
}

TEST(TopicRegistry, SubscribingCreatesTopicWithOnlyItsIds) {
  TopicRegistry registry;
  registry.publish(frame(BACKGROUND));
  EXPECT_THAT(registry.topics, IsEmpty());  // a background frame creates no topic
  // The topic is new and has no frames of its own. The background comes from the store kept per
  // tab, so even a first subscriber gets it.
  auto client = subscribe(registry, O2);
  EXPECT_THAT(texts(client.subscription.replay), ElementsAre(BACKGROUND));
  const auto& registration = registry.topics.at(O2).registration;
  EXPECT_EQ(registration.tab_id, "t1");
  EXPECT_EQ(registration.overlay_id, "o2");
  EXPECT_EQ(registration.session_id, std::nullopt);
  EXPECT_EQ(registration.session_name, std::nullopt);
  EXPECT_EQ(registry.topics.size(), 1u);
}

// Removing the second client also removes its topic, yet the next client there gets 2 and not 1. A
// late removal with an old id therefore cannot hit a newer client.
TEST(TopicRegistry, ClientIdsCountAcrossTopicsAndAreNotReused) {
  TopicRegistry registry;
  auto first = subscribe(registry, TAB_WIDE);
  auto second = subscribe(registry, O1);
  registry.remove_client(O1, second.subscription.client_id);
  auto third = subscribe(registry, O1);
  EXPECT_EQ(first.subscription.client_id, 0u);
  EXPECT_EQ(second.subscription.client_id, 1u);
  EXPECT_EQ(third.subscription.client_id, 2u);
}

// The counter stops at the largest value and does not wrap to 0. Starting at LARGEST - 1, the ids
// are LARGEST - 1, LARGEST and LARGEST again; the third client takes over the second one's entry,
// which closes that queue and leaves two clients.
TEST(TopicRegistry, ClientIdStaysAtLargestValueAndReplacesTheOlderClient) {
  constexpr auto LARGEST = std::numeric_limits<ClientId>::max();
  TopicRegistry registry;
  registry.next_client_id = LARGEST - 1;
  auto a = subscribe(registry, TAB_WIDE);
  auto b = subscribe(registry, TAB_WIDE);
  auto c = subscribe(registry, TAB_WIDE);
  EXPECT_EQ(a.subscription.client_id, LARGEST - 1);
  EXPECT_EQ(b.subscription.client_id, LARGEST);
  EXPECT_EQ(c.subscription.client_id, LARGEST);
  EXPECT_EQ(registry.next_client_id, LARGEST);
  EXPECT_TRUE(is_closed(b.receiver));
  EXPECT_EQ(registry.topics.at(TAB_WIDE).clients.size(), 2u);
}

// Removing an unknown client or topic changes nothing, so the other subscriber stays connected and
// the topic remains. Once the last client leaves, nothing is left to replay and the topic goes
// too.
TEST(TopicRegistry, RemoveClientClosesItsQueueAndDropsATopicOnlyFeedsMade) {
  TopicRegistry registry;
  auto leaving = subscribe(registry, O1);
  auto staying = subscribe(registry, O1);
  registry.remove_client(O1, leaving.subscription.client_id);
  registry.remove_client(O1, 99);                                                  // unknown client
  registry.remove_client({"gone", std::nullopt}, staying.subscription.client_id);  // unknown topic
  EXPECT_TRUE(is_closed(leaving.receiver));
  EXPECT_FALSE(is_closed(staying.receiver));
  EXPECT_TRUE(registry.topics.contains(O1));
  registry.remove_client(O1, staying.subscription.client_id);
  EXPECT_FALSE(registry.topics.contains(O1));
}

// A topic with something to replay stays without clients.
TEST(TopicRegistry, TopicWithBacklogOrConfigurationOutlivesItsLastClient) {
  struct Case {
    const char* name;
    // The published frame must carry overlay id o1, or it would not land in the topic under test.
    std::function<void(TopicRegistry&)> touch;
  };
  const Case cases[] = {
      {"backlog", [](TopicRegistry& registry) { registry.publish(frame(TR_3)); }},
      {"configuration", [](TopicRegistry& registry) { registry.publish(frame(CONFIG_O1)); }},
  };
  // A fresh registry per case keeps the backlog of the first from holding the topic alive in the
  // second.
  for (const Case& c : cases) {
    TopicRegistry registry;
    auto client = subscribe(registry, O1);
    c.touch(registry);
    registry.remove_client(O1, client.subscription.client_id);
    EXPECT_TRUE(registry.topics.contains(O1)) << c.name;
  }
  // A background frame belongs to the tab, not to the topic.
  TopicRegistry registry;
  // The background lands in the store per tab and leaves the topic itself empty, so the topic goes
  // with its client while the background waits for later subscribers.
  auto client = subscribe(registry, O1);
  registry.publish(frame(BACKGROUND));
  registry.remove_client(O1, client.subscription.client_id);
  EXPECT_FALSE(registry.topics.contains(O1));
  EXPECT_TRUE(registry.backgrounds.contains("t1"));
}

// Clearing the clients by hand leaves a topic with nobody in it. The removal then names an id that
// is already gone, and must still check whether the topic is empty; otherwise the topic would stay
// for good.
TEST(TopicRegistry, FeedOnlyTopicEmptiedByARebindLeavesWithTheNextRemoval) {
  TopicRegistry registry;
  auto client = subscribe(registry, TAB_WIDE);
  registry.topics.at(TAB_WIDE).clients.clear();
  registry.remove_client(TAB_WIDE, client.subscription.client_id);
  EXPECT_THAT(registry.topics, IsEmpty());
}

// TR_1 names o1 and goes to that overlay and the tab-wide topic. TR_2 names no overlay and goes to
// the tab-wide topic alone; it is not spread over the overlays.
TEST(TopicRegistry, FrameReachesItsOverlayTopicAndTabWideTopicOnly) {
  TopicRegistry registry;
  auto overlay = subscribe(registry, O1);
  auto tab_wide = subscribe(registry, TAB_WIDE);
  auto other_overlay = subscribe(registry, O2);
  auto other_tab = subscribe(registry, {"t2", std::nullopt});
  registry.publish(frame(TR_1));
  registry.publish(frame(TR_2));
  EXPECT_THAT(drain(overlay.receiver), ElementsAre(TR_1));
  EXPECT_THAT(drain(tab_wide.receiver), ElementsAre(TR_1, TR_2));
  EXPECT_THAT(drain(other_overlay.receiver), IsEmpty());
  EXPECT_THAT(drain(other_tab.receiver), IsEmpty());
  // One frame instance is shared, never copied per topic or client.
  EXPECT_EQ(registry.topics.at(O1).frames.front(), registry.topics.at(TAB_WIDE).frames.front());
}

// A queue holds 32 frames. The fast client is drained after each frame, while the slow one
// collects frames 0 to 31 and is still a client at that point. Frame 32 finds its queue full, so
// the client is removed and that frame is lost to it.
TEST(TopicRegistry, FullQueueDropsOnlyTheSlowClientWhichStillDrainsWhatWasQueued) {
  TopicRegistry registry;
  auto slow = subscribe(registry, TAB_WIDE);
  auto fast = subscribe(registry, TAB_WIDE);
  const auto tick = [](int i) { return R"({"tabId":"t1","type":"translation","n":)" + std::to_string(i) + "}"; };
  for (int i = 0; i < 32; ++i) {
    registry.publish(frame(tick(i)));
    EXPECT_EQ(drain(fast.receiver).size(), 1u);
  }
  EXPECT_EQ(registry.topics.at(TAB_WIDE).clients.size(), 2u);
  registry.publish(frame(tick(32)));
  EXPECT_THAT(drain(fast.receiver), ElementsAre(tick(32)));
  EXPECT_FALSE(registry.topics.at(TAB_WIDE).clients.contains(slow.subscription.client_id));
  EXPECT_TRUE(registry.topics.at(TAB_WIDE).clients.contains(fast.subscription.client_id));
  // Losing the sender does not discard queued frames: all 32 can still be read, and only then does
  // the queue report that it is closed.
  const auto queued = drain(slow.receiver);
  ASSERT_EQ(queued.size(), 32u);
  EXPECT_EQ(queued.front(), tick(0));
  EXPECT_EQ(queued.back(), tick(31));
  EXPECT_TRUE(is_closed(slow.receiver));
}

// Moving the receiver into a block-local variable destroys it at the closing brace. The registry
// is not told; it finds out when the next send fails.
TEST(TopicRegistry, ClientWhoseReceiverIsGoneIsDroppedAtNextFrame) {
  TopicRegistry registry;
  auto gone = subscribe(registry, O1);
  { auto released = std::move(gone.receiver); }
  registry.publish(frame(TR_1));
  EXPECT_THAT(registry.topics.at(O1).clients, IsEmpty());
}

struct ReplacementCase {
  const char* name;
  const char* first;
  const char* second;
  // Expected length of the tab-wide backlog after both frames: 1 if the second replaced the first,
  // 2 if it was appended.
  std::size_t tab_wide_frames;
};

void PrintTo(const ReplacementCase& c, std::ostream* os) { *os << c.name; }

class TranslationReplacementTest : public testing::TestWithParam<ReplacementCase> {};

// Two translations are the same if overlay, result id and language agree. The language is
// targetLanguage if that is a non-empty string, otherwise language, otherwise none. The tab-wide
// topic is used because frames of different overlays meet there.
TEST_P(TranslationReplacementTest, ReplacesOnlyTheSameOverlayResultAndTargetLanguage) {
  TopicRegistry registry;
  auto client = subscribe(registry, TAB_WIDE);
  registry.publish(frame(GetParam().first));
  registry.publish(frame(GetParam().second));
  const auto stored = backlog(registry, TAB_WIDE);
  EXPECT_EQ(stored.size(), GetParam().tab_wide_frames);
  // Holds in both outcomes, as a lone replaced frame is also the last one.
  EXPECT_EQ(stored.back(), text_of(frame(GetParam().second)));
  EXPECT_EQ(drain(client.receiver).size(), 2u);  // a replacing frame is still sent
}

// In "empty_target_falls_back_to_language" the first frame yields "de", and the second skips its
// empty target and yields "de" from language, so one frame remains. A missing, empty or numeric
// result id identifies nothing, so even two equal frames are both kept. The case names become test
// names and must therefore be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, TranslationReplacementTest,
    testing::Values(
        ReplacementCase{
            "same_target",
            R"({"tabId":"t1","overlayId":"o1","type":"translation","resultId":"r","targetLanguage":"de","isPartial":true})",
            R"({"tabId":"t1","overlayId":"o1","type":"translation","resultId":"r","targetLanguage":"de","isPartial":false})",
            1},
        ReplacementCase{"other_target", R"({"tabId":"t1","type":"translation","resultId":"r","targetLanguage":"de"})",
                        R"({"tabId":"t1","type":"translation","resultId":"r","targetLanguage":"fr"})", 2},
        ReplacementCase{"other_overlay", R"({"tabId":"t1","overlayId":"o1","type":"translation","resultId":"r"})",
                        R"({"tabId":"t1","overlayId":"o2","type":"translation","resultId":"r"})", 2},
        ReplacementCase{"overlay_and_none", R"({"tabId":"t1","overlayId":"o1","type":"translation","resultId":"r"})",
                        R"({"tabId":"t1","type":"translation","resultId":"r"})", 2},
        ReplacementCase{"empty_target_falls_back_to_language",
                        R"({"tabId":"t1","type":"translation","resultId":"r","targetLanguage":"de"})",
                        R"({"tabId":"t1","type":"translation","resultId":"r","targetLanguage":"","language":"de"})", 1},
        ReplacementCase{"non_string_target_falls_back_to_language",
                        R"({"tabId":"t1","type":"translation","resultId":"r","targetLanguage":7,"language":"de"})",
                        R"({"tabId":"t1","type":"translation","resultId":"r","language":"de"})", 1},
        ReplacementCase{"no_languages_match", R"({"tabId":"t1","type":"translation","resultId":"r"})",
                        R"({"tabId":"t1","type":"translation","resultId":"r","x":1})", 1},
        ReplacementCase{"language_and_none", R"({"tabId":"t1","type":"translation","resultId":"r","language":"de"})",
                        R"({"tabId":"t1","type":"translation","resultId":"r"})", 2},
        ReplacementCase{"result_ids_compared_exactly", R"({"tabId":"t1","type":"translation","resultId":"r"})",
                        R"({"tabId":"t1","type":"translation","resultId":"R"})", 2},
        ReplacementCase{"no_result_id", R"({"tabId":"t1","type":"translation","text":"a"})",
                        R"({"tabId":"t1","type":"translation","text":"a"})", 2},
        ReplacementCase{"empty_result_id", R"({"tabId":"t1","type":"translation","resultId":""})",
                        R"({"tabId":"t1","type":"translation","resultId":""})", 2},
        ReplacementCase{"numeric_result_id", R"({"tabId":"t1","type":"translation","resultId":1})",
                        R"({"tabId":"t1","type":"translation","resultId":1})", 2},
        // The stored frame's type is not examined.
        ReplacementCase{"replaces_clear_frame_with_result_id", R"({"tabId":"t1","type":"clear","resultId":"r"})",
                        R"({"tabId":"t1","type":"translation","resultId":"r"})", 1}),
    [](const testing::TestParamInfo<ReplacementCase>& info) { return std::string(info.param.name); });

// TR_3 arrives between the two forms of r1. The final form takes the place of the partial one
// ahead of TR_3 and does not move to the end, so a replay keeps the order in which results first
// appeared. Each topic has its own backlog, so the replacement has to happen in both.
TEST(TopicRegistry, ReplacementKeepsPositionInBothBacklogs) {
  TopicRegistry registry;
  const char* partial = R"({"tabId":"t1","overlayId":"o1","type":"translation","resultId":"r1","text":"he"})";
  const char* final_form = R"({"tabId":"t1","overlayId":"o1","type":"translation","resultId":"r1","text":"hello"})";
  registry.publish(frame(partial));
  registry.publish(frame(TR_3));
  registry.publish(frame(final_form));
  EXPECT_THAT(backlog(registry, O1), ElementsAre(final_form, TR_3));
  EXPECT_THAT(backlog(registry, TAB_WIDE), ElementsAre(final_form, TR_3));
}

TEST(TopicRegistry, BacklogKeepsTheNewestThirtyFrames) {
  TopicRegistry registry;
  const auto numbered = [](int i) {
    // Distinct result ids are needed here, as equal ones would replace each other and the backlog
    // would never reach its limit.
    return R"({"tabId":"t1","type":"translation","resultId":"r)" + std::to_string(i) + R"("})";
  };
  // Publishes r0 to r30, one more than the limit, so r0 is dropped and r1 becomes the oldest.
  for (int i = 0; i < 31; ++i) registry.publish(frame(numbered(i)));
  auto stored = backlog(registry, TAB_WIDE);
  ASSERT_EQ(stored.size(), BACKLOG_LIMIT_FRAMES);
  EXPECT_EQ(stored.front(), numbered(1));
  EXPECT_EQ(stored.back(), numbered(30));
  registry.publish(frame(numbered(5)));  // a replacement at the limit drops nothing
  stored = backlog(registry, TAB_WIDE);
  EXPECT_EQ(stored.size(), BACKLOG_LIMIT_FRAMES);
  EXPECT_EQ(stored.front(), numbered(1));
}

// Before the clear frame, the tab-wide backlog is TR_1, other, TR_2, TR_3. Clearing o1 takes out
// TR_1 and TR_3 and then appends the clear frame itself, so that a later subscriber replays it
// too.
TEST(TopicRegistry, ClearFrameForOverlayThinsTabWideBacklogAndEmptiesOverlayBacklog) {
  TopicRegistry registry;
  const char* other = R"({"tabId":"t1","overlayId":"o2","type":"translation","resultId":"x"})";
  for (const char* text : {CONFIG_O1, TR_1, other, TR_2, TR_3}) registry.publish(frame(text));
  const char* clear = R"({"tabId":"t1","overlayId":"o1","type":"clear"})";
  registry.publish(frame(clear));
  EXPECT_THAT(backlog(registry, O1), ElementsAre(clear));
  EXPECT_THAT(backlog(registry, TAB_WIDE), ElementsAre(other, TR_2, clear));
  EXPECT_THAT(backlog(registry, O2), ElementsAre(other));
  EXPECT_THAT(configs(registry, O1), ElementsAre(CONFIG_O1));  // configurations stay

  // Without an overlay id the clear frame empties the whole tab-wide backlog, but it does not
  // reach the topic of o2, whose backlog stays as it was.
  const char* clear_tab = R"({"tabId":"t1","type":"clear"})";
  registry.publish(frame(clear_tab));
  EXPECT_THAT(backlog(registry, TAB_WIDE), ElementsAre(clear_tab));
  EXPECT_THAT(backlog(registry, O2), ElementsAre(other));
}

// A newer configuration replaces the one with the same overlay id, and the tab-wide topic keeps
// one for each id plus one for none. The connected client still receives both versions as they
// arrive; CONFIG_TAB is absent from its queue because it names no overlay.
TEST(TopicRegistry, ConfigFramesAreKeptPerOverlayOutsideTheBacklog) {
  TopicRegistry registry;
  auto client = subscribe(registry, O1);
  registry.publish(frame(TR_1));
  const char* newer = R"({"tabId":"t1","overlayId":"o1","type":"config","locked":true})";
  registry.publish(frame(CONFIG_O1));
  registry.publish(frame(newer));
  registry.publish(frame(CONFIG_TAB));
  EXPECT_THAT(configs(registry, O1), ElementsAre(newer));
  EXPECT_THAT(configs(registry, TAB_WIDE), ElementsAre(CONFIG_TAB, newer));
  EXPECT_THAT(backlog(registry, O1), ElementsAre(TR_1));
  EXPECT_THAT(backlog(registry, TAB_WIDE), ElementsAre(TR_1));
  EXPECT_THAT(drain(client.receiver), ElementsAre(TR_1, CONFIG_O1, newer));
}

TEST(TopicRegistry, BackgroundGoesToEveryTopicOfItsTabAndReplacesThePreviousOne) {
  TopicRegistry registry;
  auto overlay = subscribe(registry, O1);
  auto tab_wide = subscribe(registry, TAB_WIDE);
  // Uses an overlay id that tab t1 also has, which shows that the tab decides who gets the
  // background.
  auto other_tab = subscribe(registry, {"t2", "o1"});
  const char* transparent = R"({"tabId":"t1","type":"background","background":"transparent"})";
  registry.publish(frame(BACKGROUND));
  registry.publish(frame(transparent));
  EXPECT_THAT(drain(overlay.receiver), ElementsAre(BACKGROUND, transparent));
  EXPECT_THAT(drain(tab_wide.receiver), ElementsAre(BACKGROUND, transparent));
  EXPECT_THAT(drain(other_tab.receiver), IsEmpty());
  EXPECT_THAT(backlog(registry, TAB_WIDE), IsEmpty());
  EXPECT_THAT(configs(registry, TAB_WIDE), IsEmpty());
  // Counts just the three subscribed topics, so the backgrounds added none. The check must come
  // before the next line, where subscribing to o2 creates a fourth.
  EXPECT_EQ(registry.topics.size(), 3u);
  EXPECT_THAT(texts(subscribe(registry, O2).subscription.replay), ElementsAre(transparent));
}

}  // namespace
}  // namespace dorvane_lib::overlay_server
