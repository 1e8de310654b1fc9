/*
 * Keeps recent caption frames per topic and fans new ones out to client queues. publish sorts a
 * frame by type: a background goes to the topics its tab already has, while other frames are
 * stored and offered in their own topic and, when they name an overlay, in the tab-wide one too.
 * add_client returns the stored frames as a list to send ahead of the newcomer's queue. The maps
 * are changed without locking here, so the caller must hold the shared state's mutex throughout
 * each call.
 */
#include "overlay_server/topic_registry.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <string_view>

namespace dorvane_lib::overlay_server {
namespace {

// The member's text when it is a non-empty JSON string.
const std::string* non_empty_string_member(const ObsFrame& frame, std::string_view key) {
  const auto member = frame.further.find(key);
  if (member == frame.further.end() || !member->second.is_string()) return nullptr;
  const auto& text = member->second.get_ref<const std::string&>();
  return text.empty() ? nullptr : &text;
}

// "targetLanguage" wins; "language" is read only when the first is missing, empty or not a string.
const std::string* target_language(const ObsFrame& frame) {
  if (const auto* target = non_empty_string_member(frame, "targetLanguage")) return target;
  return non_empty_string_member(frame, "language");
}

// Two absent texts count as equal, so results without a language can still replace each other.
bool same_optional_text(const std::string* left, const std::string* right) {
  if (left == nullptr || right == nullptr) return left == right;
  return *left == *right;
}

// A later form of the same result: same overlay, same "resultId", same target language.
bool replaces(const ObsFrame& stored, const ObsFrame& incoming, const std::string& result_id) {
  if (stored.overlay_id != incoming.overlay_id) return false;
  const auto* stored_result_id = non_empty_string_member(stored, "resultId");
  if (stored_result_id == nullptr || *stored_result_id != result_id) return false;
  return same_optional_text(target_language(stored), target_language(incoming));
}

void store_in_topic(TopicState& state, const FrameRef& shared) {
  const ObsFrame& frame = shared->frame;
  // From now on the topic outlives its last client, since remove_client erases only feed-only
  // topics.
  state.feed_only = false;
  if (frame.type == FRAME_TYPE_TRANSLATION) {
    const auto* result_id = non_empty_string_member(frame, "resultId");
    // Without a "resultId" there is nothing to match on, so the frame is appended. A match is
    // overwritten in place and keeps its position in the backlog.
    const auto match = result_id == nullptr
                           ? state.frames.end()
                           : std::find_if(state.frames.begin(), state.frames.end(), [&](const FrameRef& stored) {
                               return replaces(stored->frame, frame, *result_id);
                             });
    if (match != state.frames.end()) {
      *match = shared;
    } else {
      state.frames.push_back(shared);
    }
  } else if (frame.type == FRAME_TYPE_CLEAR) {
    // On the tab-wide topic, clearing one overlay must leave the other overlays' captions. The
    // clear frame itself is stored afterwards, so later clients replay it.
    if (!state.registration.overlay_id && frame.overlay_id) {
      state.remove_overlay_frames(*frame.overlay_id);
    } else {
      state.frames.clear();
    }
    state.frames.push_back(shared);
  } else if (frame.type == FRAME_TYPE_CONFIG) {
    state.configs.insert_or_assign(frame.overlay_id, shared);
  }
  while (state.frames.size() > BACKLOG_LIMIT_FRAMES) state.frames.pop_front();
  TopicRegistry::broadcast(state, shared);
}

}  // namespace

std::pair<FrameSender, FrameReceiver> make_client_queue() {
  return make_bounded_queue<FrameRef>(CLIENT_QUEUE_CAPACITY_FRAMES);
}

std::size_t TopicKeyHash::operator()(const TopicKey& key) const {
  const std::hash<std::string> hash;
  std::size_t seed = hash(key.tab_id);
  if (key.overlay_id) seed ^= hash(*key.overlay_id) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  return seed;
}

void TopicState::remove_overlay_frames(const std::string& overlay_id) {
  std::erase_if(frames, [&](const FrameRef& stored) { return stored->frame.overlay_id == overlay_id; });
}

TopicState& TopicRegistry::find_or_create_topic(TopicKey key) {
  // Creation moves the key into the map, so the ids are copied from entry->first and not from the
  // moved-from key.
  const auto [entry, created] = topics.try_emplace(std::move(key));
  if (created) {
    entry->second.registration.tab_id = entry->first.tab_id;
    entry->second.registration.overlay_id = entry->first.overlay_id;
  }
  return entry->second;
}

ClientSubscription TopicRegistry::add_client(TopicKey key, FrameSender sender) {
  ClientSubscription subscription;
  const auto background = backgrounds.find(key.tab_id);
  // Checked before the key is moved away below. Only a topic created here becomes feed-only; an
  // existing one keeps its flag.
  const bool created = !topics.contains(key);
  TopicState& state = find_or_create_topic(std::move(key));
  if (created) state.feed_only = true;

  subscription.client_id = next_client_id;
  if (next_client_id != std::numeric_limits<ClientId>::max()) ++next_client_id;
  state.clients.insert_or_assign(subscription.client_id, std::move(sender));

  auto& replay = subscription.replay;
  // One background, two configurations and a full backlog make 1 + 2 + 30 = 33 frames, more than
  // the 32 a client queue holds; the replay list has no such limit.
  replay.reserve((background != backgrounds.end() ? 1 : 0) + state.configs.size() + state.frames.size());
  if (background != backgrounds.end()) replay.push_back(background->second);
  for (const auto& [overlay_id, config] : state.configs) replay.push_back(config);
  replay.insert(replay.end(), state.frames.begin(), state.frames.end());
  return subscription;
}

void TopicRegistry::remove_client(const TopicKey& key, ClientId client_id) {
  const auto topic = topics.find(key);
  if (topic == topics.end()) return;
  TopicState& state = topic->second;
  state.clients.erase(client_id);
  if (state.feed_only && state.clients.empty() && state.frames.empty() && state.configs.empty()) topics.erase(topic);
}

void TopicRegistry::publish(const FrameRef& shared) {
  const ObsFrame& frame = shared->frame;
  if (frame.type == FRAME_TYPE_BACKGROUND) {
    for (auto& [key, state] : topics) {
      if (key.tab_id == frame.tab_id) broadcast(state, shared);
    }
    // Kept even when the tab has no topic yet; add_client replays it to later clients.
    backgrounds.insert_or_assign(frame.tab_id, shared);
    return;
  }
  store_in_topic(find_or_create_topic({frame.tab_id, frame.overlay_id}), shared);
  if (frame.overlay_id) store_in_topic(find_or_create_topic({frame.tab_id, std::nullopt}), shared);
}

void TopicRegistry::broadcast(TopicState& state, const FrameRef& frame) {
  for (auto client = state.clients.begin(); client != state.clients.end();) {
    if (client->second.try_send(frame) == SendOutcome::Sent) {
      ++client;
    } else {
      // erase returns the next client, so the loop advances by hand only in the other branch;
      // stepping again here would skip one.
      client = state.clients.erase(client);
    }
  }
}

}  // namespace dorvane_lib::overlay_server
