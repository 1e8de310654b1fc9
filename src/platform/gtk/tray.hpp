#pragma once
// The tray icon on libayatana-appindicator3 (StatusNotifierItem). The host keeps the left
// click for the menu (menu_on_left_click has no effect) and gives the item no press, double
// click or hover events. Its one icon activation, the secondary activation (a middle click on
// most panels), is reported to TrayConfig::on_icon_event as the icon's click: Click, Left, Up.
// The tooltip is the item's Title (the name hosts show on hover; the protocol as exported has
// no ToolTip) and the icon's accessible description; no label text is shown beside the icon.
// Accelerators are not shown.
// Panels do not tint template images here, so a template glyph is written as a light fill with
// a dark outline, which shows on dark and light panels alike. Main thread only.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "support/result.hpp"

namespace dorvane_lib::platform::gtk {

inline constexpr std::uint8_t TEMPLATE_FILL_LEVEL = 0xF2;     // grey level of the glyph
inline constexpr std::uint8_t TEMPLATE_OUTLINE_LEVEL = 0x1A;  // grey level of its outline

// The pixels shown for `image`: unchanged, or for a template image (whose alpha carries the
// shape) the light fill over a dark outline one pixel wide, the outline's alpha being the
// largest alpha among each pixel's eight neighbours. The caller has checked the size.
std::vector<std::uint8_t> tray_pixels(const RgbaImage& image, bool template_image);

// Writes tray_pixels(image, template_image) as a PNG file at `path` (replacing it).
Status write_png(const RgbaImage& image, bool template_image, const std::filesystem::path& path);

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
