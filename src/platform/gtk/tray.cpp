/*
 * Turns a tray configuration into a status icon: the image is converted and written as a PNG,
 * since the indicator takes its icon by path, then a GTK menu is built and both are given to an
 * app indicator. A menu choice reaches its handler through a binding that carries the item's id; a
 * middle click goes through a special label inside the first enabled item and reaches the icon
 * handler instead. The signal connections own these bindings, so they go when the widgets do.
 */
#include "platform/gtk/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/gtk/paths.hpp"
#include "support/format.hpp"

namespace dorvane_lib::platform::gtk {

namespace {

struct ItemBinding {
  std::function<void(const std::string&)> on_menu_event;
  std::string id;
};

void on_item_activated(GtkMenuItem*, gpointer data) {
  auto* binding = static_cast<ItemBinding*>(data);
  if (binding->on_menu_event) binding->on_menu_event(binding->id);
}

// A label with an action signal "activate". The indicator carries out its secondary activation
// (a middle click on the icon) as gtk_widget_activate on its target, which must be a shown,
// enabled widget inside the menu; the host's menu choices activate the items themselves. Set as
// the target, this label inside an item tells the two apart.
struct DorvaneActivationLabel {
  // Must stay the first member: GObject treats a pointer to this struct as a pointer to its
  // parent.
  GtkLabel parent_instance;
};
struct DorvaneActivationLabelClass {
  GtkLabelClass parent_class;
};
G_DEFINE_TYPE(DorvaneActivationLabel, dorvane_activation_label, GTK_TYPE_LABEL)

void dorvane_activation_label_class_init(DorvaneActivationLabelClass* type) {
  // gtk_widget_activate emits whatever signal is registered here and does nothing for a class
  // without one, so this assignment is what makes the label activatable.
  GTK_WIDGET_CLASS(type)->activate_signal =
      g_signal_new("activate", G_TYPE_FROM_CLASS(type), GSignalFlags(G_SIGNAL_RUN_FIRST | G_SIGNAL_ACTION), 0, nullptr,
                   nullptr, nullptr, G_TYPE_NONE, 0);
}

// Empty, but G_DEFINE_TYPE refers to this function by name, so it has to exist.
void dorvane_activation_label_init(DorvaneActivationLabel*) {}

struct IconBinding {
  std::function<void(const TrayIconEvent&)> on_icon_event;
};

// Runs on the label's own "activate", which is separate from the enclosing item's signal of that
// name, so a middle click does not also run the item's menu action.
void on_secondary_activation(GtkWidget*, gpointer data) {
  auto* binding = static_cast<IconBinding*>(data);
  if (binding->on_icon_event) {
    binding->on_icon_event(
        TrayIconEvent{TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left, TrayIconEvent::ButtonState::Up});
  }
}

// Puts into `item` an activation label reporting to `on_icon_event`; answers the label.
GtkWidget* add_activation_label(GtkWidget* item, const std::string& text,
                                std::function<void(const TrayIconEvent&)> on_icon_event) {
  GtkWidget* label =
      GTK_WIDGET(g_object_new(dorvane_activation_label_get_type(), "label", text.c_str(), "xalign", 0.0f, nullptr));
  // Freed by the connection's destroy notify when the label's handler is disconnected, at the
  // latest as the label is finalized; nothing else may delete it.
  auto* binding = new IconBinding{std::move(on_icon_event)};
  g_signal_connect_data(
      label, "activate", G_CALLBACK(on_secondary_activation), binding,
      [](gpointer data, GClosure*) { delete static_cast<IconBinding*>(data); }, GConnectFlags(0));
  gtk_container_add(GTK_CONTAINER(item), label);
  gtk_widget_show(label);
  return label;
}

// Maps a tray id to a single path component: bytes other than ASCII letters, digits, '-' and '_'
// become '_', so "app/main.1" gives "app_main_1". An empty id gives "tray".
std::string file_name_part(std::string_view id) {
  std::string out;
  for (char c : id) out.push_back(g_ascii_isalnum(c) || c == '-' || c == '_' ? c : '_');
  return out.empty() ? "tray" : out;
}

}  // namespace

std::vector<std::uint8_t> tray_pixels(const RgbaImage& image, bool template_image) {
  std::vector<std::uint8_t> out(image.pixels.begin(), image.pixels.end());
  if (!template_image) return out;
  const int width = static_cast<int>(image.width);
  const int height = static_cast<int>(image.height);
  // Positions outside the image count as transparent, so the 3x3 scan below needs no edge cases; a
  // glyph touching the border simply has no outline beyond it.
  const auto alpha = [&](int x, int y) -> double {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    return image.pixels[(static_cast<std::size_t>(y) * width + x) * 4 + 3] / 255.0;
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The scan includes the pixel itself, so the outline's alpha is never below the fill's.
      double outline = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) outline = std::max(outline, alpha(x + dx, y + dy));
      }
      // The fill composited over the outline.
      const double fill = alpha(x, y);
      // Ordinary "over" compositing. The grey is divided by the resulting alpha because PNG stores
      // unpremultiplied colour, and a fully transparent pixel skips that division. A clear pixel
      // beside an opaque one has fill 0 and outline 1, giving grey 26 at alpha 255; with fill 0.5
      // and outline 1 the grey is (242 * 0.5 + 26 * 0.5) / 1 = 134.
      const double shown = fill + outline * (1 - fill);
      const double level =
          shown == 0 ? 0 : (TEMPLATE_FILL_LEVEL * fill + TEMPLATE_OUTLINE_LEVEL * outline * (1 - fill)) / shown;
      std::uint8_t* pixel = &out[(static_cast<std::size_t>(y) * width + x) * 4];
      pixel[0] = pixel[1] = pixel[2] = static_cast<std::uint8_t>(std::lround(level));
      pixel[3] = static_cast<std::uint8_t>(std::lround(shown * 255));
    }
  }
  return out;
}

