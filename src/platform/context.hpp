#pragma once
// The compiled-in application context: identity, windows, security policy, permission grants,
// link scope and the embedded front-end. Built once at start-up (app_config::build_context)
// and read-only afterwards, so it may be read from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "embedded/assets.hpp"

namespace dorvane_lib::platform {

// The process's status when start-up fails: the context, the framework or the setup hook.
inline constexpr int STARTUP_FAILURE_STATUS = 101;

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> pixels;  // width * height * 4 bytes, row-major RGBA
};

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string package_version;
  std::vector<std::string> authors;
  std::string description;
  std::string executable_name;
};

struct RgbColour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  bool operator==(const RgbColour&) const = default;
};

// One window: the configuration's windows and the ones pages create are described alike.
struct WindowConfig {
  std::string label;
  std::string url = "index.html";  // relative to the application scheme, or a dorvane:// address
  std::string title;
  std::optional<double> x, y;  // logical pixels; both or neither
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height;
  bool center = false;
  bool maximized = false;
  bool transparent = false;
  // Painted behind the page from the window's first frame on, so that a window waiting for its
  // page's first frame shows the page's own base colour; none leaves a transparent window clear.
  std::optional<RgbColour> background_color;
  bool title_bar_overlay = false;
  bool hidden_title = false;
  bool background_throttling = true;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool visible = true;
  bool focus = true;
  bool shadow = true;
};

struct LinkScope {
  std::vector<std::string> domains;  // a link must be https://<labels>.<domain>[/path]
};

struct Permission {
  std::string id;       // "allow-exit-app"
  std::string command;  // "exit_app"
};

// One event that windows of a set may send without holding "event|emit_to": only `event`, only
// to the window `target`, and only with a payload whose string member `subject_key` names the
// caller's own overlay (see is_overlay_window_of).
struct EmitGrant {
  std::string target;
  std::string event;
  std::string subject_key;
};

struct GrantSet {
  std::string name;
  std::vector<std::string> label_patterns;  // "*" matches any run of characters
  std::set<std::string> operations;         // command names and framework operation names
  std::vector<EmitGrant> emits{};
};

struct SecurityPolicies {
  std::string production;
  std::string development;
};

struct AppContext {
  Identity identity;
  std::vector<WindowConfig> windows;
  SecurityPolicies policies;
  bool development_build = false;
  std::string development_url;  // only used by a development build
  LinkScope link_scope;
  std::vector<Permission> manifest;
  std::vector<GrantSet> grants;
  RgbaImage default_icon;
  embedded::EmbeddedAssets assets;
  std::vector<std::string_view> injected_scripts;  // run at document start in every page
};

// The operations the calling window's label is granted: the union of every matching set.
std::set<std::string> operations_for_label(const AppContext& context, std::string_view label);
bool is_allowed(const AppContext& context, std::string_view label, std::string_view operation);
bool label_matches(std::string_view pattern, std::string_view label);
// The emit grants of every set that matches the label.
std::vector<EmitGrant> emit_grants_for_label(const AppContext& context, std::string_view label);
// True when `label` is the window of overlay `overlay_id`: "ov-<sessionId>-<overlay_id>" with a
// non-empty session id and overlay id.
bool is_overlay_window_of(std::string_view label, std::string_view overlay_id);

// True when the link-opening plug-in may open `url` in the system browser.
bool link_in_scope(const LinkScope& scope, std::string_view url);

// The policy sent with one served page: the active policy with the injected-script hashes
// (and the page's own hashes) added to script-src and `nonce` added to script-src and style-src.
std::string page_policy(const AppContext& context, std::string_view page_path, std::string_view nonce);

}  // namespace dorvane_lib::platform
