/*
 * Pins the application's built-in configuration to values written out by hand: content security
 * policies, the window, identity, grants, permissions and link scope. The ContextTest cases read
 * one shared context built from the embedded assets, while the PolicyTest cases call the policy
 * functions directly. Grants are compared as whole sets, so an extra entry fails just as a missing
 * one does. A deliberate change to the configuration therefore has to be repeated here.
 */
#include "app_config/context.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "embedded/generated.hpp"
#include "lib/commands.hpp"

namespace dorvane_lib::app_config {
namespace {

const platform::AppContext& context() {
  // Built on first use and then shared; it is const, so no test can change what a later one sees.
  static const platform::AppContext built = context_thread(generated::embedded_assets());
  return built;
}

TEST(PolicyTest, ProductionPolicyListsTheDirectivesInOrder) {
  // Compares the whole string, so the order of directives, the order of sources within them and
  // the spacing all count.
  EXPECT_EQ(production_policy(),
            "default-src 'self'; script-src 'self'; style-src 'self'; "
            "media-src 'self' https://*.amazonaws.com blob:; img-src 'self' data: https://*.amazonaws.com; "
            "font-src 'self' data:; connect-src 'self' https://*.dorvane.live wss://*.dorvane.live "
            "https://*.merovia.live wss://*.merovia.live https://*.amazonaws.com ws://localhost:* "
            "wss://localhost:* http://localhost:* https://localhost:*");
}

TEST(PolicyTest, DevelopmentPolicyOnlyLoosensScriptsAndStyles) {
  std::string expected = production_policy();
  // The counts are the lengths of the text replaced: "script-src 'self'" has 17 characters and
  // "style-src 'self'" has 16. Deriving the expectation from the production policy ties the other
  // directives to it. Were either directive absent, find would return npos and replace would
  // throw, which fails the test.
  expected.replace(expected.find("script-src 'self'"), 17, "script-src 'self' 'unsafe-eval'");
  expected.replace(expected.find("style-src 'self'"), 16, "style-src 'self' 'unsafe-inline'");
  EXPECT_EQ(development_policy(), expected);
}

TEST(ContextTest, MainWindowIsTheOnlyConfiguredWindow) {
  // Fatal on a mismatch, because front() on an empty list is undefined.
  ASSERT_EQ(context().windows.size(), 1u);
  const auto& control = context().windows.front();
  EXPECT_EQ(control.label, "control");
  EXPECT_EQ(control.title, "Dorvane");
  EXPECT_EQ(control.url, "index.html");
  EXPECT_EQ(control.width, 1280);
  EXPECT_EQ(control.height, 800);
  EXPECT_EQ(control.min_width, 1120);
  EXPECT_EQ(control.min_height, 700);
  EXPECT_TRUE(control.center && control.maximized && control.transparent && control.hidden_title);
  EXPECT_FALSE(control.background_throttling);
}

// The window's colour before the first frame is the page's base surface, so nothing flickers.
TEST(ContextTest, MainWindowBackgroundIsThePagesBaseSurface) {
  std::ifstream file(TOKENS_CSS);
  ASSERT_TRUE(file) << TOKENS_CSS;
  const std::string css((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::smatch hex;
  ASSERT_TRUE(std::regex_search(css, hex, std::regex(R"(--surface-base:\s*#([0-9a-fA-F]{6});)")));
  // Reads two hex digits from offset `at` of the captured colour: for "1a2b3c", offsets 0, 2 and 4
  // give 26, 43 and 60.
  const auto channel = [&](int at) {
    return static_cast<std::uint8_t>(std::stoi(hex[1].str().substr(at, 2), nullptr, 16));
  };
  EXPECT_EQ(context().windows.front().background_color, (platform::RgbColour{channel(0), channel(2), channel(4)}));
}

TEST(ContextTest, IdentityAndIcon) {
  EXPECT_EQ(context().identity.product_name, "Dorvane");
  EXPECT_EQ(context().identity.version, "0.1.0");
  EXPECT_EQ(context().identity.executable_name, "dorvane");
  // 32 by 32 pixels with four values each, 4096 in all.
  EXPECT_EQ(context().default_icon.pixels.size(), 32u * 32u * 4u);
  EXPECT_FALSE(context().development_build);
}

// The command table and the grants agree: every command but keychain_clear is granted to some
// window and has its one permission; nothing granted names a command the table lacks.
TEST(ContextTest, GrantsAndPermissionsCoverExactlyTheCommandTable) {
  std::set<std::string> callable;
  for (const auto name : command_names()) callable.insert(std::string(name));
  // The erase must remove something: if the table lost keychain_clear, the comparisons below would
  // pass without showing that it is withheld.
  ASSERT_TRUE(callable.erase("keychain_clear"));

  std::set<std::string> granted;
  for (const auto& set : context().grants) {
    for (const auto& operation : set.operations) {
      // Names with a bar, such as "window|show", are not in the command table, so they are left
      // out of this comparison.
      if (operation.find('|') == std::string::npos) granted.insert(operation);
    }
  }
  EXPECT_EQ(granted, callable);

  std::set<std::string> permitted;
  for (const auto& permission : context().manifest) {
    // insert reports false for a command already seen, which catches a duplicate that the set
    // comparison below would hide.
    EXPECT_TRUE(permitted.insert(permission.command).second) << "two permissions for " << permission.command;
    std::string expected_id = "allow-" + permission.command;
    // Ids use hyphens where commands use underscores: set_wake_lock must have the id
    // "allow-set-wake-lock".
    for (auto& c : expected_id) c = c == '_' ? '-' : c;
    EXPECT_EQ(permission.id, expected_id);
  }
  EXPECT_EQ(permitted, callable);
}

using Operations = std::set<std::string>;

// Set union. `left` is a copy, so chained sums leave the named sets as they were.
Operations operator+(Operations left, const Operations& right) {
  left.insert(right.begin(), right.end());
  return left;
}

// The exact set each kind of label holds.
TEST(ContextTest, EachLabelHoldsExactlyItsGrantSets) {
  const Operations defaults = {
      "app|name",          "app|version",           "app|identifier",        "app|bundle_type",
      "window|list",       "window|outer_position", "window|inner_position", "window|outer_size",
      "window|inner_size", "window|scale_factor",   "window|is_maximized",   "window|is_minimized",
      "window|is_visible", "window|is_focused",     "window|title"};
  const Operations shared = {"window|show",
                             "window|hide",
                             "window|close",
                             "window|set_position",
                             "window|set_size",
                             "window|set_always_on_top",
                             "window|set_ignore_cursor_events",
                             "window|start_dragging"};
  const Operations main_only = {"exit_app",
                                "held_sessions",
                                "keychain_get",
                                "keychain_remove",
                                "keychain_set",
                                "obs_get_server_info",
                                "obs_publish_frame",
                                "obs_register_topic",
                                "obs_set_lan_mode",
                                "obs_unregister_topic",
                                "set_quit_protection",
                                "set_schedule_alarms",
                                "set_wake_lock",
                                "system_clock_format",
                                "log|write",
                                "opener|open_url",
                                "window|create",
                                "window|maximize",
                                "window|unmaximize",
                                "window|toggle_maximize",
                                "window|minimize",
                                "window|set_focus",
                                "event|emit",
                                "event|emit_to"};
  const Operations main_set = defaults + shared + main_only + Operations{"set_click_through"};
  // An overlay window holds just two operations more than a QR window: click-through and resizing
  // by dragging.
  const Operations overlay_set = defaults + shared + Operations{"set_click_through", "window|start_resize_dragging"};
  const Operations qr_set = defaults + shared;

  // "qr-x" is expected to hold the overlay and QR sets together, while plain "qr" gets the QR set
  // alone. "Control" shows that case matters, and unknown or empty labels get nothing.
  const struct {
    std::string label;
    Operations expected;
  } cases[] = {
      {"control", main_set},
      {"ov-s1-o1", overlay_set},
      {"qr-x", overlay_set + qr_set},
      {"qr", qr_set},
      {"settings", {}},
      {"Control", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(platform::operations_for_label(context(), c.label), c.expected);
  }
}

// Windows other than the main one emit nothing but an overlay window's report of its own move.
TEST(ContextTest, OnlyOverlayWindowsHoldAnEmitGrantAndOnlyForTheirMoveReport) {
  const struct {
    std::string label;
    std::size_t grants;
  } cases[] = {{"control", 0}, {"ov-s1-o1", 1}, {"qr-x", 1}, {"qr", 0}, {"settings", 0}};
  // The 0 for "control" does not mean it cannot emit: it holds event|emit and event|emit_to
  // outright in the test above. What is counted here are grants narrowed to one target, event and
  // subject key.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto grants = platform::emit_grants_for_label(context(), c.label);
    ASSERT_EQ(grants.size(), c.grants);
    for (const auto& grant : grants) {
      EXPECT_EQ(grant.target, "control");
      EXPECT_EQ(grant.event, "overlay-moved");
      EXPECT_EQ(grant.subject_key, "overlayId");
    }
  }
}

TEST(ContextTest, LinkScopeCoversBothServiceDomains) {
  // Subdomains match at more than one depth, as in a.b.merovia.live. The refusals show that plain
  // http is out of scope and that the domain must end the host name, not merely begin it.
  EXPECT_TRUE(platform::link_in_scope(context().link_scope, "https://app.dorvane.live/join/abc"));
  EXPECT_TRUE(platform::link_in_scope(context().link_scope, "https://a.b.merovia.live"));
  EXPECT_FALSE(platform::link_in_scope(context().link_scope, "http://app.dorvane.live/"));
  EXPECT_FALSE(platform::link_in_scope(context().link_scope, "https://dorvane.live.evil.example/"));
}

}  // namespace
}  // namespace dorvane_lib::app_config
