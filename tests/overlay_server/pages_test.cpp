/*
 * Pins the text of the overlay server's HTML pages without opening a socket. Most cases build a
 * SharedState by hand, fill its registry through add_topic, turn it into a view with
 * setup_page_view and render that with index_html. Full-page cases compare whole strings, so a
 * change to markup or wording has to be made here too; the others look for fragments. Escaping,
 * token suffixes, the placeholder and the response wrapper are tested by direct calls.
 */
#include "overlay_server/pages.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "overlay_server/lifecycle.hpp"
#include "server_test_support.hpp"

namespace dorvane_lib::overlay_server {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::topic;

// Opening of the setup page up to its heading, kept apart because both full-page comparisons start
// with it. The address and mode paragraphs come between this and STEPS, which is why the two are
// not one constant.
constexpr std::string_view HEAD =
    "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"><title>OBS/vMix overlay</title><style>body{font-family:"
    "system-ui,sans-serif;background:#0f172a;color:#e2e8f0;padding:24px}code{color:#f8fafc;background:#1e293b;"
    "padding:2px 4px;border-radius:4px}a{color:#7dd3fc}.card{border:1px solid #334155;border-radius:10px;"
    "padding:14px;margin-bottom:12px}.muted{color:#94a3b8}</style></head><body><h1>OBS/vMix overlay</h1>";
constexpr std::string_view STEPS =
    "<p class=\"muted\">Recommended sizes: composite 1920x1080, lower-third 1920x200, QR 800x800.</p><h2>Setup</h2>"
    "<ol><li>OBS: add Browser Source, paste composite or overlay URL.</li><li>vMix: add Web Browser input and "
    "paste the same URL.</li><li>Keep this app open so WebSocket reconnect can heal after restarts.</li></ol>";

// The key is copied out of the registration before the move, since the moved-from ids could no
// longer be relied on. A second topic with the same tab and overlay ids replaces the first.
void add_topic(SharedState& state, TopicRegistration registration) {
  TopicKey key{registration.tab_id, registration.overlay_id};
  state.registry.topics[key].registration = std::move(registration);
}

SharedState loopback_state() {
  SharedState state;
  state.port = 4984;
  return state;
}

SharedState lan_state() {
  SharedState state;
  state.port = 4985;
  state.bind_host = "0.0.0.0";
  state.lan_enabled = true;
  state.lan_token = "0123456789abcdef0123456789abcdef";
  state.lan_ip = "192.168.1.20";
  return state;
}

TEST(Pages, EscapesTheFiveCharactersOnce) {
  EXPECT_EQ(html_escape("<a href=\"x\">Tom & Jerry's</a>"),
            "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;");
  // An ampersand that already starts an entity is escaped again, so "&amp;" becomes "&amp;amp;",
  // and the two UTF-8 bytes of an accented letter pass through unchanged.
  EXPECT_EQ(html_escape("&amp; \xC3\xA9"), "&amp;amp; \xC3\xA9");
}

// The separator depends on whether the address already has a query: "?" without one, "&" with one.
// A missing token leaves the address alone, but a present, empty token still adds "?t=".
TEST(Pages, AppendsTheTokenWithTheRightSeparator) {
  const std::optional<std::string> token = "abc";
  EXPECT_EQ(append_token("http://h:1/tab/t", token), "http://h:1/tab/t?t=abc");
  EXPECT_EQ(append_token("ws://h:1/ws?tab=t", token), "ws://h:1/ws?tab=t&t=abc");
  EXPECT_EQ(append_token("http://h:1/tab/t", std::nullopt), "http://h:1/tab/t");
  EXPECT_EQ(append_token("http://h:1/tab/t", std::string()), "http://h:1/tab/t?t=");
}

TEST(Pages, EmptyRegistryGivesTheNoTabsPage) {
  const std::string expected =
      std::string(HEAD) +
      "<p>Listening on <code>http://127.0.0.1:4984</code> (bound to <code>127.0.0.1:4984</code>)</p>"
      "<p>Loopback mode (localhost only). Token not required.</p>" +
      std::string(STEPS) +
      "<p class=\"muted\">No tabs are currently registered. Enable an overlay language in the app first.</p>"
      "</body></html>";
  EXPECT_EQ(index_html(setup_page_view(loopback_state())), expected);
}

TEST(Pages, LanPageShowsCardsWithEscapedValuesAndTokens) {
  SharedState state = lan_state();
  // Argument order can be read off the expected page: tab id, overlay id, session id, session
  // title, venue, overlay label, language. Both topics share a tab id, so they merge into one
  // card; the one without an overlay id adds session details and a language but no list entry.
  add_topic(state, topic("t<1>", std::nullopt, "s-1", "Morning \"Talk\"", "Hall <A>", std::nullopt, "pt-BR"));
  add_topic(state, topic("t<1>", "o&1", std::nullopt, std::nullopt, std::nullopt, "Lower third", "en"));
  // Escaping is applied to the finished addresses, so the "&" that joins query parameters shows up
  // as "&amp;" in the markup. The languages come out as "en, pt-BR" although pt-BR was added
  // first.
  const std::string expected =
      std::string(HEAD) +
      "<p>Listening on <code>http://192.168.1.20:4985</code> (bound to <code>0.0.0.0:4985</code>)</p>"
      "<p><strong>LAN mode enabled.</strong> Anyone with the full link and token can read captions on this "
      "network.</p>" +
      std::string(STEPS) +
      "<div class=\"card\"><h3>Tab <code>t&lt;1&gt;</code></h3><p>Session: <strong>Morning &quot;Talk&quot;"
      "</strong></p><p>Venue: <strong>Hall &lt;A&gt;</strong></p><p class=\"muted\">Session ID: <code>s-1</code>"
      "</p><p>Live languages: <code>en, pt-BR</code></p><p>Composite URL: <code>http://192.168.1.20:4985/tab/"
      "t&lt;1&gt;?t=0123456789abcdef0123456789abcdef</code><br/>Composite WS: <code>ws://192.168.1.20:4985/ws?"
      "tab=t&lt;1&gt;&amp;t=0123456789abcdef0123456789abcdef</code></p><ul><li><strong>Lower third</strong> (en)"
      "<br/><code>http://192.168.1.20:4985/tab/t&lt;1&gt;/overlay/o&amp;1?t=0123456789abcdef0123456789abcdef"
      "</code><br/><code>ws://192.168.1.20:4985/ws?tab=t&lt;1&gt;&amp;overlay=o&amp;1&amp;t=0123456789abcdef"
      "0123456789abcdef</code></li></ul></div></body></html>";
  EXPECT_EQ(index_html(setup_page_view(state)), expected);
}

// Topics go in as b, B, a and must come out as B, a, b, because capitals have lower byte values
// than small letters. A locale-aware or case-blind sort would break this order.
TEST(Pages, CardsAreSortedByTabIdAndFallBackWhenLabelsAreMissing) {
  SharedState state = loopback_state();
  add_topic(state, topic("b", std::nullopt));
  add_topic(state, topic("B", std::nullopt));
  add_topic(state, topic("a", "o9"));
  const std::string page = index_html(setup_page_view(state));

  const auto card_b_upper = page.find("Tab <code>B</code>");
  const auto card_a = page.find("Tab <code>a</code>");
  const auto card_b = page.find("Tab <code>b</code>");
  // A missing card makes find return npos, the largest size value, so the position checks mean
  // little unless the card exists; the test stops here if the first one is absent.
  ASSERT_NE(card_b_upper, std::string::npos);
  EXPECT_LT(card_b_upper, card_a);
  EXPECT_LT(card_a, card_b);
  // Without a label the overlay id is shown in its place, and without a language the entry reads
  // "n/a".
  EXPECT_THAT(page, HasSubstr("<li><strong>o9</strong> (n/a)<br/><code>http://127.0.0.1:4984/tab/a/overlay/o9"
                              "</code><br/><code>ws://127.0.0.1:4984/ws?tab=a&amp;overlay=o9</code></li>"));
  EXPECT_THAT(page, HasSubstr("<h3>Tab <code>b</code></h3><p>Live languages: <code>none</code></p>"));
  EXPECT_THAT(page, HasSubstr("<p class=\"muted\">No individual overlay topics in this tab yet.</p></div>"));
  // One word covers both the session title and the session ID paragraph, which are left out
  // entirely when their values are missing.
  EXPECT_THAT(page, Not(HasSubstr("Session")));
  // Two patterns are needed because a token follows "?" in page addresses and an escaped "&" in
  // WebSocket addresses.
  EXPECT_THAT(page, Not(HasSubstr("?t=")));
  EXPECT_THAT(page, Not(HasSubstr("&amp;t=")));
}

TEST(Pages, LanguagesAreListedOnceInByteOrder) {
  SharedState state = loopback_state();
  add_topic(state, topic("t", "o1", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "pt-BR"));
  add_topic(state, topic("t", "o2", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "en"));
  add_topic(state, topic("t", "o3", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "en"));
  // A topic with no language must add nothing to the list, not an empty item or a "none".
  add_topic(state, topic("t", std::nullopt));
  EXPECT_THAT(index_html(setup_page_view(state)), HasSubstr("<p>Live languages: <code>en, pt-BR</code></p>"));
}

// A topic's language field may hold a comma-separated list. It is split, trimmed and stripped of
// empty items before merging, so "es, pt-br", "es" and "pt-br ,fr," give es, fr, pt-br. A field of
// only a comma and spaces counts as no language.
TEST(Pages, LabelsOfSeveralLanguagesListEachLanguageOnce) {
  SharedState state = loopback_state();
  add_topic(state, topic("t", "o1", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "es, pt-br"));
  add_topic(state, topic("t", "o2", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "es"));
  add_topic(state, topic("t", "o3", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "pt-br ,fr,"));
  add_topic(state, topic("u", "o4", std::nullopt, std::nullopt, std::nullopt, std::nullopt, " , "));
  const std::string page = index_html(setup_page_view(state));
  EXPECT_THAT(page, HasSubstr("<h3>Tab <code>t</code></h3><p>Live languages: <code>es, fr, pt-br</code></p>"));
  EXPECT_THAT(page, HasSubstr("<h3>Tab <code>u</code></h3><p>Live languages: <code>none</code></p>"));
  EXPECT_THAT(page, HasSubstr("<li><strong>o1</strong> (es, pt-br)<br/>"));
}

// A default background means transparent. For chroma and solid the colour is given without "#",
// which the page adds, and the case of its digits is kept. The message is escaped like other text.
TEST(Pages, PlaceholderFollowsTheBackground) {
  const std::string transparent = placeholder_html(MESSAGE_LANGUAGE_NOT_ENABLED, {});
  EXPECT_EQ(transparent,
            "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"><title>OBS/vMix overlay</title></head><body "
            "style=\"margin:0;background:transparent;color:#cbd5e1;font-family:system-ui,sans-serif;display:flex;"
            "align-items:center;justify-content:center;height:100vh;\"><div style=\"font-size:14px;opacity:0.85;"
            "background:rgba(15,23,42,0.45);padding:10px 12px;border-radius:10px;\">language not enabled - add it "
            "in the app</div></body></html>");
  EXPECT_THAT(placeholder_html("x", {BackgroundMode::Kind::Chroma, "00fF00"}), HasSubstr("background:#00fF00;"));
  EXPECT_THAT(placeholder_html("x", {BackgroundMode::Kind::Solid, "0f172a"}), HasSubstr("background:#0f172a;"));
  EXPECT_THAT(placeholder_html("<b>", {}), HasSubstr(">&lt;b&gt;</div>"));
}

// The wrapper takes no status, so a page that carries a placeholder message is sent with 200 as
// well.
TEST(Pages, HtmlResponseIsAlwaysOkHtml) {
  const auto response = html_response("<p>x</p>");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(response.body, "<p>x</p>");
}

}  // namespace
}  // namespace dorvane_lib::overlay_server
