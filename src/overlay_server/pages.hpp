#pragma once
// The HTML pages the overlay server writes itself: the setup page and the placeholder pages.
// Each is one line of fixed fragments; every variable value passes once through html_escape.
// None of these fails, blocks or keeps state.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "obs_http/response.hpp"
#include "overlay_server/frames.hpp"

namespace dorvane_lib::overlay_server {

struct SharedState;

// What the setup page shows, copied out of the shared state so that the page is rendered
// after its lock is released.
struct SetupPageView {
  std::uint16_t port = 0;
  std::string bind_host;
  std::string display_host;
  bool lan_enabled = false;
  std::optional<std::string> lan_token;
  // One per topic, in no particular order.
  std::vector<TopicRegistration> registrations;
};

// The page background of a placeholder page. `hex` is six hexadecimal digits as written, without
// "#"; empty for transparent.
struct BackgroundMode {
  enum class Kind { Transparent, Chroma, Solid };
  Kind kind = Kind::Transparent;
  std::string hex;
  bool operator==(const BackgroundMode&) const = default;
};

inline constexpr std::string_view MESSAGE_LANGUAGE_NOT_ENABLED = "language not enabled - add it in the app";
inline constexpr std::string_view MESSAGE_BUNDLE_NOT_FOUND = "overlay bundle not found - build source/overlay first";
inline constexpr std::string_view INTERNAL_ERROR_PAGE = "<html><body>Internal error</body></html>";

// Replaces & < > " ' by their entities ("&" first, so inserted entities stay intact).
std::string html_escape(std::string_view text);

// Adds "?t=<token>" (or "&t=<token>" when the address already has a "?"); unchanged without one.
std::string append_token(std::string address, const std::optional<std::string>& token);

// The caller holds the shared state's lock.
SetupPageView setup_page_view(const SharedState& state);

// The setup page.
std::string index_html(const SetupPageView& view);

// Renders the setup page; index_html, or a test's stand-in that pauses mid-way.
using SetupPageRenderer = std::function<std::string(const SetupPageView&)>;

std::string placeholder_html(std::string_view message, BackgroundMode background);

// Status 200, "text/html; charset=utf-8", the page as body.
obs_http::HttpResponse html_response(std::string html);

}  // namespace dorvane_lib::overlay_server
