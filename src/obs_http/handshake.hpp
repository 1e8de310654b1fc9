#pragma once
// The WebSocket handshake helpers of the overlay server's vocabulary, kept beside the transport
// that carries them. Pure functions; any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "obs_http/request.hpp"

namespace dorvane_lib::overlay_server {

// The "Sec-WebSocket-Accept" value for a client's "Sec-WebSocket-Key": SHA-1 of the trimmed key
// followed by the RFC 6455 GUID, in padded standard Base64 (28 characters).
std::string websocket_accept_key(std::string_view key);

// The value of the first header whose name matches, ASCII letters compared without case.
std::optional<std::string> header_value(std::span<const obs_http::HttpHeader> headers, std::string_view name);

}  // namespace dorvane_lib::overlay_server
