/*
 * Checks the rules that decide what a window or page may do by calling their functions directly,
 * with no application running. Label patterns select grants, and the operations of the matching
 * grants together form what a label may do. Separate rules tie an overlay id to a window label,
 * limit which links may be opened and build a page's content security policy. Most tests are
 * tables that set accepted inputs beside near misses, so a loosened rule shows up as a failing
 * row.
 */
#include "platform/context.hpp"

#include <gtest/gtest.h>

namespace dorvane_lib::platform {
namespace {

// ---- Permission matcher ----------------------------------------------------------------------

TEST(LabelMatches, WildcardStandsForAnyRunOfCharacters) {
  struct Case {
    std::string_view pattern, label;
    bool matches;
  };
  // A star may stand for nothing, so "ov-*" accepts "ov-" but not "ov". Text after the last star
  // must match at the end of the label: "*-end" accepts "x-end-end" although "-end" occurs earlier
  // too, and "a*b*c" refuses "abcb" because nothing after the b is a c. Matching is
  // case-sensitive.
  const Case cases[] = {
      {"control", "control", true},
      {"control", "control2", false},
      {"control", "Control", false},
      {"ov-*", "ov-", true},
      {"ov-*", "ov-s1-o2", true},
      {"ov-*", "ov", false},
      {"ov-*", "xov-1", false},
      {"qr", "qr", true},
      {"qr", "qr-1", false},
      {"qr-*", "qr", false},
      {"*", "", true},
      {"*", "anything", true},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "abcb", false},
      {"*-end", "x-end-end", true},
      {"", "", true},
      {"", "x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(label_matches(c.pattern, c.label), c.matches) << c.pattern << " ~ " << c.label;
  }
}

// The three sets in the shape the application configures them, cut down to the operations
// these tests look at.
AppContext context_with_grant_sets() {
  const std::set<std::string> defaults = {"app|name", "window|outer_position", "event|emit"};
  const std::set<std::string> shared = {"window|close", "window|set_position"};
  // Takes `base` by value, so each grant extends its own copy and `defaults` stays as it is.
  auto with = [](std::set<std::string> base, std::initializer_list<std::string> extra,
                 const std::set<std::string>& more) {
    base.insert(extra);
    base.insert(more.begin(), more.end());
    return base;
  };
  AppContext context;
  // The patterns overlap on purpose: a label such as qr-x matches both the overlay and the qr set,
  // while plain qr matches only the last.
  context.grants = {
      {"main-window", {"control"}, with(defaults, {"system_clock_format", "keychain_get", "log|write"}, shared)},
      {"overlay", {"ov-*", "qr-*"}, with(defaults, {"set_click_through", "window|start_resize_dragging"}, shared)},
      {"qr", {"qr", "qr-*"}, with(defaults, {}, shared)},
  };
  return context;
}

TEST(IsAllowed, LabelsGetTheUnionOfTheirMatchingSets) {
  const auto context = context_with_grant_sets();
  struct Case {
    std::string_view label, operation;
    bool allowed;
  };
  // A label gets everything its matching sets hold, and nothing by default. qr-x may start a
  // resize drag through the overlay set, but plain qr may not. Operation names are compared whole,
  // so a grant for keychain_get says nothing about keychain_clear.
  const Case cases[] = {
      {"control", "system_clock_format", true},
      {"control", "log|write", true},
      {"control", "set_click_through", false},
      {"control", "window|start_resize_dragging", false},
      {"control", "keychain_clear", false},
      {"ov-s1-o1", "set_click_through", true},
      {"ov-s1-o1", "window|start_resize_dragging", true},
      {"ov-s1-o1", "system_clock_format", false},
      {"ov-s1-o1", "keychain_get", false},
      {"ov-s1-o1", "log|write", false},
      {"qr-x", "window|start_resize_dragging", true},  // through the overlay set
      {"qr-x", "window|set_position", true},
      {"qr", "window|start_resize_dragging", false},
      {"qr", "set_click_through", false},
      {"qr", "window|set_position", true},
      {"qr", "app|name", true},
      {"stranger", "app|name", false},  // no set: not even the read-only queries
      {"stranger", "window|outer_position", false},
      {"", "event|emit", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_allowed(context, c.label, c.operation), c.allowed) << c.label << " / " << c.operation;
  }
}

TEST(OperationsForLabel, UnmatchedLabelHoldsNothing) {
  const auto context = context_with_grant_sets();
  // The name of a grant plays no part in matching; "overlay-1" does not begin with "ov-", so it
  // gets an empty set.
  EXPECT_TRUE(operations_for_label(context, "overlay-1").empty());
  const auto qr_x = operations_for_label(context, "qr-x");
  EXPECT_TRUE(qr_x.contains("set_click_through"));
  EXPECT_TRUE(qr_x.contains("window|close"));
}

// A label belongs to an overlay when it reads "ov-", a session id, a hyphen and then the overlay
// id. Both ids may contain hyphens, so the function tests a given id against the end of the label
// and does not try to split the label itself.
TEST(IsOverlayWindowOf, TheOverlayIdEndsTheLabelAfterANonEmptySessionId) {
  struct Case {
    std::string_view label, overlay_id;
    bool of;
  };
  // With the id "2", the label ov-5f0c-aa11-o-2 is accepted by reading 5f0c-aa11-o as the session.
  // An empty overlay id is refused, and so is ov-o1, which has no room for a session between
  // prefix and id.
  const Case cases[] = {
      {"ov-s1-o1", "o1", true},        {"ov-5f0c-aa11-o-2", "o-2", true},  // ids with hyphens
      {"ov-5f0c-aa11-o-2", "2", true},                                     // the label alone cannot tell these apart
      {"ov-s1-o1", "o2", false},       {"ov-s1-o1", "1", false},           // not after a hyphen
      {"ov--o1", "o1", false},                                             // no session id
      {"ov-o1", "o1", false},          {"ov-s1-o1", "", false},           {"qr-s1-o1", "o1", false},
      {"control", "control", false},   {"xov-s1-o1", "o1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_overlay_window_of(c.label, c.overlay_id), c.of) << c.label << " / " << c.overlay_id;
  }
}

// ---- Link scope ------------------------------------------------------------------------------

TEST(LinkInScope, HttpsSubdomainsOfTheServiceDomainsOnly) {
  const LinkScope scope{{"merovia.app", "second-brand.io"}};
  struct Case {
    std::string_view url;
    bool allowed;
  };
  // Either domain is enough, but at least one label must stand before it. In app.eu.merovia.app
  // the labels app and eu precede the domain, which ends the host. The comparison works on the
  // text as written, so an upper-case scheme or host is refused rather than normalized first.
  const Case cases[] = {
      {"https://www.merovia.app", true},
      {"https://www.merovia.app/", true},
      {"https://app.eu.merovia.app/report/123?lang=de#top", true},
      {"https://a.b.c.d.merovia.app/x", true},
      {"https://join.second-brand.io/abc", true},
      {"https://x-1.merovia.app", true},
      {"http://www.merovia.app/", false},            // not https
      {"https://merovia.app/", false},               // no subdomain label
      {"https://www.example.com/", false},           // another host
      {"https://www.merovia.app.evil.com/", false},  // domain must end the host
      {"https://evilmerovia.app/", false},           // not a label boundary
      {"https://www.merovia.app:443/", false},       // no port
      {"https://user@www.merovia.app/", false},      // no userinfo
      {"https://WWW.merovia.app/", false},           // labels are lower case
      {"https://www..merovia.app/", false},          // empty label
      {"https://www.merovia.app?x=1", false},        // a query needs the path's "/"
      {"https://www_1.merovia.app/", false},
      {"HTTPS://www.merovia.app/", false},
      {"https:/www.merovia.app/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(link_in_scope(scope, c.url), c.allowed) << c.url;
}

// An empty scope refuses every link; it does not mean "no restriction".
TEST(LinkInScope, NoDomainsMeansNothingIsInScope) {
  EXPECT_FALSE(link_in_scope(LinkScope{}, "https://www.merovia.app/"));
}

// ---- Page policy -----------------------------------------------------------------------------

TEST(PagePolicy, AddsHashesAndNonceToTheActivePolicy) {
  const std::string_view script_hashes[] = {"'sha256-inj1'", "'sha256-inj2'"};
  const std::string_view index_hashes[] = {"'sha256-page'"};
  const embedded::PageHashes pages[] = {{"/index.html", index_hashes}};
  AppContext context;
  // The first policy applies to an ordinary build, the second once development_build is set.
  context.policies = {"default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:",
                      "default-src 'self'; script-src 'self' 'unsafe-eval'; style-src 'self' 'unsafe-inline'"};
  context.assets = {{}, script_hashes, pages};

  // Additions go after the sources already in a directive: script-src gets the injected-script
  // hashes, then the page's own hashes, then the nonce. style-src gets only the nonce, and the
  // other directives are left alone.
  EXPECT_EQ(page_policy(context, "/index.html", "n0nce"),
            "default-src 'self'; script-src 'self' 'sha256-inj1' 'sha256-inj2' 'sha256-page' 'nonce-n0nce'; "
            "style-src 'self' 'nonce-n0nce'; img-src 'self' data:");
  // The page is found with or without its leading slash.
  EXPECT_EQ(page_policy(context, "index.html", "n0nce"), page_policy(context, "/index.html", "n0nce"));
  // Another page gets the injected-script hashes but not the entry page's own.
  EXPECT_EQ(page_policy(context, "/other.html", "x"),
            "default-src 'self'; script-src 'self' 'sha256-inj1' 'sha256-inj2' 'nonce-x'; "
            "style-src 'self' 'nonce-x'; img-src 'self' data:");

  // Switches to the second policy, which has no img-src, so none appears in the result. Its
  // existing 'unsafe-eval' and 'unsafe-inline' stay in place, and the same hashes and nonce are
  // added behind them.
  context.development_build = true;
  EXPECT_EQ(page_policy(context, "/index.html", "d"),
            "default-src 'self'; script-src 'self' 'unsafe-eval' 'sha256-inj1' 'sha256-inj2' 'sha256-page' "
            "'nonce-d'; style-src 'self' 'unsafe-inline' 'nonce-d'");
}

}  // namespace
}  // namespace dorvane_lib::platform
