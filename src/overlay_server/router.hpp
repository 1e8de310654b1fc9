#pragma once
// Request routing and access control: Host and Origin rules by mode, the LAN token, and the
// routes (setup page, embedded files, the "/ws" feed, browser-source pages, 404 otherwise).
// Runs on the connection threads, many at once; takes only the shared state's lock, at most
// twice per request, and writes no answer, loads no file and renders no page while holding it.
// Nothing is logged.

#include "obs_http/request.hpp"
#include "overlay_server/shared_state.hpp"

namespace dorvane_lib::overlay_server {

inline constexpr std::string_view FORBIDDEN_TEXT = "Forbidden";
inline constexpr std::string_view NOT_FOUND_TEXT = "Not found";
inline constexpr std::string_view INTERNAL_ERROR_TEXT = "Internal error";

// Writes exactly one answer, or hands the connection to the feed session for "/ws". Every
// method gets the same answers; only "/ws" has a method rule.
void handle_request(SharedHandle shared, obs_http::HttpRequest request);

}  // namespace dorvane_lib::overlay_server
