/*
 * Turns addresses into origins that can be compared and answers web-view requests for the
 * application scheme from the embedded files. A window's url passes window_url first, which
 * settles its absolute address; when that address uses the application scheme, its load arrives at
 * serve_request, which checks the host, finds the file through resolve_asset and gives HTML a
 * policy with a new nonce. Base and target are parsed by the same origin_of, so both are
 * normalised alike. The code keeps no state of its own: serve_request works from the AppContext
 * pointer stored at registration.
 */
#include "platform/gtk/app_scheme.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <webkit2/webkit2.h>

#include <array>
#include <memory>
#include <optional>

#include "support/format.hpp"

namespace dorvane_lib::platform::gtk {

namespace {

struct Origin {
  std::string scheme;
  std::string host;
  int port = -1;
};

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(g_ascii_tolower(c));
  return out;
}

// An address that does not parse, carries user information or has no host gives nullopt.
// "about:blank" has no host, so it can never match the application.
std::optional<Origin> origin_of(std::string_view uri) {
  const std::string text(uri);
  GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return std::nullopt;
  std::unique_ptr<GUri, decltype(&g_uri_unref)> owner(parsed, g_uri_unref);
  if (g_uri_get_userinfo(parsed) != nullptr) return std::nullopt;
  const char* host = g_uri_get_host(parsed);
  if (host == nullptr) return std::nullopt;
  return Origin{lower(g_uri_get_scheme(parsed)), lower(host), g_uri_get_port(parsed)};
}

// RFC 3986 scheme followed by ":".
bool has_scheme(std::string_view url) {
  // The first character that cannot be in a scheme ends the search: "index.html?x=a:b" stops at
  // "?" and is relative, while "localhost:1420/" counts as having the scheme "localhost".
  if (url.empty() || !g_ascii_isalpha(url[0])) return false;
  for (char c : url) {
    if (c == ':') return true;
    if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

// Only the first nine characters count, so "text/html; charset=utf-8" is HTML too.
bool is_html(std::string_view mime) { return mime.substr(0, 9) == "text/html"; }

void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

std::string decoded_path(const char* path) {
  if (path == nullptr || *path == '\0') return "/";
  char* decoded = g_uri_unescape_string(path, nullptr);
  // GLib answers nullptr for a broken escape such as "%zz" and for "%00"; the path is then looked
  // up as it came.
  if (decoded == nullptr) return path;
  std::string out(decoded);
  g_free(decoded);
  return out;
}

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& context = *static_cast<const AppContext*>(data);
  const char* raw_uri = webkit_uri_scheme_request_get_uri(request);
  const std::string uri = raw_uri != nullptr ? raw_uri : "";
  const auto origin = origin_of(uri);
  if (!origin || origin->host != "localhost" || origin->port != -1) {
    finish_with_error(request, G_IO_ERROR_PERMISSION_DENIED, support::format("{} is not an application address", uri));
    return;
  }
  const std::string path = decoded_path(webkit_uri_scheme_request_get_path(request));
  auto asset = resolve_asset(context.assets, path);
  if (!asset) {
    finish_with_error(request, G_IO_ERROR_NOT_FOUND, support::format("{} not found", path));
    return;
  }
  const auto length = static_cast<gint64>(asset->bytes.size());
  // The bytes move into a heap string that the GBytes owns and deletes, so the body outlives this
  // call without a copy. The length is read before the move empties the asset.
  auto* bytes = new std::string(std::move(asset->bytes));
  GBytes* body = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(), [](gpointer owned) { delete static_cast<std::string*>(owned); }, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  g_bytes_unref(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
  if (is_html(asset->mime)) {
    const auto policy = page_policy(context, served_path(context.assets, path), fresh_nonce());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

std::string page_base(const AppContext& context) {
  if (context.development_build && !context.development_url.empty()) {
    std::string base = context.development_url;
    if (base.back() != '/') base.push_back('/');
    return base;
  }
  return std::string(APP_ORIGIN) + "/";
}

bool is_application_uri(const AppContext& context, std::string_view uri) {
  const auto base = origin_of(page_base(context));
  const auto target = origin_of(uri);
  return base && target && base->scheme == target->scheme && base->host == target->host && base->port == target->port;
}

Result<std::string> window_url(const AppContext& context, std::string_view url) {
  const auto refuse = [&] {
    return make_error(support::format("window url {:?} is outside the application", std::string(url)));
  };
  // Browsers read a backslash as a slash in web addresses, so "\\host" could pass for a relative
  // path here and still name another host.
  if (url.find('\\') != std::string_view::npos) return refuse();
  if (has_scheme(url)) {
    if (!is_application_uri(context, url)) return refuse();
    return std::string(url);
  }
  // This has to come before the loop below, which would strip "//host/x" to "host/x" and accept it
  // as a page.
  if (url.substr(0, 2) == "//") return refuse();
  while (!url.empty() && url.front() == '/') url.remove_prefix(1);
  return page_base(context) + std::string(url);
}

std::string served_path(const embedded::EmbeddedAssets& assets, std::string_view path) {
  std::string absolute = path.empty() || path.front() != '/' ? "/" + std::string(path) : std::string(path);
  // The exact name wins: "/settings" is tried as itself, then "/settings.html", then
  // "/settings/index.html".
  for (const auto& candidate : {absolute, absolute + ".html", absolute + "/index.html"}) {
    if (find_embedded_file(assets, candidate) != nullptr) return candidate;
  }
  return "/index.html";
}

std::string fresh_nonce() {
  std::array<unsigned char, 16> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    // Without fresh randomness a nonce would be guessable; abort rather than weaken the policy.
    g_error("RAND_bytes failed: no randomness for a page nonce");
  }
  // 16 bytes encode to 24 characters, and EVP_EncodeBlock adds a terminating NUL, so 25 of the 32
  // bytes are used. The returned length leaves out the NUL.
  std::array<unsigned char, 32> text{};
  const int length = EVP_EncodeBlock(text.data(), random.data(), static_cast<int>(random.size()));
  return std::string(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(length));
}

void register_app_scheme(WebKitWebContext* web_context, const AppContext& context) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  const std::string scheme(APP_SCHEME);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), serve_request, const_cast<AppContext*>(&context),
                                         nullptr);
}

}  // namespace dorvane_lib::platform::gtk
