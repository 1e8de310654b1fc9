/*
 * Assembles the application context from compiled-in settings: identity, main window,
 * content-security policies, link scope, permission manifest, window grants and embedded assets.
 * build_context is the entry point, and the helpers above it each produce one piece.
 * permitted_commands feeds both the manifest and the main window's grants, so those two stay in
 * step. The version and the label patterns are matched against regular expressions on the way, and
 * a mismatch throws before any context is returned.
 */
#include "app_config/context.hpp"

#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app_config/settings.hpp"
#include "embedded/generated.hpp"

namespace dorvane_lib::app_config {

namespace {

using platform::EmitGrant;
using platform::GrantSet;
using platform::Permission;

std::string wildcard(std::string_view scheme, std::string_view domain) {
  return std::string(scheme) + "://*." + std::string(domain);
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<Directive> directives(bool development) {
  const std::string storage = wildcard("https", STORAGE_DOMAIN);
  // The inner single quotes belong to the policy syntax: without them self would be read as a host
  // name.
  std::vector<std::string> script{"'self'"};
  std::vector<std::string> style{"'self'"};
  // Only script-src and style-src differ between the two policies; the other directives are the
  // same in both.
  if (development) {
    script.push_back("'unsafe-eval'");
    style.push_back("'unsafe-inline'");
  }
  // A kind of load without a directive of its own here, such as object-src, falls back to
  // default-src and so to the page's own origin.
  return {
      {"default-src", {"'self'"}},
      {"script-src", script},
      {"style-src", style},
      {"media-src", {"'self'", storage, "blob:"}},
      {"img-src", {"'self'", "data:", storage}},
      {"font-src", {"'self'", "data:"}},
      {"connect-src",
       {"'self'", wildcard("https", SERVICE_DOMAIN), wildcard("wss", SERVICE_DOMAIN),
        wildcard("https", SECOND_BRAND_DOMAIN), wildcard("wss", SECOND_BRAND_DOMAIN), storage, "ws://localhost:*",
        "wss://localhost:*", "http://localhost:*", "https://localhost:*"}},
  };
}

// Puts "; " before every directive but the first, so nothing trails: default-src with 'self' and
// font-src with 'self' and data: join as "default-src 'self'; font-src 'self' data:".
std::string join_policy(const std::vector<Directive>& list) {
  std::string policy;
  for (const auto& directive : list) {
    if (!policy.empty()) policy += "; ";
    policy += directive.name;
    for (const auto& source : directive.sources) policy += " " + source;
  }
  return policy;
}

// Commands a page may call, each with its own permission. keychain_clear has none.
const std::vector<std::string>& permitted_commands() {
  // Built once on first use and then shared by reference. A command added here gains a manifest
  // entry and a grant for the main window; an overlay window gets it only if grant_sets names it
  // there as well.
  static const std::vector<std::string> commands = {"exit_app",           "held_sessions",       "keychain_get",        "keychain_remove",
                                                    "keychain_set",       "obs_get_server_info", "obs_publish_frame",
                                                    "obs_register_topic", "obs_set_lan_mode",    "obs_unregister_topic",
                                                    "set_click_through",  "set_quit_protection", "set_schedule_alarms",
                                                    "set_wake_lock",      "system_clock_format"};
  return commands;
}

std::vector<Permission> manifest() {
  std::vector<Permission> permissions;
  for (const auto& command : permitted_commands()) {
    std::string id = "allow-" + command;
    // Only the identifier changes its underscores to hyphens: "set_wake_lock" yields
    // "allow-set-wake-lock", while the command keeps its own spelling.
    for (auto& c : id) {
      if (c == '_') c = '-';
    }
    permissions.push_back({id, command});
  }
  return permissions;
}

// Every set starts from the framework's read-only queries.
std::set<std::string> default_operations() {
  return {"app|name",          "app|version",           "app|identifier",        "app|bundle_type",
          "window|list",       "window|outer_position", "window|inner_position", "window|outer_size",
          "window|inner_size", "window|scale_factor",   "window|is_maximized",   "window|is_minimized",
          "window|is_visible", "window|is_focused",     "window|title"};
}

// The main window sends any event; an overlay window only reports its own moves to it.
const std::set<std::string> EMIT_OPERATIONS = {"event|emit", "event|emit_to"};
const EmitGrant OVERLAY_MOVE_REPORT{"control", "overlay-moved", "overlayId"};

// Inserted into all three grant sets, so an operation added here reaches the main, overlay and qr
// windows at once.
const std::vector<std::string> SHARED_WINDOW_OPERATIONS = {"window|show",
                                                           "window|hide",
                                                           "window|close",
                                                           "window|set_position",
                                                           "window|set_size",
                                                           "window|set_always_on_top",
                                                           "window|set_ignore_cursor_events",
                                                           "window|start_dragging"};

std::vector<GrantSet> grant_sets() {
  GrantSet main{"main-window", {"control"}, default_operations()};
  for (const auto& command : permitted_commands()) main.operations.insert(command);
  main.operations.insert({"log|write", "opener|open_url", "window|create", "window|maximize", "window|unmaximize",
                          "window|toggle_maximize", "window|minimize", "window|set_focus"});
  main.operations.insert(SHARED_WINDOW_OPERATIONS.begin(), SHARED_WINDOW_OPERATIONS.end());
  main.operations.insert(EMIT_OPERATIONS.begin(), EMIT_OPERATIONS.end());

  // The pattern "qr-*" is listed both here and in the qr set, while the plain label "qr" is only
  // in the latter, which carries neither click-through nor an emit grant.
  GrantSet overlay{"overlay", {"ov-*", "qr-*"}, default_operations()};
  overlay.operations.insert({"set_click_through", "window|start_resize_dragging"});
  // Overlays receive no "event|emit" operation; this one entry is the only emit granted to them.
  overlay.emits = {OVERLAY_MOVE_REPORT};
  overlay.operations.insert(SHARED_WINDOW_OPERATIONS.begin(), SHARED_WINDOW_OPERATIONS.end());

  GrantSet qr{"qr", {"qr", "qr-*"}, default_operations()};
  qr.operations.insert(SHARED_WINDOW_OPERATIONS.begin(), SHARED_WINDOW_OPERATIONS.end());
  return {main, overlay, qr};
}

// The thrown text names the failing part, for example "invalid application configuration:
// version".
void require_parses(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error("invalid application configuration: " + what);
}

}  // namespace

std::string production_policy() { return join_policy(directives(false)); }
std::string development_policy() { return join_policy(directives(true)); }

platform::AppContext build_context(embedded::EmbeddedAssets assets) {
  // Three numbers without leading zeros, then optional pre-release and build suffixes: "0.1.0" and
  // "1.2.3-beta.1+5" match, "1.2" and "01.2.0" do not.
  static const std::regex semver(R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$)");
  static const std::regex label_pattern(R"(^[A-Za-z0-9*_-]+$)");
  static const std::regex local_address(R"(^https?://localhost:\d{1,5}$)");

  platform::AppContext context;
  // Filled by position, so these values must keep the order of the identity's fields; the product
  // name and the version each appear twice.
  context.identity = {
      std::string(PRODUCT_NAME), std::string(VERSION), std::string(IDENTIFIER),    std::string(PRODUCT_NAME),
      std::string(VERSION),      {"Kestrevo"},         "Live translation overlay", "dorvane"};
  require_parses(std::regex_match(context.identity.version, semver), "version");

  platform::WindowConfig control;
  // The main-window grant set lists this same label and OVERLAY_MOVE_REPORT names it too, so a
  // rename has to be made in all three places.
  control.label = "control";
  control.url = "index.html";
  control.title = std::string(PRODUCT_NAME);
  control.width = 1280;
  control.height = 800;
  control.min_width = 1120;
  control.min_height = 700;
  control.center = true;
  control.maximized = true;
  control.transparent = true;
  control.background_color = {CONTROL_BACKGROUND_RGB[0], CONTROL_BACKGROUND_RGB[1], CONTROL_BACKGROUND_RGB[2]};
  control.title_bar_overlay = true;
  control.hidden_title = true;
  control.background_throttling = false;
  context.windows = {control};

  // Both policies are stored in every build, production first; the order matters because they are
  // told apart by position.
  context.policies = {production_policy(), development_policy()};
#ifdef DORVANE_DEVELOPMENT_BUILD
  // In other builds these two fields keep their defaults and the address is not checked.
  context.development_build = true;
  context.development_url = std::string(DEVELOPMENT_URL);
  require_parses(std::regex_match(context.development_url, local_address), "development address");
#endif
  // Bare domains, without the scheme and "*." that the policies use. The storage domain is not
  // part of the link scope.
  context.link_scope.domains = {std::string(SERVICE_DOMAIN), std::string(SECOND_BRAND_DOMAIN)};
  context.manifest = manifest();
  context.grants = grant_sets();
  // Each pattern of each set is matched, so a label containing a dot or a space, or an empty one,
  // ends in an exception here.
  for (const auto& set : context.grants) {
    for (const auto& pattern : set.label_patterns) {
      require_parses(std::regex_match(pattern, label_pattern), "window label pattern " + pattern);
    }
  }
  const auto icon = generated::default_icon_rgba();
  // The dimensions must agree with the pixel data: 32 x 32 RGBA pixels take 4096 bytes.
  context.default_icon = {32, 32, icon};
  // The description consists of spans, so handing it over by value copies no file contents.
  context.assets = assets;
  const auto scripts = generated::injected_scripts();
  context.injected_scripts.assign(scripts.begin(), scripts.end());
  return context;
}

// Adds nothing to build_context, so an exception thrown there leaves through this function too.
platform::AppContext context_thread(embedded::EmbeddedAssets assets) { return build_context(assets); }

}  // namespace dorvane_lib::app_config
