// The GTK backend's web views in an offscreen window (run under a display).

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gtk/page_recovery.hpp"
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

TEST(ReloadBudget, AllowsThreeReloadsInAnyMinute) {
  constexpr std::int64_t second = 1'000'000;
  struct Case {
    const char* name;
    std::vector<std::int64_t> at;
    std::vector<bool> taken;
  };
  const std::vector<Case> cases = {
      {"three at once, then a fourth refused", {0, 0, 0, 0}, {true, true, true, false}},
      {"a fourth within the minute of the first is refused",
       {0, 20 * second, 40 * second, 59 * second},
       {true, true, true, false}},
      {"the first leaves the minute: one more",
       {0, 20 * second, 40 * second, 60 * second, 61 * second},
       {true, true, true, true, false}},
      {"a refusal is not counted",
       {0, 0, 0, 30 * second, 60 * second, 60 * second, 60 * second, 60 * second},
       {true, true, true, false, true, true, true, false}},
  };
  for (const auto& test : cases) {
    ReloadBudget budget;
    std::vector<bool> taken;
    for (const auto now : test.at) taken.push_back(budget.take(now));
    EXPECT_EQ(taken, test.taken) << test.name;
  }
}

// Each end of the web process starts a new load of the page, until the budget is spent.
TEST(PageRecovery, AnEndedWebProcessReloadsThePageWithinTheBudget) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
  const AppContext context;
  WindowConfig spec;
  spec.label = "control";
  std::set<std::string_view> missing_features;
  WebKitWebContext* web_context = webkit_web_context_new_ephemeral();
  // The page comes from the application's scheme, as in the application: a reload asks for it again.
  webkit_web_context_register_uri_scheme(
      web_context, "dorvane",
      +[](WebKitURISchemeRequest* request, gpointer) {
        static constexpr std::string_view page = "<!doctype html><p>page</p>";
        GInputStream* stream = g_memory_input_stream_new_from_data(page.data(), page.size(), nullptr);
        webkit_uri_scheme_request_finish(request, stream, page.size(), "text/html");
        g_object_unref(stream);
      },
      nullptr, nullptr);
  WebKitWebView* view = new_web_view(web_context, context, spec, false, missing_features);
  GtkWidget* window = gtk_offscreen_window_new();
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);

  int loads = 0;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(data);
                   }),
                   &loads);
  int ended = 0;
  g_signal_connect(
      view, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) { ++*static_cast<int*>(data); }),
      &ended);
  webkit_web_view_load_uri(view, "dorvane://localhost/index.html");
  ASSERT_TRUE(spin_until([&] { return loads == 1; })) << "the page did not load";

  for (int reload = 1; reload <= static_cast<int>(PAGE_RELOADS_PER_WINDOW); ++reload) {
    webkit_web_view_terminate_web_process(view);
    EXPECT_TRUE(spin_until([&] { return loads == 1 + reload; })) << "reload " << reload << " did not load";
  }
  webkit_web_view_terminate_web_process(view);
  EXPECT_TRUE(spin_until([&] { return ended == static_cast<int>(PAGE_RELOADS_PER_WINDOW) + 1; }));
  spin_until([] { return false; });
  EXPECT_EQ(loads, 1 + static_cast<int>(PAGE_RELOADS_PER_WINDOW)) << "a reload past the budget";

  gtk_widget_destroy(window);
  g_object_unref(web_context);
}

}  // namespace
}  // namespace dorvane_lib::platform::gtk
