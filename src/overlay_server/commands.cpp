/*
 * Carries out the publish, register and unregister commands on a server's topic registry. Each
 * command enters through with_runtime() and then locks the shared state, an order that all three
 * keep. Ids are trimmed before they become topic keys, so " a " and "a" name the same tab, and a
 * topic without an overlay id is the tab-wide one. The overloads without a server pass
 * obs_runtime() to the same code.
 */
#include "overlay_server/commands.hpp"

#include <algorithm>
#include <array>

#include "overlay_server/text.hpp"
#include "support/format.hpp"

namespace dorvane_lib::overlay_server {

namespace {

constexpr std::array<std::string_view, 4> FRAME_TYPES{FRAME_TYPE_TRANSLATION, FRAME_TYPE_CONFIG, FRAME_TYPE_BACKGROUND,
                                                      FRAME_TYPE_CLEAR};

// Changes only A to Z and leaves other bytes alone, so " Clear " becomes "clear".
std::string trimmed_ascii_lower(std::string_view text) {
  std::string out(trim_white_space(text));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Error poisoned() { return make_error(std::string(RUNTIME_LOCK_POISONED)); }

// An absent value leaves the stored one standing, so this can never clear a label.
void keep_or_replace(std::optional<std::string>& stored, std::optional<std::string> given) {
  if (given) stored = std::move(given);
}

}  // namespace

// Unreadable JSON fails before any lock is taken. The other two checks are worked out early but
// reported under the locks, so a poisoned lock is reported ahead of a missing tab id, and that
// ahead of an unknown type.
Status publish_frame(ObsServer& server, const nlohmann::json& value) {
  auto read = read_obs_frame(value);
  if (!read) return Error{read.error()};
  ObsFrame frame = std::move(read.value());
  frame.tab_id = std::string(trim_white_space(frame.tab_id));
  frame.overlay_id = normalize_opt(frame.overlay_id);
  frame.type = trimmed_ascii_lower(frame.type);
  const bool tab_id_missing = frame.tab_id.empty();
  const bool type_known = std::find(FRAME_TYPES.begin(), FRAME_TYPES.end(), frame.type) != FRAME_TYPES.end();
  std::string type = frame.type;
  // Encoded once, outside the locks; every topic and client shares this one instance.
  const FrameRef shared = tab_id_missing || !type_known ? nullptr : share_frame(std::move(frame));

  return server.with_runtime([&](ObsRuntime& runtime) -> Status {
    support::PoisonGuard guard(runtime.shared->mutex);
    if (guard.poisoned()) return poisoned();
    if (tab_id_missing) return make_error(std::string(FRAME_TAB_ID_REQUIRED));
    if (!type_known) return make_error(support::format(UNSUPPORTED_FRAME_TYPE, type));
    runtime.shared->state.registry.publish(shared);
    return {};
  });
}

Status register_topic(ObsServer& server, TopicRegistration topic) {
  return server.with_runtime([&](ObsRuntime& runtime) -> Status {
    support::PoisonGuard guard(runtime.shared->mutex);
    if (guard.poisoned()) return poisoned();
    TopicRegistration normalized;
    normalized.tab_id = std::string(trim_white_space(topic.tab_id));
    if (normalized.tab_id.empty()) return make_error(std::string(TAB_ID_REQUIRED));
    normalized.overlay_id = normalize_opt(topic.overlay_id);
    normalized.session_id = normalize_opt(topic.session_id);
    normalized.session_name = normalize_opt(topic.session_name);
    normalized.venue_name = normalize_opt(topic.venue_name);
    normalized.overlay_name = normalize_opt(topic.overlay_name);
    // `topic` is not moved from, because its language is looked at again below: a blank one and
    // one not given both normalise to none, yet only the blank one drops the stored label.
    normalized.language = normalize_opt(topic.language);

    auto& topics = runtime.shared->state.registry.topics;
    TopicKey key{normalized.tab_id, normalized.overlay_id};
    const auto existing = topics.find(key);
    if (existing == topics.end()) {
      topics[std::move(key)].registration = std::move(normalized);
      return {};
    }
    // An explicit registration ends the feed-only state of a topic that already exists.
    existing->second.feed_only = false;
    TopicRegistration& stored = existing->second.registration;
    keep_or_replace(stored.session_id, std::move(normalized.session_id));
    keep_or_replace(stored.session_name, std::move(normalized.session_name));
    keep_or_replace(stored.venue_name, std::move(normalized.venue_name));
    keep_or_replace(stored.overlay_name, std::move(normalized.overlay_name));
    // A blank language is given for an overlay that shows no captions: its label goes.
    if (topic.language && !normalized.language) {
      stored.language.reset();
    } else {
      keep_or_replace(stored.language, std::move(normalized.language));
    }
    return {};
  });
}

// Removing something that is not registered still succeeds. A blank overlay id normalises to none,
// so it removes the whole tab and not a single overlay.
Status unregister_topic(ObsServer& server, const std::string& tab_id, std::optional<std::string> overlay_id) {
  return server.with_runtime([&](ObsRuntime& runtime) -> Status {
    const std::string tab(trim_white_space(tab_id));
    if (tab.empty()) return make_error(std::string(TAB_ID_REQUIRED));
    support::PoisonGuard guard(runtime.shared->mutex);
    if (guard.poisoned()) return poisoned();
    const auto overlay = normalize_opt(overlay_id);
    TopicRegistry& registry = runtime.shared->state.registry;
    if (!overlay) {
      std::erase_if(registry.topics, [&](const auto& entry) { return entry.first.tab_id == tab; });
      registry.backgrounds.erase(tab);
      return {};
    }
    registry.topics.erase(TopicKey{tab, overlay});
    // Uses find() so that a missing tab-wide topic is not created just to be cleaned.
    const auto tab_wide = registry.topics.find(TopicKey{tab, std::nullopt});
    if (tab_wide != registry.topics.end()) {
      TopicState& state = tab_wide->second;
      // Stored state goes before the broadcast, and both happen under the same lock, so no publish
      // can come between them. The clear frame is given to this topic alone, without passing
      // through registry.publish().
      state.configs.erase(overlay);
      state.remove_overlay_frames(*overlay);
      TopicRegistry::broadcast(state, share_frame(ObsFrame{tab, overlay, std::string(FRAME_TYPE_CLEAR), {}}));
    }
    return {};
  });
}

Status publish_frame(const nlohmann::json& frame) { return publish_frame(obs_runtime(), frame); }

Status register_topic(TopicRegistration topic) { return register_topic(obs_runtime(), std::move(topic)); }

Status unregister_topic(const std::string& tab_id, std::optional<std::string> overlay_id) {
  return unregister_topic(obs_runtime(), tab_id, std::move(overlay_id));
}

}  // namespace dorvane_lib::overlay_server