Status write_png(const RgbaImage& image, bool template_image, const std::filesystem::path& path) {
  // tray_pixels and the pixbuf both index by width and height without checking, so the buffer must
  // hold exactly four bytes per pixel: 16 by 16 needs 1024. The cast widens before the
  // multiplication.
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return make_error("tray image: pixel data does not match its size");
  }
  // The pixbuf borrows this buffer without copying it, so the vector has to outlive the pixbuf.
  const std::vector<std::uint8_t> pixels = tray_pixels(image, template_image);
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                               static_cast<int>(image.height), static_cast<int>(image.width * 4), nullptr, nullptr);
  GError* error = nullptr;
  const std::string temporary = path.string() + ".part";
  const gboolean saved = gdk_pixbuf_save(pixbuf, temporary.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    Status failure = make_error(support::format("tray image: {}", error->message));
    g_error_free(error);
    return failure;
  }
  // Renamed into place so the indicator host never reads a half-written file.
  std::error_code rename_error;
  std::filesystem::rename(temporary, path, rename_error);
  if (rename_error) return make_error(support::format("tray image: {}", rename_error.message()));
  return {};
}

Result<std::filesystem::path> tray_image_dir(std::string_view identifier) {
  if (auto dir = runtime_dir(identifier)) return dir;
  // Shared by later calls whatever their identifier. A failed attempt leaves the path empty, so
  // the next call tries again.
  static std::mutex mutex;
  static std::filesystem::path made;
  std::lock_guard lock(mutex);
  if (made.empty()) {
    GError* error = nullptr;
    gchar* dir = g_dir_make_tmp("dorvane-tray-XXXXXX", &error);  // mode 0700
    if (dir == nullptr) {
      Result<std::filesystem::path> failure = make_error(support::format("tray image directory: {}", error->message));
      g_error_free(error);
      return failure;
    }
    made = dir;
    g_free(dir);
  }
  return made;
}

Result<std::unique_ptr<Tray>> Tray::build(TrayConfig config, std::string_view identifier) {
  // The image is written before any widget exists, so both early returns have nothing to release.
  auto dir = tray_image_dir(identifier);
  if (!dir) return make_error(dir.error());
  const auto icon_path = *dir / (file_name_part(config.id) + ".png");
  if (auto written = write_png(config.icon, config.icon_is_template, icon_path); !written)
    return make_error(written.error());

  std::unique_ptr<Tray> tray(new Tray());
  tray->config_ = std::move(config);
  const TrayConfig& kept = tray->config_;

  GtkWidget* menu = gtk_menu_new();
  // Turns the floating reference into one the tray owns; the destructor gives it back.
  g_object_ref_sink(menu);
  GtkWidget* secondary_target = nullptr;  // the label of the first enabled item
  for (const auto& item : kept.menu.items) {
    GtkWidget* widget;
    // Only the first enabled item gets the label, because activation needs a sensitive widget.
    // With a disabled "Status" followed by "Open" and "Quit", "Open" carries it; with no enabled
    // item, no secondary target is set.
    if (item.enabled && secondary_target == nullptr) {
      widget = gtk_menu_item_new();
      secondary_target = add_activation_label(widget, item.label, kept.on_icon_event);
    } else {
      widget = gtk_menu_item_new_with_label(item.label.c_str());
    }
    gtk_widget_set_sensitive(widget, item.enabled);
    // Each item holds its own copy of the handler and id, so the callback does not depend on the
    // configuration's item list.
    auto* binding = new ItemBinding{kept.on_menu_event, item.id};
    g_signal_connect_data(
        widget, "activate", G_CALLBACK(on_item_activated), binding,
        [](gpointer data, GClosure*) { delete static_cast<ItemBinding*>(data); }, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    gtk_widget_show(widget);
  }

  AppIndicator* indicator =
      app_indicator_new(kept.id.c_str(), icon_path.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_icon_full(indicator, icon_path.c_str(), kept.tooltip.c_str());
  app_indicator_set_title(indicator, kept.tooltip.c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  if (secondary_target != nullptr) app_indicator_set_secondary_activate_target(indicator, secondary_target);
  // A new indicator starts passive, that is hidden, so it is shown only once its icon, title and
  // menu are in place.
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  tray->indicator_ = indicator;
  tray->menu_ = menu;
  return tray;
}

Tray::~Tray() {
  // The indicator lets go of the menu first. Destroying the menu then takes its items and their
  // bindings down, and the tray's own reference keeps the menu object valid until the final unref.
  if (indicator_ != nullptr) g_object_unref(static_cast<AppIndicator*>(indicator_));
  if (menu_ != nullptr) {
    gtk_widget_destroy(GTK_WIDGET(menu_));
    g_object_unref(menu_);
  }
}

}  // namespace dorvane_lib::platform::gtk
