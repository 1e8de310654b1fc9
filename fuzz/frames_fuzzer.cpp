// The frame and registration readers over arbitrary JSON, and what the caption commands then do
// with the frames.
//
// Input: a JSON text; an array is also taken as a sequence of frames and registrations.
// Invariants: a frame that reads keeps every member apart from "tabId", "overlayId" and "type"
// in `further`, and encodes to a text that reads back as the same object (a null "overlayId"
// left out); a registration read from an object carries its "tabId"; after the commands have
// stored the frames, no backlog holds more than 30 frames or any type but "translation" and
// "clear", and a client that never reads has at most 32 frames waiting before it is dropped.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "overlay_server/commands.hpp"
#include "overlay_server/frames.hpp"
#include "overlay_server/lifecycle.hpp"
#include "overlay_server/topic_registry.hpp"

namespace {

using namespace dorvane_lib::overlay_server;
using nlohmann::json;

class NoAssets final : public AssetSource {
 public:
  std::optional<std::string> load(std::string_view) const override { return std::nullopt; }
};

// One server for the whole run, on a free loopback port; nothing ever connects to it.
ObsServer& server() {
  static ObsServer* const instance = [] {
    ServerOptions options;
    options.lan_address_probe = [] { return std::optional<std::string>(); };
    options.lan_listen_host = "127.0.0.1";
    auto* made = new ObsServer(options);
    FUZZ_CHECK(made->start(0, std::make_shared<NoAssets>()).ok());
    return made;
  }();
  return *instance;
}

void check_frame_reader(const json& value) {
  auto read = read_obs_frame(value);
  if (!read) {
    FUZZ_CHECK(!read.error().empty());
    return;
  }
  const ObsFrame& frame = read.value();
  FUZZ_CHECK(value.is_object());
  for (const char* own : {"tabId", "overlayId", "type"}) FUZZ_CHECK(!frame.further.contains(own));

  auto encoded = encode_frame_json(frame);
  FUZZ_CHECK(encoded.ok());
  FUZZ_CHECK(encoded.value().starts_with(R"({"tabId":)"));
  json expected = value;
  if (expected.contains("overlayId") && expected["overlayId"].is_null()) expected.erase("overlayId");
  FUZZ_CHECK(json::parse(encoded.value()) == expected);
}

void check_registration_reader(const json& value) {
  auto read = read_topic_registration(value);
  if (!read) {
    FUZZ_CHECK(!read.error().empty());
    return;
  }
  FUZZ_CHECK(value.is_object() || value.is_array());
  if (value.is_object()) FUZZ_CHECK(value.at("tabId") == read.value().tab_id);
  if (value.is_array()) FUZZ_CHECK(!value.empty() && value.size() <= 7 && value[0] == read.value().tab_id);
}

// Feeds the values to the commands while one client per topic never reads, then checks what the
// registry holds and what waits in the clients' queues.
void check_commands(const std::vector<json>& values) {
  const SharedHandle shared = server().shared();
  std::vector<FrameReceiver> receivers;
  for (const json& value : values) {
    if (auto registration = read_topic_registration(value)) (void)register_topic(server(), registration.value());
    (void)publish_frame(server(), value);
    if (value.is_object() && value.contains("unregister") && value["unregister"].is_string()) {
      const auto overlay = value.contains("overlayId") && value["overlayId"].is_string()
                               ? std::optional<std::string>(value["overlayId"].get<std::string>())
                               : std::nullopt;
      (void)unregister_topic(server(), value["unregister"].get<std::string>(), overlay);
    }
    dorvane_lib::support::PoisonGuard guard(shared->mutex);
    for (auto& [key, topic] : shared->state.registry.topics) {
      if (!topic.clients.empty()) continue;
      auto [sender, receiver] = make_client_queue();
      (void)shared->state.registry.add_client(key, std::move(sender));
      receivers.push_back(std::move(receiver));
    }
  }
  {
    dorvane_lib::support::PoisonGuard guard(shared->mutex);
    for (const auto& [key, topic] : shared->state.registry.topics) {
      FUZZ_CHECK(!key.tab_id.empty());
      FUZZ_CHECK(topic.registration.tab_id == key.tab_id && topic.registration.overlay_id == key.overlay_id);
      FUZZ_CHECK(topic.frames.size() <= BACKLOG_LIMIT_FRAMES);
      for (const FrameRef& stored : topic.frames) {
        FUZZ_CHECK(stored->frame.type == FRAME_TYPE_TRANSLATION || stored->frame.type == FRAME_TYPE_CLEAR);
        FUZZ_CHECK(stored->json.ok());
      }
      for (const auto& [overlay, config] : topic.configs) FUZZ_CHECK(config->frame.type == FRAME_TYPE_CONFIG);
    }
    for (const auto& [tab, background] : shared->state.registry.backgrounds) {
      FUZZ_CHECK(background->frame.type == FRAME_TYPE_BACKGROUND && background->frame.tab_id == tab);
    }
    // The next run starts from an empty registry; dropping the senders closes the queues.
    shared->state.registry = TopicRegistry{};
  }
  for (FrameReceiver& receiver : receivers) {
    std::size_t waiting = 0;
    FrameRef frame;
    while (receiver.receive_for(std::chrono::seconds(0), frame) == ReceiveOutcome::Received) ++waiting;
    FUZZ_CHECK(waiting <= CLIENT_QUEUE_CAPACITY_FRAMES);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const json value = json::parse(data, data + size, nullptr, false);
  if (value.is_discarded()) return 0;
  check_frame_reader(value);
  check_registration_reader(value);
  std::vector<json> values{value};
  if (value.is_array()) {
    for (const json& element : value) {
      check_frame_reader(element);
      check_registration_reader(element);
      values.push_back(element);
    }
  }
  check_commands(values);
  return 0;
}
