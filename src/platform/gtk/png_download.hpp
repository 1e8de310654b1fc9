#pragma once
// The main window's PNG downloads: a navigation to a "data:image/png" address (a page's download
// link of an image it made) is answered with a download saved in the user's download folder.
// Every other navigation outside the application scheme stays ignored by the window's policy.

#include <functional>
#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;

namespace dorvane_lib::platform::gtk {

// The one window whose pages may download PNG images they made.
inline constexpr std::string_view PNG_DOWNLOAD_WINDOW = "control";
inline constexpr std::string_view PNG_DATA_PREFIX = "data:image/png";
inline constexpr std::string_view FALLBACK_PNG_NAME = "download.png";

bool is_png_data_uri(std::string_view uri);

// The file name for a download named `suggested` in a folder where `taken` tells the names in use:
// the base name of `suggested` (FALLBACK_PNG_NAME when it has none); when taken, " (2)", " (3)", …
// goes before ".png" (at the end for another name).
std::string choose_png_file_name(std::string_view suggested, const std::function<bool(const std::string&)>& taken);

// The user's XDG download folder, else the home folder.
std::string download_folder();

// Answers `view`'s navigations to a PNG data address with a download into download_folder(); a
// failed download is logged at Warn. Call before the view's own policy handler is connected.
// Main thread only.
void install_png_download(WebKitWebView* view);

}  // namespace dorvane_lib::platform::gtk
