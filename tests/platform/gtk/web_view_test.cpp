// The GTK backend's web views in an offscreen window (run under a display).

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <ostream>
#include <set>
#include <string>
#include <string_view>

#include "platform/gtk/web_view.hpp"

namespace dorvane_lib::platform::gtk {
namespace {

// Runs the main loop until `done` holds or five seconds have passed; answers `done`.
template <class Done>
bool spin_until(Done done) {
  const gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE);
  return done();
}

struct Pixel {
  int red = -1, green = -1, blue = -1;
  bool operator==(const Pixel&) const = default;
  friend void PrintTo(const Pixel& pixel, std::ostream* out) {
    *out << "rgb(" << pixel.red << ", " << pixel.green << ", " << pixel.blue << ")";
  }
};

// The colour the view paints at its centre once `html` has loaded.
Pixel painted_centre(const WindowConfig& spec, const std::string& html) {
  const AppContext context;
  std::set<std::string_view> missing_features;
  WebKitWebContext* web_context = webkit_web_context_new_ephemeral();
  WebKitWebView* view = new_web_view(web_context, context, spec, false, missing_features);
  GtkWidget* window = gtk_offscreen_window_new();
  gtk_widget_set_size_request(GTK_WIDGET(view), 120, 80);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);

  bool loaded = false;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                   }),
                   &loaded);
  webkit_web_view_load_html(view, html.c_str(), "dorvane://localhost/index.html");
  EXPECT_TRUE(spin_until([&] { return loaded; })) << "the page did not load";

  struct Snapshot {
    cairo_surface_t* surface = nullptr;
    bool finished = false;
  } snapshot;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* taken = static_cast<Snapshot*>(data);
        taken->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        taken->finished = true;
      },
      &snapshot);
  EXPECT_TRUE(spin_until([&] { return snapshot.finished; })) << "no snapshot";

  Pixel centre;
  if (snapshot.surface != nullptr) {
    cairo_surface_flush(snapshot.surface);
    const unsigned char* data = cairo_image_surface_get_data(snapshot.surface);
    const int x = cairo_image_surface_get_width(snapshot.surface) / 2;
    const int y = cairo_image_surface_get_height(snapshot.surface) / 2;
    const auto* argb =
        reinterpret_cast<const guint32*>(data + y * cairo_image_surface_get_stride(snapshot.surface)) + x;
    centre = {static_cast<int>((*argb >> 16) & 0xff), static_cast<int>((*argb >> 8) & 0xff),
              static_cast<int>(*argb & 0xff)};
    cairo_surface_destroy(snapshot.surface);
  }
  gtk_widget_destroy(window);
  g_object_unref(web_context);
  return centre;
}

TEST(WebViewCanvas, AWindowsBackgroundColourShowsUnderATransparentPageInEitherScheme) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
  WindowConfig spec;
  spec.label = "control";
  spec.background_color = RgbColour{5, 10, 28};
  for (const std::string scheme : {"light", "dark"}) {
    const std::string html = "<!doctype html><style>:root { color-scheme: " + scheme +
                             "; } html, body { background: transparent; margin: 0; }</style><body></body>";
    EXPECT_EQ(painted_centre(spec, html), (Pixel{5, 10, 28})) << scheme;
  }
}

}  // namespace
}  // namespace dorvane_lib::platform::gtk
