#pragma once
// The bodies of the caption commands "obs_publish_frame", "obs_register_topic" and
// "obs_unregister_topic". Each holds the server's runtime mutex for its whole call and the
// shared state's inside it; every check comes before the first change, so a failure leaves the
// registry as it was. Error texts reach the front-end unchanged. Called on the thread that
// serves native commands; no socket is written (frames only go to client queues).

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "overlay_server/frames.hpp"
#include "overlay_server/lifecycle.hpp"
#include "support/result.hpp"

namespace dorvane_lib::overlay_server {

inline constexpr std::string_view FRAME_TAB_ID_REQUIRED = "frame.tabId is required";
inline constexpr std::string_view TAB_ID_REQUIRED = "tabId is required";
inline constexpr std::string_view UNSUPPORTED_FRAME_TYPE = "unsupported frame type '{}'";

// Reads, normalises (trimmed ids, blank overlay id as none, trimmed ASCII-lower-case type) and
// stores the frame by its type, offering it to the clients of every topic it reaches.
Status publish_frame(ObsServer& server, const nlohmann::json& frame);
// Creates the topic, or adds and changes its labels; a label given blank or not at all keeps
// the stored one.
Status register_topic(ObsServer& server, TopicRegistration topic);
// Without an overlay id: every topic of the tab and its background frame. With one: that
// overlay's topic, and its configuration and frames in the tab-wide topic, whose clients then
// get a "clear" frame for it. Removing a topic ends its clients' feeds.
Status unregister_topic(ObsServer& server, const std::string& tab_id, std::optional<std::string> overlay_id);

// The same on the process-wide server.
Status publish_frame(const nlohmann::json& frame);
Status register_topic(TopicRegistration topic);
Status unregister_topic(const std::string& tab_id, std::optional<std::string> overlay_id);

}  // namespace dorvane_lib::overlay_server
