#pragma once
// The tray icon on libayatana-appindicator3 (StatusNotifierItem). The indicator gives its
// host no icon click, double click or hover events, so TrayConfig::on_icon_event is never
// called by this backend (the shell's handler is exercised through the fake backend), and
// menu_on_left_click has no effect: the host shows the menu. Accelerators are not shown.
// Template images have no meaning here: the glyph is shown as drawn. Main thread only.

#include <filesystem>
#include <memory>
#include <string>

#include "platform/app.hpp"
#include "support/result.hpp"

namespace dorvane_lib::platform::gtk {

// Writes `image` as a PNG file at `path` (replacing it).
Status write_png(const RgbaImage& image, const std::filesystem::path& path);

// Where tray images go: $XDG_RUNTIME_DIR/<identifier>, else a private temporary directory
// (mode 0700) made once per process.
Result<std::filesystem::path> tray_image_dir(std::string_view identifier);

class Tray {
 public:
  // Shows the icon with its menu; menu choices call config.on_menu_event on the main thread.
  static Result<std::unique_ptr<Tray>> build(TrayConfig config, std::string_view identifier);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

 private:
  Tray() = default;
  TrayConfig config_;
  void* indicator_ = nullptr;  // AppIndicator*
  void* menu_ = nullptr;       // GtkMenu*
};

}  // namespace dorvane_lib::platform::gtk
