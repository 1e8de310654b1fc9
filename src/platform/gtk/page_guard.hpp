#pragma once
// What the engine lets a window's page do on its own: its context menu keeps the editing actions
// (and the inspector where one is allowed), and the page's document is replaced only by a load
// the application asked for or by a reload. Main thread only.

#include <webkit2/webkit2.h>

#include <vector>

namespace dorvane_lib::platform::gtk {

// One item of the engine's context menu, as the menu filter sees it.
struct MenuEntry {
  WebKitContextMenuAction action = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
  bool separator = false;
};

// For each entry, whether the menu keeps it: the editing actions (cut, copy, paste, delete,
// select all, spelling, input methods, emoji), and Inspect Element when `inspector`; the page
// actions (back, forward, stop, reload), link, image and media actions never. A separator stays
// only between two kept groups.
std::vector<bool> kept_menu_entries(const std::vector<MenuEntry>& entries, bool inspector);

// Whether a navigation of the top frame goes ahead. Outside the application nothing does. A
// reload does (the page's own, or the one after its web process ended); any other load only when
// `asked_by_application` (the view's own address is the request's: a load the application
// started). Links, form submissions and history moves never replace the page, nor does a load
// the page's content starts by itself (a dropped file or address, a script).
bool navigation_allowed(WebKitNavigationType type, bool application_uri, bool asked_by_application);

// Filters `view`'s context menu as kept_menu_entries does and shows none when nothing is left.
// `inspector` keeps Inspect Element.
void install_page_menu(WebKitWebView* view, bool inspector);

}  // namespace dorvane_lib::platform::gtk
