/*
 * Turns a page's navigation to a PNG data address into a WebKit download and picks a free name for
 * it in the download folder. The view's policy handler starts the download; the context then
 * announces it, and the handlers connected at that point set its destination and log a failure.
 * Marks stored on the view and the context tie the two halves together.
 */
#include "platform/gtk/png_download.hpp"

#include <glib.h>
#include <webkit2/webkit2.h>

#include <filesystem>

#include "support/format.hpp"
#include "support/log.hpp"

namespace dorvane_lib::platform::gtk {

namespace {

constexpr std::string_view LOG_TARGET = "dorvane_lib";
constexpr std::string_view PNG_SUFFIX = ".png";
constexpr const char* VIEW_MARK = "dorvane-png-download";
constexpr const char* CONTEXT_MARK = "dorvane-png-download-context";

// Cuts at both kinds of separator, so "a/b\c.png" gives "c.png" and the name can't lead out of the
// folder. A name ending in a separator leaves nothing and gets the fallback.
std::string base_name(std::string_view name) {
  const auto slash = name.find_last_of("/\\");
  std::string base(slash == std::string_view::npos ? name : name.substr(slash + 1));
  if (base.empty() || base == "." || base == "..") return std::string(FALLBACK_PNG_NAME);
  return base;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // FALSE passes the decision on to the handlers connected after this one; TRUE below ends the
  // signal there.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri == nullptr || !is_png_data_uri(uri)) return FALSE;
  webkit_policy_decision_download(decision);
  return TRUE;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  const std::filesystem::path folder = download_folder();
  const auto name = choose_png_file_name(suggested != nullptr ? suggested : "", [&folder](const std::string& candidate) {
    std::error_code ignored;
    // A failed check reads as "not there", so the name is then treated as free.
    return std::filesystem::exists(folder / candidate, ignored);
  });
  gchar* uri = g_filename_to_uri((folder / name).c_str(), nullptr, nullptr);
  if (uri == nullptr) {
    log_warn(LOG_TARGET, "png download: no address for {:?}", (folder / name).string());
    webkit_download_cancel(download);
    return TRUE;
  }
  // A file created under this name after the check above makes the download fail instead of being
  // replaced.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer) {
  log_warn(LOG_TARGET, "png download failed: {}", error != nullptr ? error->message : "unknown error");
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  // The context announces the downloads of all its views; those from views without the mark keep
  // their default handling.
  if (view == nullptr || g_object_get_data(G_OBJECT(view), VIEW_MARK) == nullptr) return;
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
}

}  // namespace

bool is_png_data_uri(std::string_view uri) {
  if (!uri.starts_with(PNG_DATA_PREFIX)) return false;
  const auto rest = uri.substr(PNG_DATA_PREFIX.size());
  // The type must end right after the prefix: "data:image/png;base64,…" passes,
  // "data:image/pngx,…" does not.
  return !rest.empty() && (rest.front() == ';' || rest.front() == ',');
}

std::string choose_png_file_name(std::string_view suggested, const std::function<bool(const std::string&)>& taken) {
  const std::string base = base_name(suggested);
  if (!taken(base)) return base;
  // The size must exceed the suffix, so a file named just ".png" counts as having no suffix and
  // becomes ".png (2)", while "chart.png" becomes "chart (2).png".
  const bool png = base.size() > PNG_SUFFIX.size() && base.ends_with(PNG_SUFFIX);
  const std::string stem = png ? base.substr(0, base.size() - PNG_SUFFIX.size()) : base;
  const std::string suffix = png ? std::string(PNG_SUFFIX) : std::string();
  // Ends only when `taken` returns false, so the predicate must free some name eventually.
  for (int number = 2;; ++number) {
    std::string candidate = support::format("{} ({}){}", stem, number, suffix);
    if (!taken(candidate)) return candidate;
  }
}

std::string download_folder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return folder != nullptr && *folder != '\0' ? folder : g_get_home_dir();
}

void install_png_download(WebKitWebView* view) {
  g_object_set_data(G_OBJECT(view), VIEW_MARK, GINT_TO_POINTER(1));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  WebKitWebContext* context = webkit_web_view_get_context(view);
  // Views can share a context. Connecting once per context keeps a download from getting its
  // handlers twice.
  if (g_object_get_data(G_OBJECT(context), CONTEXT_MARK) != nullptr) return;
  g_object_set_data(G_OBJECT(context), CONTEXT_MARK, GINT_TO_POINTER(1));
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace dorvane_lib::platform::gtk
