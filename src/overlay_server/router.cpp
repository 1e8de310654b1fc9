/*
 * Answers one HTTP request from start to finish. handle_request splits the target, copies the
 * settings it needs under the shared lock, checks access against that copy and only then picks a
 * handler by path, so a refused caller gets 403 even for a path that does not exist. The request
 * is moved from step to step and ends in one response or in the WebSocket upgrade. Handlers that
 * need the registry lock again for a short copy or lookup; file loading, rendering and responding
 * happen with the lock released.
 */
#include "overlay_server/router.hpp"

#include <optional>
#include <string>

#include "obs_http/handshake.hpp"
#include "obs_http/utf8.hpp"
#include "overlay_server/feed_session.hpp"
#include "overlay_server/pages.hpp"
#include "overlay_server/routing_rules.hpp"

namespace dorvane_lib::overlay_server {

namespace {

constexpr std::string_view ASSETS_PREFIX = "/assets/";

// What a request reads of the shared state before it decides anything.
struct Snapshot {
  std::uint16_t port = 0;
  bool lan_enabled = false;
  // Read under the same lock as the mode and token, so the upgrade learns which binding the access
  // check was made against.
  std::uint64_t rebinds = 0;
  std::optional<std::string> lan_token;
  // Shared ownership keeps the source alive for this request even if a later start puts another in
  // the shared state.
  std::shared_ptr<const AssetSource> assets;
};

void answer_text(obs_http::HttpRequest request, std::uint16_t status, std::string_view text) {
  auto response = obs_http::HttpResponse::from_string(text);
  response.status = status;
  std::move(request).respond(response);
}

bool access_allowed(const obs_http::HttpRequest& request, const RequestTarget& target, const Snapshot& snapshot) {
  const auto origin = header_value(request.headers, "origin");
  const auto host = header_value(request.headers, "host");
  // In loopback mode the origin and host rules decide alone, and no token is looked at.
  if (!snapshot.lan_enabled) return loopback_access_allowed(origin, host, snapshot.port);
  if (!lan_access_allowed(origin, host, snapshot.port)) return false;
  // Reached only once origin and host have passed, so a right token does not make up for a wrong
  // host.
  if (snapshot.lan_token && path_needs_token(target.path)) return token_matches(target.query, *snapshot.lan_token);
  return true;
}

// Copies what the page shows under the lock and renders it after, so that a large registry
// never holds up a publish for the length of a render.
void answer_setup_page(const SharedHandle& shared, obs_http::HttpRequest request) {
  std::optional<SetupPageView> view;
  SetupPageRenderer render;
  {
    support::PoisonGuard guard(shared->mutex);
    // Checked anew, because another thread may have poisoned the mutex since handle_request
    // released it.
    if (!guard.poisoned()) {
      view = setup_page_view(shared->state);
      // Copied out too, since it is called after the guard is gone.
      render = shared->state.render_setup_page;
    }
  }
  std::string page = view ? render(*view) : std::string(INTERNAL_ERROR_PAGE);
  std::move(request).respond(html_response(std::move(page)));
}

void answer_asset(const Snapshot& snapshot, obs_http::HttpRequest request, std::string_view path) {
  // Relies on the caller having matched ASSETS_PREFIX. "/assets/app.js" leaves "app.js", which is
  // checked before it becomes the file name "assets/app.js".
  const std::string_view rest = path.substr(ASSETS_PREFIX.size());
  if (!asset_path_allowed(rest)) return answer_text(std::move(request), 403, FORBIDDEN_TEXT);
  const std::string file_name = "assets/" + std::string(rest);
  // A missing source and a missing file both end in the 404 below.
  auto bytes = snapshot.assets ? snapshot.assets->load(file_name) : std::nullopt;
  if (!bytes) return answer_text(std::move(request), 404, NOT_FOUND_TEXT);
  std::move(request).respond(obs_http::HttpResponse{std::string(content_type_for(file_name)), std::move(*bytes), 200});
}

void answer_browser_source(const SharedHandle& shared, obs_http::HttpRequest request, const TabRoute& route,
                           const QueryMap& query) {
  bool registered = false;
  std::shared_ptr<const AssetSource> assets;
  {
    support::PoisonGuard guard(shared->mutex);
    if (!guard.poisoned()) {
      const auto& topics = shared->state.registry.topics;
      if (route.overlay_id) {
        // An overlay page needs its exact topic; other topics of the same tab do not count.
        registered = topics.contains(TopicKey{route.tab_id, route.overlay_id});
      } else {
        // A composite page is satisfied by any topic of its tab. The key also holds the overlay
        // id, so finding a tab takes a scan, which stops at the first match.
        for (const auto& [key, topic] : topics) {
          if (key.tab_id == route.tab_id) {
            registered = true;
            break;
          }
        }
      }
      assets = shared->state.assets;
    }
  }
  const auto bg = query.find("bg");
  // Serves both placeholder pages; the real page is sent without it.
  const BackgroundMode background = parse_background(bg == query.end() ? std::nullopt : std::optional(bg->second));
  if (!registered) {
    return std::move(request).respond(html_response(placeholder_html(MESSAGE_LANGUAGE_NOT_ENABLED, background)));
  }
  // Loaded after the lock is released, so a slow read does not hold up other users of the shared
  // state.
  auto page = assets ? assets->load("index.html") : std::nullopt;
  if (!page) return std::move(request).respond(html_response(placeholder_html(MESSAGE_BUNDLE_NOT_FOUND, background)));
  // The response declares UTF-8, so invalid bytes in the file are replaced instead of being sent
  // on.
  std::move(request).respond(html_response(obs_http::decode_utf8_lossy(*page)));
}

}  // namespace

void handle_request(SharedHandle shared, obs_http::HttpRequest request) {
  RequestTarget target = split_target(request.path);
  Snapshot snapshot;
  // Carries the result out of the locked block, so that the 500 answer is written after the mutex
  // is released.
  bool poisoned = false;
  {
    support::PoisonGuard guard(shared->mutex);
    poisoned = guard.poisoned();
    if (!poisoned) {
      const SharedState& state = shared->state;
      snapshot = Snapshot{state.port, state.lan_enabled, state.rebinds, state.lan_token, state.assets};
    }
  }
  if (poisoned) return answer_text(std::move(request), 500, INTERNAL_ERROR_TEXT);
  if (!access_allowed(request, target, snapshot)) return answer_text(std::move(request), 403, FORBIDDEN_TEXT);

  const std::string& path = target.path;
  if (path == "/" || path == "/index.html") return answer_setup_page(shared, std::move(request));
  if (path.starts_with(ASSETS_PREFIX)) return answer_asset(snapshot, std::move(request), path);
  if (path == "/ws") return handle_ws_upgrade(std::move(shared), std::move(request), target.query, snapshot.rebinds);
  if (const auto route = parse_tab_route(path)) {
    return answer_browser_source(shared, std::move(request), *route, target.query);
  }
  answer_text(std::move(request), 404, NOT_FOUND_TEXT);
}

}  // namespace dorvane_lib::overlay_server
