/*
 * Puts the shared checks in front of the backend hooks: create_webview_window_impl and
 * build_tray_impl run only once these wrappers have passed the call.
 */
#include "platform/app.hpp"

#include "platform/bridge.hpp"
#include "support/format.hpp"

namespace dorvane_lib::platform {

std::string main_thread_only_error(std::string_view operation) {
  return support::format("{} must be called on the main thread", operation);
}

bool App::label_in_use(std::string_view label) {
  // The lookup covers web views; the loop also finds windows without one and skips null entries.
  if (get_webview_window(label)) return true;
  for (const auto& window : windows()) {
    if (window && window->label() == label) return true;
  }
  return false;
}

Result<WindowPtr> App::create_webview_window(const WindowConfig& options) {
  // An off-thread caller gets this error even if the label is taken.
  if (!on_main_thread()) return make_error(main_thread_only_error("create_webview_window"));
  if (label_in_use(options.label)) return make_error(duplicate_label_error(options.label));
  return create_webview_window_impl(options);
}

Status App::build_tray(TrayConfig config) {
  if (!on_main_thread()) return make_error(main_thread_only_error("build_tray"));
  return build_tray_impl(std::move(config));
}

}  // namespace dorvane_lib::platform
