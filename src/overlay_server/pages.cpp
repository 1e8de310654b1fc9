/*
 * Builds the server's HTML by appending strings, and takes no lock of its own. For the setup page,
 * setup_page_view copies the needed values while its caller holds the shared lock; index_html
 * later turns that copy into a page, grouping the registrations by tab and appending one card per
 * tab. Links get their token first and are escaped last, so the browser turns the escaped text
 * back into the real address. The placeholder page and the response wrapper stand apart from that
 * path and work on their arguments alone.
 */
#include "overlay_server/pages.hpp"

#include <map>
#include <set>
#include <vector>

#include "overlay_server/shared_state.hpp"
#include "overlay_server/text.hpp"
#include "support/format.hpp"

namespace dorvane_lib::overlay_server {

namespace {

// What one card shows. Session details come from the first registration that carries them.
struct TabSummary {
  // Holds only registrations with an overlay id; append_card relies on this when it dereferences
  // the id.
  std::vector<TopicRegistration> overlays;
  std::optional<std::string> session_id;
  std::optional<std::string> session_name;
  std::optional<std::string> venue_name;
  // A set, so a language named by several overlays shows once and the list comes out sorted.
  std::set<std::string> languages;
};

// Appended as it stands and kept out of format, because its style rules contain literal braces.
constexpr std::string_view PAGE_HEAD =
    "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"><title>OBS/vMix overlay</title>"
    "<style>body{font-family:system-ui,sans-serif;background:#0f172a;color:#e2e8f0;padding:24px}"
    "code{color:#f8fafc;background:#1e293b;padding:2px 4px;border-radius:4px}a{color:#7dd3fc}"
    ".card{border:1px solid #334155;border-radius:10px;padding:14px;margin-bottom:12px}"
    ".muted{color:#94a3b8}</style></head><body><h1>OBS/vMix overlay</h1>";
constexpr std::string_view LAN_PARAGRAPH =
    "<p><strong>LAN mode enabled.</strong> Anyone with the full link and token can read captions on this network.</p>";
constexpr std::string_view LOOPBACK_PARAGRAPH = "<p>Loopback mode (localhost only). Token not required.</p>";
constexpr std::string_view SETUP_STEPS =
    "<p class=\"muted\">Recommended sizes: composite 1920x1080, lower-third 1920x200, QR 800x800.</p>"
    "<h2>Setup</h2><ol><li>OBS: add Browser Source, paste composite or overlay URL.</li>"
    "<li>vMix: add Web Browser input and paste the same URL.</li>"
    "<li>Keep this app open so WebSocket reconnect can heal after restarts.</li></ol>";
constexpr std::string_view NO_TABS =
    "<p class=\"muted\">No tabs are currently registered. Enable an overlay language in the app first.</p>";
constexpr std::string_view NO_OVERLAYS = "<p class=\"muted\">No individual overlay topics in this tab yet.</p>";
// The slots take the background value, then the escaped message. Styling stays in style
// attributes, since the braces of a style block would mix with the format slots.
constexpr std::string_view PLACEHOLDER =
    "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"><title>OBS/vMix overlay</title></head>"
    "<body style=\"margin:0;background:{};color:#cbd5e1;font-family:system-ui,sans-serif;display:flex;"
    "align-items:center;justify-content:center;height:100vh;\"><div style=\"font-size:14px;opacity:0.85;"
    "background:rgba(15,23,42,0.45);padding:10px 12px;border-radius:10px;\">{}</div></body></html>";

// A missing value leaves the slot open for a later registration, while a present but empty string
// fills it for good.
void keep_first(std::optional<std::string>& slot, const std::optional<std::string>& value) {
  if (!slot) slot = value;
}

// A label names each of an overlay's caption languages, separated by commas ("es, pt-br").
void add_languages(std::set<std::string>& languages, std::string_view label) {
  while (true) {
    const auto comma = label.find(',');
    // Without a comma the count is npos and substr takes the whole rest. "es, pt-br" first yields
    // "es", leaves " pt-br", and then yields "pt-br" once trimmed.
    const auto language = trim_white_space(label.substr(0, comma));
    // Skips the empty pieces of a label such as "es,,pt"; joined_languages needs every entry to be
    // non-empty.
    if (!language.empty()) languages.emplace(language);
    // Has to come before remove_prefix: npos + 1 wraps to 0, so the label would never shrink and
    // the loop would not end.
    if (comma == std::string_view::npos) return;
    label.remove_prefix(comma + 1);
  }
}

// The ordered map gives the cards a stable order by tab id, although the registrations arrive in
// no fixed order. Within a tab, that arrival order decides which session details win and how the
// overlays are listed.
std::map<std::string, TabSummary> group_by_tab(const std::vector<TopicRegistration>& registrations) {
  std::map<std::string, TabSummary> tabs;
  for (const TopicRegistration& registration : registrations) {
    // Creates the entry on first sight, so a tab whose registrations carry no overlay id still
    // gets a card, with NO_OVERLAYS in place of the list.
    TabSummary& summary = tabs[registration.tab_id];
    keep_first(summary.session_id, registration.session_id);
    keep_first(summary.session_name, registration.session_name);
    keep_first(summary.venue_name, registration.venue_name);
    if (registration.language) add_languages(summary.languages, *registration.language);
    if (registration.overlay_id) summary.overlays.push_back(registration);
  }
  return tabs;
}

std::string joined_languages(const std::set<std::string>& languages) {
  if (languages.empty()) return "none";
  std::string joined;
  for (const auto& language : languages) {
    // An empty result marks the first entry, which gets no separator: "es" and "pt-br" become "es,
    // pt-br".
    if (!joined.empty()) joined += ", ";
    joined += language;
  }
  return joined;
}

void append_card(std::string& page, const std::string& tab_id, const TabSummary& summary, const std::string& http_base,
                 const std::string& ws_base, const std::optional<std::string>& token) {
  using support::format;
  page += format("<div class=\"card\"><h3>Tab <code>{}</code></h3>", html_escape(tab_id));
  if (summary.session_name) page += format("<p>Session: <strong>{}</strong></p>", html_escape(*summary.session_name));
  if (summary.venue_name) page += format("<p>Venue: <strong>{}</strong></p>", html_escape(*summary.venue_name));
  if (summary.session_id) {
    page += format("<p class=\"muted\">Session ID: <code>{}</code></p>", html_escape(*summary.session_id));
  }
  page += format("<p>Live languages: <code>{}</code></p>", html_escape(joined_languages(summary.languages)));
  // The composite addresses name the tab alone. With tab "a" and token "x" the page link ends in
  // "/tab/a?t=x" and the feed link in "/ws?tab=a&t=x".
  page += format("<p>Composite URL: <code>{}</code><br/>Composite WS: <code>{}</code></p>",
                 html_escape(append_token(http_base + "/tab/" + tab_id, token)),
                 html_escape(append_token(ws_base + "/ws?tab=" + tab_id, token)));
  if (summary.overlays.empty()) {
    page += NO_OVERLAYS;
  } else {
    page += "<ul>";
    for (const auto& overlay : summary.overlays) {
      const std::string& overlay_id = *overlay.overlay_id;
      // A missing name falls back to the overlay id. The language label is shown whole here, not
      // split as for the tab's list.
      page +=
          format("<li><strong>{}</strong> ({})<br/><code>{}</code><br/><code>{}</code></li>",
                 html_escape(overlay.overlay_name.value_or(overlay_id)), html_escape(overlay.language.value_or("n/a")),
                 html_escape(append_token(http_base + "/tab/" + tab_id + "/overlay/" + overlay_id, token)),
                 html_escape(append_token(ws_base + "/ws?tab=" + tab_id + "&overlay=" + overlay_id, token)));
    }
    page += "</ul>";
  }
  page += "</div>";
}

}  // namespace

// Reads the source once and never rescans what it wrote, so the order of the cases does not
// matter. Escaping twice would show: "a&b" gives "a&amp;b", and a second pass "a&amp;amp;b". Bytes
// of multi-byte UTF-8 characters fall to the default case and pass unchanged.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string append_token(std::string address, const std::optional<std::string>& token) {
  if (!token) return address;
  address += address.find('?') == std::string::npos ? "?t=" : "&t=";
  address += *token;
  return address;
}

