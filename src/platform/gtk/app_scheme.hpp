#pragma once
// The application scheme: where pages come from, which addresses a web view may show, and
// the handler that serves the embedded front-end to the web views.

#include <string>
#include <string_view>

#include "platform/context.hpp"
#include "support/result.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace dorvane_lib::platform::gtk {

inline constexpr std::string_view APP_SCHEME = "dorvane";
inline constexpr std::string_view APP_ORIGIN = "dorvane://localhost";

// The address page URLs are resolved against: "dorvane://localhost/", or in a development
// build the development server's address.
std::string page_base(const AppContext& context);

// True when `uri` has the scheme, host and port of page_base (and no user information): the
// only pages that may call native code and the only places a web view may navigate to.
bool is_application_uri(const AppContext& context, std::string_view uri);

// The address a window loads for `url`: a relative reference ("index.html?window=overlay")
// is resolved against page_base; an absolute address must pass is_application_uri. Anything
// else (another scheme or host, a network-path reference "//host", backslashes) is refused.
Result<std::string> window_url(const AppContext& context, std::string_view url);

// The embedded file a request path is answered with, following resolve_asset's fall-backs;
// the policy of an HTML page is looked up under this path.
std::string served_path(const embedded::EmbeddedAssets& assets, std::string_view path);

// 16 random bytes, Base64: a fresh script/style nonce for one served page.
std::string fresh_nonce();

// Registers the scheme on `web_context` as secure and CORS-enabled (module scripts need both)
// and serves context.assets through it; HTML pages carry their Content-Security-Policy.
// `context` must outlive the web context.
void register_app_scheme(WebKitWebContext* web_context, const AppContext& context);

}  // namespace dorvane_lib::platform::gtk
