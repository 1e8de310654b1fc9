#pragma once
// The "/ws" caption feed: the upgrade checks, the hand-over to the topic registry, and the
// session with its reader (the connection thread) and its push thread.
//
// Each session runs on the connection thread that received the upgrade, which keeps its
// connection slot for the whole session, plus one push thread. The shared state's lock is taken
// twice per session (registration and removal), never while a socket is written or the
// writer's mutex is held. Nothing here is logged.

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "obs_http/request.hpp"
#include "obs_websocket/writer.hpp"
#include "overlay_server/routing_rules.hpp"
#include "overlay_server/shared_state.hpp"
#include "overlay_server/topic_registry.hpp"

namespace dorvane_lib::overlay_server {

inline constexpr std::string_view METHOD_NOT_ALLOWED_TEXT = "Method not allowed";
inline constexpr std::string_view BAD_REQUEST_TEXT = "Bad request";
inline constexpr std::string_view MISSING_TAB_TEXT = "Missing tab";
inline constexpr std::string_view MISSING_KEY_TEXT = "Missing key";
inline constexpr std::string_view WRITER_POISONED_TEXT = "websocket writer poisoned";
// A longer tab or overlay id (trimmed) is refused with 400 "Bad request".
inline constexpr std::size_t MAX_FEED_ID_BYTES = 256;

// Refuses with a plain-text answer, or answers 101, registers the client and runs its session
// to the end. Returns when the request is refused or the session is over.
// `admitted_at` is the rebind count under which the request passed its access check.
void handle_ws_upgrade(SharedHandle shared, obs_http::HttpRequest request, const QueryMap& query,
                       std::uint64_t admitted_at);

// Registers an upgraded feed with the topic registry and runs its session to the end. A feed
// admitted under an older rebind count than the state's is not registered; its session ends at
// once with going away (1001), as the rebind ended the feeds it dropped.
void serve_feed(SharedHandle shared, TopicKey key, obs_http::TcpStream stream, std::uint64_t admitted_at);

enum class PushEnd { finished, failed };

// Writes the initial frames, then every frame from the queue, each as one text message, until
// the queue is closed (finished) or a write fails (failed). Each wake takes everything queued
// and writes it in one gathered write; no frame allocates. Also gives up, as failed, when it
// finds `session_over` set while waiting, so that a queue the registry could not release never
// holds up the end of its session.
PushEnd push_frames(obs_websocket::LockedWsWriter& writer, std::vector<FrameRef> initial, FrameReceiver& receiver,
                    const std::atomic<bool>& session_over);

// Runs one session on the calling thread: set-up, the read loop with its idle pings, then the
// end in order (shutdown, `on_end` once, waiting for the push thread). Fails only while setting
// the connection up, before anything is sent; `on_end` is then not run.
Status serve(obs_http::TcpStream stream, const WsSettings& settings, std::vector<FrameRef> initial,
             FrameReceiver receiver, std::function<void()> on_end);

}  // namespace dorvane_lib::overlay_server
