#pragma once
// The three JSON records that cross between the front-end, the overlay server and the
// browser-source pages: caption frames, topic registrations and the server info.
// Readers examine object members in ascending byte order of their keys (nlohmann::json's
// order); callers holding a bridge value convert it with nlohmann::json(value) first.
// Stateless; callable from any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/result.hpp"

namespace dorvane_lib::overlay_server {

inline constexpr std::string_view FRAME_TYPE_TRANSLATION = "translation";
inline constexpr std::string_view FRAME_TYPE_CONFIG = "config";
inline constexpr std::string_view FRAME_TYPE_BACKGROUND = "background";
inline constexpr std::string_view FRAME_TYPE_CLEAR = "clear";

// Reader failure texts.
inline constexpr std::string_view INVALID_TYPE_TEXT = "invalid type: {}, expected {}";
inline constexpr std::string_view MISSING_FIELD_TEXT = "missing field `{}`";
inline constexpr std::string_view INVALID_LENGTH_TEXT = "invalid length {}, expected {}";

struct ObsFrame {
  std::string tab_id;
  std::optional<std::string> overlay_id;
  std::string type;
  // Every other top-level member, unchanged; never holds "tabId", "overlayId" or "type".
  nlohmann::json::object_t further;
};

struct TopicRegistration {
  std::string tab_id;
  std::optional<std::string> overlay_id;
  std::optional<std::string> session_id;
  std::optional<std::string> session_name;
  std::optional<std::string> venue_name;
  std::optional<std::string> overlay_name;
  std::optional<std::string> language;
};

struct ObsServerInfo {
  std::string bind_host;
  std::string display_host;
  std::uint16_t port = 0;
  bool lan_enabled = false;
  std::optional<std::string> lan_token;
};

// How a failure text names an unexpected JSON value: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

// Any JSON value in; the frame, or the failure text that the publish command returns unchanged.
Result<ObsFrame> read_obs_frame(const nlohmann::json& value);

// Accepts the object form and the array form (positions in field order).
Result<TopicRegistration> read_topic_registration(const nlohmann::json& value);

// Compact JSON: "tabId", "overlayId" (only when present), "type", then the further members in
// ascending key order. Fails only when the JSON writer does (for example on invalid UTF-8),
// with the writer's message.
Result<std::string> encode_frame_json(const ObsFrame& frame);

// Members "bindHost", "displayHost", "port", "lanEnabled", "lanToken" in this order;
// "lanToken" is null when there is no token, never left out.
nlohmann::ordered_json server_info_to_json(const ObsServerInfo& info);

// A frame as the registry keeps and sends it: immutable once built, one instance shared by every
// backlog, configuration slot, replay list and client queue that holds it, so fan-out copies a
// pointer, not the frame or its text. `json` is encoded once; its failure, should the writer
// report one, is what a push thread meets as a failed send.
struct SharedFrame {
  ObsFrame frame;
  Result<std::string> json;
};
using FrameRef = std::shared_ptr<const SharedFrame>;

FrameRef share_frame(ObsFrame frame);

}  // namespace dorvane_lib::overlay_server