SetupPageView setup_page_view(const SharedState& state) {
  // The values are matched by position, so their order must follow the fields of SetupPageView.
  // The last one starts empty and is filled below.
  SetupPageView view{state.port, state.bind_host, state.display_host(), state.lan_enabled, state.lan_token, {}};
  view.registrations.reserve(state.registry.topics.size());
  for (const auto& [key, topic] : state.registry.topics) view.registrations.push_back(topic.registration);
  return view;
}

std::string index_html(const SetupPageView& view) {
  using support::format;
  const std::string port = std::to_string(view.port);
  const std::string http_base = "http://" + view.display_host + ":" + port;
  const std::string ws_base = "ws://" + view.display_host + ":" + port;

  std::string page(PAGE_HEAD);
  page += format("<p>Listening on <code>{}</code> (bound to <code>{}</code>)</p>", html_escape(http_base),
                 html_escape(view.bind_host + ":" + port));
  page += view.lan_enabled ? LAN_PARAGRAPH : LOOPBACK_PARAGRAPH;
  page += SETUP_STEPS;
  const auto tabs = group_by_tab(view.registrations);
  if (tabs.empty()) page += NO_TABS;
  for (const auto& [tab_id, summary] : tabs) {
    // The token goes in whenever the view carries one; append_token leaves the links bare
    // otherwise.
    append_card(page, tab_id, summary, http_base, ws_base, view.lan_token);
  }
  page += "</body></html>";
  return page;
}

std::string placeholder_html(std::string_view message, BackgroundMode background) {
  // Chroma and Solid are treated alike: hex "00ff00" gives "#00ff00".
  const std::string value =
      background.kind == BackgroundMode::Kind::Transparent ? std::string("transparent") : "#" + background.hex;
  return support::format(PLACEHOLDER, value, html_escape(message));
}

obs_http::HttpResponse html_response(std::string html) {
  return obs_http::HttpResponse{"text/html; charset=utf-8", std::move(html), 200};
}

}  // namespace dorvane_lib::overlay_server
