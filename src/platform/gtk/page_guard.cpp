/*
 * Limits what a page can do through its context menu and through navigation. The menu handler
 * copies WebKit's items into plain MenuEntry values, lets kept_menu_entries choose among them, and
 * removes the rest from the live menu. Both decisions, kept_menu_entries and navigation_allowed,
 * work on plain values and need no view.
 */
#include "platform/gtk/page_guard.hpp"

namespace dorvane_lib::platform::gtk {

namespace {

bool is_editing_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI: return true;
    // An allow list: an action not named above, including a custom one, is dropped.
    default: return false;
  }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) {
  const bool inspector = GPOINTER_TO_INT(data) != 0;
  GList* items = webkit_context_menu_get_items(menu);
  // Parallel to entries, index for index. Removal waits for the second loop because it changes the
  // list that items points into.
  std::vector<WebKitContextMenuItem*> shown;
  std::vector<MenuEntry> entries;
  for (GList* link = items; link != nullptr; link = link->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(link->data);
    shown.push_back(item);
    entries.push_back(
        {webkit_context_menu_item_get_stock_action(item), webkit_context_menu_item_is_separator(item) != 0});
  }
  const auto kept = kept_menu_entries(entries, inspector);
  bool any = false;
  for (std::size_t index = 0; index < shown.size(); ++index) {
    if (kept[index]) {
      any = true;
    } else {
      webkit_context_menu_remove(menu, shown[index]);
    }
  }
  return any ? FALSE : TRUE;  // TRUE: no menu
}

}  // namespace

std::vector<bool> kept_menu_entries(const std::vector<MenuEntry>& entries, bool inspector) {
  std::vector<bool> kept(entries.size(), false);
  // A separator is kept when a kept item comes before it (since the last kept separator) and
  // one comes after it.
  bool item_since_separator = false;
  // entries.size() means that no separator is waiting. For Copy, separator, Back, separator,
  // Paste, index 1 becomes pending, Back is dropped, index 3 is skipped because one already waits,
  // and Paste confirms index 1. The result keeps 0, 1 and 4. A separator still pending at the end
  // is dropped.
  std::size_t pending_separator = entries.size();
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const auto& entry = entries[index];
    if (entry.separator) {
      if (item_since_separator && pending_separator == entries.size()) pending_separator = index;
      continue;
    }
    const bool keep =
        is_editing_action(entry.action) || (inspector && entry.action == WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT);
    if (!keep) continue;
    if (pending_separator != entries.size()) {
      kept[pending_separator] = true;
      pending_separator = entries.size();
    }
    kept[index] = true;
    item_since_separator = true;
  }
  return kept;
}

bool navigation_allowed(WebKitNavigationType type, bool application_uri, bool asked_by_application) {
  if (!application_uri) return false;
  switch (type) {
    case WEBKIT_NAVIGATION_TYPE_RELOAD: return true;
    // WebKit reports loads started by the application and by page scripts alike as OTHER, so the
    // type alone cannot separate them and the caller's flag decides.
    case WEBKIT_NAVIGATION_TYPE_OTHER: return asked_by_application;
    default: return false;
  }
}

void install_page_menu(WebKitWebView* view, bool inspector) {
  // The flag travels inside the pointer itself, so there is nothing to allocate or free.
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), GINT_TO_POINTER(inspector ? 1 : 0));
}

}  // namespace dorvane_lib::platform::gtk
