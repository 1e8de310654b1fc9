#include "app_config/context.hpp"

#include <gtest/gtest.h>

#include <string>

#include "app_config/embedded.hpp"

namespace dorvane_lib::app_config {
namespace {

using platform::is_allowed;

const platform::AppContext& context() {
  static const platform::AppContext built = context_thread(generated::embedded_assets());
  return built;
}

TEST(PolicyTest, ProductionPolicyListsTheDirectivesInOrder) {
  EXPECT_EQ(production_policy(),
            "default-src 'self'; script-src 'self'; style-src 'self'; "
            "media-src 'self' https://*.amazonaws.com blob:; img-src 'self' data: https://*.amazonaws.com; "
            "font-src 'self' data:; connect-src 'self' https://*.dorvane.live wss://*.dorvane.live "
            "https://*.merovia.live wss://*.merovia.live https://*.amazonaws.com ws://localhost:* "
            "wss://localhost:* http://localhost:* https://localhost:*");
}

TEST(PolicyTest, DevelopmentPolicyOnlyLoosensScriptsAndStyles) {
  std::string expected = production_policy();
  expected.replace(expected.find("script-src 'self'"), 17, "script-src 'self' 'unsafe-eval'");
  expected.replace(expected.find("style-src 'self'"), 16, "style-src 'self' 'unsafe-inline'");
  EXPECT_EQ(development_policy(), expected);
}

TEST(ContextTest, MainWindowIsTheOnlyConfiguredWindow) {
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

TEST(ContextTest, IdentityAndIcon) {
  EXPECT_EQ(context().identity.product_name, "Dorvane");
  EXPECT_EQ(context().identity.version, "0.1.0");
  EXPECT_EQ(context().identity.executable_name, "dorvane");
  EXPECT_EQ(context().default_icon.pixels.size(), 32u * 32u * 4u);
  EXPECT_FALSE(context().development_build);
}

TEST(ContextTest, EveryCommandButKeychainClearHasOnePermission) {
  const auto& manifest = context().manifest;
  EXPECT_EQ(manifest.size(), 14u);
  for (const auto& permission : manifest) {
    EXPECT_NE(permission.command, "keychain_clear");
    std::string expected_id = "allow-" + permission.command;
    for (auto& c : expected_id) c = c == '_' ? '-' : c;
    EXPECT_EQ(permission.id, expected_id);
  }
}

struct GrantCase {
  std::string label;
  std::string operation;
  bool allowed;
};

class GrantTest : public ::testing::TestWithParam<GrantCase> {};

TEST_P(GrantTest, WindowLabelDecides) {
  const auto& c = GetParam();
  EXPECT_EQ(is_allowed(context(), c.label, c.operation), c.allowed) << c.label << " " << c.operation;
}

INSTANTIATE_TEST_SUITE_P(
    Labels, GrantTest,
    ::testing::Values(
        GrantCase{"control", "exit_app", true}, GrantCase{"control", "keychain_get", true},
        GrantCase{"control", "system_clock_format", true}, GrantCase{"control", "set_click_through", true},
        GrantCase{"control", "keychain_clear", false}, GrantCase{"control", "log|write", true},
        GrantCase{"control", "opener|open_url", true}, GrantCase{"control", "window|create", true},
        GrantCase{"control", "window|start_resize_dragging", false},
        GrantCase{"ov-s1-o1", "set_click_through", true}, GrantCase{"ov-s1-o1", "window|start_resize_dragging", true},
        GrantCase{"ov-s1-o1", "system_clock_format", false}, GrantCase{"ov-s1-o1", "keychain_get", false},
        GrantCase{"ov-s1-o1", "log|write", false}, GrantCase{"ov-s1-o1", "window|create", false},
        GrantCase{"ov-s1-o1", "window|close", true}, GrantCase{"ov-s1-o1", "event|emit_to", true},
        GrantCase{"ov-s1-o1", "keychain_clear", false},
        GrantCase{"qr-x", "window|start_resize_dragging", true}, GrantCase{"qr-x", "set_click_through", true},
        GrantCase{"qr", "window|start_resize_dragging", false}, GrantCase{"qr", "window|start_dragging", true},
        GrantCase{"qr", "set_click_through", false},
        GrantCase{"settings", "app|name", false}, GrantCase{"settings", "window|is_visible", false},
        GrantCase{"Control", "exit_app", false}));

TEST(ContextTest, LinkScopeCoversBothServiceDomains) {
  EXPECT_TRUE(platform::link_in_scope(context().link_scope, "https://app.dorvane.live/join/abc"));
  EXPECT_TRUE(platform::link_in_scope(context().link_scope, "https://a.b.merovia.live"));
  EXPECT_FALSE(platform::link_in_scope(context().link_scope, "http://app.dorvane.live/"));
  EXPECT_FALSE(platform::link_in_scope(context().link_scope, "https://dorvane.live.evil.example/"));
}

}  // namespace
}  // namespace dorvane_lib::app_config
