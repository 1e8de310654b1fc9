// The GTK backend's web views in an offscreen window (run under a display).

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/gtk/page_guard.hpp"
#include "platform/gtk/page_recovery.hpp"
#include "platform/gtk/web_view.hpp"

namespace dorvane_lib::platform::gtk {
namespace {

// Runs the main loop until `done` holds or five seconds have passed; answers `done`.
template <class Done>
bool spin_until(Done done) {
  // The monotonic clock counts microseconds, hence the factor.
  const gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE);
  // Asks once more, so a condition met by the last iteration still counts. `done` therefore has to
  // bear being called repeatedly.
  return done();
}

// A colour channel lies between 0 and 255, so the default of -1 equals no painted colour: when no
// snapshot arrives, the comparison in the test fails instead of matching by chance.
struct Pixel {
  int red = -1, green = -1, blue = -1;
  bool operator==(const Pixel&) const = default;
  // GoogleTest finds this function by the argument's type and uses it to print the colours of a
  // failed comparison.
  friend void PrintTo(const Pixel& pixel, std::ostream* out) {
    *out << "rgb(" << pixel.red << ", " << pixel.green << ", " << pixel.blue << ")";
  }
};

// The colour the view paints at its centre once `html` has loaded.
Pixel painted_centre(const WindowConfig& spec, const std::string& html) {
  const AppContext context;
  std::set<std::string_view> missing_features;
  // An ephemeral context keeps its website data in memory, so no run sees what an earlier one
  // stored.
  WebKitWebContext* web_context = webkit_web_context_new_ephemeral();
  WebKitWebView* view = new_web_view(web_context, context, spec, false, missing_features);
  GtkWidget* window = gtk_offscreen_window_new();
  // Gives the view an area to paint. At a scale of one the centre read below is the pixel (60,
  // 40).
  gtk_widget_set_size_request(GTK_WIDGET(view), 120, 80);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);

  bool loaded = false;
  // Connected before the load starts, so its end cannot be missed. The plus sign turns the lambda
  // into a plain function pointer, which G_CALLBACK can cast; state therefore travels through the
  // data pointer.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                   }),
                   &loaded);
  // The HTML is handed over directly and the address only serves as its base, so this context
  // needs no handler for the scheme.
  webkit_web_view_load_html(view, html.c_str(), "dorvane://localhost/index.html");
  EXPECT_TRUE(spin_until([&] { return loaded; })) << "the page did not load";

  struct Snapshot {
    cairo_surface_t* surface = nullptr;
    bool finished = false;
  } snapshot;
  // The options do not ask for a transparent background, so the snapshot includes the colour the
  // view paints under the page, which is what the test is about.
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
    // Cairo requires a flush before the pixel memory is read directly, so that pending drawing has
    // reached it.
    cairo_surface_flush(snapshot.surface);
    const unsigned char* data = cairo_image_surface_get_data(snapshot.surface);
    const int x = cairo_image_surface_get_width(snapshot.surface) / 2;
    const int y = cairo_image_surface_get_height(snapshot.surface) / 2;
    // The stride is in bytes and may exceed the width times four, so the row is added while the
    // pointer still counts bytes. After the cast, x counts whole pixels of 32 bits.
    const auto* argb =
        reinterpret_cast<const guint32*>(data + y * cairo_image_surface_get_stride(snapshot.surface)) + x;
    // A pixel is one native-endian word with alpha on top. The expected colour (5, 10, 28) is
    // 0xff050a1c: shifting by 16 leaves 0x05, by 8 leaves 0x0a, and the lowest byte is 0x1c, or
    // 28.
    centre = {static_cast<int>((*argb >> 16) & 0xff), static_cast<int>((*argb >> 8) & 0xff),
              static_cast<int>(*argb & 0xff)};
    cairo_surface_destroy(snapshot.surface);
  }
  // Destroying the window takes the view inside it along, before the web context is released.
  gtk_widget_destroy(window);
  g_object_unref(web_context);
  return centre;
}

TEST(WebViewCanvas, AWindowsBackgroundColourShowsUnderATransparentPageInEitherScheme) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
  WindowConfig spec;
  spec.label = "control";
  spec.background_color = RgbColour{5, 10, 28};
  // The colour scheme changes the canvas colour a browser uses by default. Running both shows that
  // the configured colour wins in each, with nothing opaque in the page to cover it.
  for (const std::string scheme : {"light", "dark"}) {
    const std::string html = "<!doctype html><style>:root { color-scheme: " + scheme +
                             "; } html, body { background: transparent; margin: 0; }</style><body></body>";
    EXPECT_EQ(painted_centre(spec, html), (Pixel{5, 10, 28})) << scheme;
  }
}

TEST(ReloadBudget, AllowsThreeReloadsInAnyMinute) {
  // The budget is given times in microseconds, the unit of GLib's monotonic clock.
  constexpr std::int64_t second = 1'000'000;
  struct Case {
    const char* name;
    std::vector<std::int64_t> at;
    std::vector<bool> taken;
  };
  // The limits are exact. With reloads at 0, 20 and 40 s, the one at 0 still counts at 59 s, so a
  // fourth is refused. At 60 s it has left and one more is granted; at 61 s those of 20, 40 and 60
  // s fill the budget again. In the last row the refusal at 30 s leaves no trace, so three are
  // granted at 60 s.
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
    // A new budget for each row, as the times start from zero again.
    ReloadBudget budget;
    std::vector<bool> taken;
    // `take` both asks and spends, so the calls must follow the order of the times.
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
        // The stream reads these bytes without copying them, and WebKit reads the stream after the
        // callback has returned, so the page needs static storage.
        static constexpr std::string_view page = "<!doctype html><p>page</p>";
        GInputStream* stream = g_memory_input_stream_new_from_data(page.data(), page.size(), nullptr);
        webkit_uri_scheme_request_finish(request, stream, page.size(), "text/html");
        // The request holds its own reference to the stream; this gives up the one from its
        // creation.
        g_object_unref(stream);
      },
      nullptr, nullptr);
  WebKitWebView* view = new_web_view(web_context, context, spec, false, missing_features);
  GtkWidget* window = gtk_offscreen_window_new();
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);

  // Counts finished loads: the one the test starts and each one made by the recovery.
  int loads = 0;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(data);
                   }),
                   &loads);
  // Counts the ends of the web process separately, since the last of them is expected to bring no
  // load.
  int ended = 0;
  g_signal_connect(
      view, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) { ++*static_cast<int*>(data); }),
      &ended);
  webkit_web_view_load_uri(view, "dorvane://localhost/index.html");
  ASSERT_TRUE(spin_until([&] { return loads == 1; })) << "the page did not load";

  // Each reload is awaited before the next termination, so that there is a new process to end. The
  // first pass expects two loads in total, the second three, and so on.
  for (int reload = 1; reload <= static_cast<int>(PAGE_RELOADS_PER_WINDOW); ++reload) {
    webkit_web_view_terminate_web_process(view);
    EXPECT_TRUE(spin_until([&] { return loads == 1 + reload; })) << "reload " << reload << " did not load";
  }
  // One end more than the budget covers: it has to be reported, but no load may follow.
  webkit_web_view_terminate_web_process(view);
  EXPECT_TRUE(spin_until([&] { return ended == static_cast<int>(PAGE_RELOADS_PER_WINDOW) + 1; }));
  // The condition never holds, so this runs the loop for the full five seconds and gives an
  // unwanted reload time to show itself. Checking the count at once could miss it.
  spin_until([] { return false; });
  EXPECT_EQ(loads, 1 + static_cast<int>(PAGE_RELOADS_PER_WINDOW)) << "a reload past the budget";

  gtk_widget_destroy(window);
  g_object_unref(web_context);
}

// ---- The page's own menu and navigations ------------------------------------------------------

TEST(PageMenu, KeepsTheEditingActionsAndNoPageActions) {
  using A = WebKitContextMenuAction;
  // The second field marks a separator, which carries no action of its own.
  const MenuEntry separator{WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, true};
  const auto item = [](A action) { return MenuEntry{action, false}; };
  struct Case {
    const char* name;
    std::vector<MenuEntry> entries;
    bool inspector;
    std::vector<bool> kept;
  };
  // A separator stays only between kept entries. On an empty place nothing is kept, so it goes
  // too. In the text field the last separator goes because the inspector behind it does, while the
  // others stay. Around the lone Copy of the fourth row both neighbours go. The inspector's entry
  // depends on the flag alone, as the first two rows show.
  const std::vector<Case> cases = {
      {"an empty place of the page",
       {item(WEBKIT_CONTEXT_MENU_ACTION_GO_BACK), item(WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD),
        item(WEBKIT_CONTEXT_MENU_ACTION_STOP), item(WEBKIT_CONTEXT_MENU_ACTION_RELOAD), separator,
        item(WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT)},
       false,
       {false, false, false, false, false, false}},
      {"an empty place with the inspector",
       {item(WEBKIT_CONTEXT_MENU_ACTION_GO_BACK), item(WEBKIT_CONTEXT_MENU_ACTION_RELOAD), separator,
        item(WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT)},
       true,
       {false, false, false, true}},
      {"a text field with spelling",
       {item(WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS), item(WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS), separator,
        item(WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING), item(WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING), separator,
        item(WEBKIT_CONTEXT_MENU_ACTION_CUT), item(WEBKIT_CONTEXT_MENU_ACTION_COPY),
        item(WEBKIT_CONTEXT_MENU_ACTION_PASTE), item(WEBKIT_CONTEXT_MENU_ACTION_DELETE), separator,
        item(WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL), separator, item(WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI),
        separator, item(WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT)},
       false,
       {true, true, true, true, true, true, true, true, true, true, true, true, true, true, false, false}},
      {"a link and an image lose their actions, the selection keeps Copy",
       {item(WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK), item(WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW),
        item(WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD), separator,
        item(WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW),
        item(WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD), separator, item(WEBKIT_CONTEXT_MENU_ACTION_COPY),
        separator, item(WEBKIT_CONTEXT_MENU_ACTION_CUSTOM)},
       false,
       {false, false, false, false, false, false, false, true, false, false}},
      {"media controls",
       {item(WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY), item(WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE),
        item(WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK)},
       false,
       {false, false, false}},
  };
  // The answer has one flag for each entry, at the same position, dropped entries included.
  for (const auto& test : cases) EXPECT_EQ(kept_menu_entries(test.entries, test.inspector), test.kept) << test.name;
}

TEST(PageNavigation, OnlyReloadsAndTheApplicationsOwnLoadsReplaceThePage) {
  struct Case {
    WebKitNavigationType type;
    bool application_uri;
    bool asked;
    bool allowed;
  };
  // An OTHER navigation needs both an application address and a load the application asked for;
  // either alone is refused. A reload needs only the application address. Links and history moves
  // are refused even when `asked` is set, so that flag opens no way for them.
  const std::vector<Case> cases = {
      {WEBKIT_NAVIGATION_TYPE_OTHER, true, true, true},
      {WEBKIT_NAVIGATION_TYPE_OTHER, true, false, false},
      {WEBKIT_NAVIGATION_TYPE_OTHER, false, true, false},
      {WEBKIT_NAVIGATION_TYPE_RELOAD, true, false, true},
      {WEBKIT_NAVIGATION_TYPE_RELOAD, false, false, false},
      {WEBKIT_NAVIGATION_TYPE_LINK_CLICKED, true, false, false},
      {WEBKIT_NAVIGATION_TYPE_LINK_CLICKED, true, true, false},
      {WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED, true, false, false},
      {WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED, true, false, false},
      {WEBKIT_NAVIGATION_TYPE_BACK_FORWARD, true, false, false},
      {WEBKIT_NAVIGATION_TYPE_BACK_FORWARD, true, true, false},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(navigation_allowed(test.type, test.application_uri, test.asked), test.allowed)
        << "type " << test.type << ", application " << test.application_uri << ", asked " << test.asked;
  }
}

// A real view on pages of the application's scheme, as in the application.
class PageGuardView : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
    web_context_ = webkit_web_context_new_ephemeral();
    // The handler ignores the requested path and serves the same page for each address, linked and
    // submitted ones included. A navigation let through by mistake would therefore load and be
    // noticed.
    webkit_web_context_register_uri_scheme(
        web_context_, "dorvane",
        +[](WebKitURISchemeRequest* request, gpointer) {
          // The input's fixed place and size give the right-click test a known target. The data is
          // static because the stream does not copy it.
          static constexpr std::string_view page =
              "<!doctype html><body style='margin:0'><input id=field style='position:absolute;left:0;top:0;"
              "width:100px;height:30px'><a id=link href='/linked.html'>link</a>"
              "<form id=form action='/submitted.html'></form></body>";
          GInputStream* stream = g_memory_input_stream_new_from_data(page.data(), page.size(), nullptr);
          webkit_uri_scheme_request_finish(request, stream, page.size(), "text/html");
          g_object_unref(stream);
        },
        nullptr, nullptr);
    view_ = new_web_view(web_context_, context_, spec(), false, missing_features_);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Large enough that the point (300, 200) of the right-click test lies on an empty part of the
    // page.
    gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    // A commit is the moment a new page replaces the old one. A refused navigation does not get
    // that far, so the length of `committed_` tells how often the page was replaced, and its last
    // entry by what.
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                       if (event == WEBKIT_LOAD_COMMITTED)
                         static_cast<std::vector<std::string>*>(data)->push_back(webkit_web_view_get_uri(view));
                     }),
                     &committed_);
  }
  void TearDown() override {
    // Either pointer is still null when the setup stopped early.
    if (window_ != nullptr) gtk_widget_destroy(window_);
    if (web_context_ != nullptr) g_object_unref(web_context_);
  }
  static WindowConfig spec() {
    WindowConfig spec;
    spec.label = "control";
    return spec;
  }

  // Starts a load and returns once it has committed and ended. A failed assertion leaves only this
  // helper, not the test that called it.
  void load(const std::string& uri) {
    // Taken before the load starts: the wait looks for growth, so earlier pages in the list do not
    // satisfy it.
    const auto before = committed_.size();
    webkit_web_view_load_uri(view_, uri.c_str());
    ASSERT_TRUE(spin_until([&] { return committed_.size() > before; })) << uri << " did not load";
    // A commit comes before the content is complete. Scripts that look up elements need the
    // finished page.
    ASSERT_TRUE(spin_until([&] { return !webkit_web_view_is_loading(view_); }));
  }

  // Waits only for the script to end and does not fetch its result, so a script that throws goes
  // unnoticed here; the tests check its effect instead.
  void run_script(const std::string& script) {
    bool done = false;
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), -1, nullptr, nullptr, nullptr,
        +[](GObject*, GAsyncResult*, gpointer data) { *static_cast<bool*>(data) = true; }, &done);
    ASSERT_TRUE(spin_until([&] { return done; })) << script;
  }

  // Runs the main loop for a while: time for a navigation the page started to be decided.
  static void settle() {
    // Half a second, always used in full: a refused navigation gives the test no event it could
    // wait for.
    const gint64 end = g_get_monotonic_time() + 500'000;
    while (g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE);
  }

  const AppContext context_;
  std::set<std::string_view> missing_features_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  std::vector<std::string> committed_;
};

TEST_F(PageGuardView, ThePageCannotReplaceItselfButReloads) {
  load("dorvane://localhost/index.html");
  // The second page gives `history.back()` an earlier entry to go to; without one that attempt
  // would prove nothing.
  load("dorvane://localhost/index.html?second");
  ASSERT_EQ(committed_.size(), 2u);

  struct Attempt {
    const char* name;
    const char* script;
  };
  // These cover the refused kinds of navigation from the page's side; the last one leaves the
  // application's scheme as well.
  const std::vector<Attempt> attempts = {
      {"a link", "document.getElementById('link').click()"},
      {"a form", "document.getElementById('form').submit()"},
      {"an address set by the page's content (as a drop loads)", "location.href = '/dropped.html'"},
      {"a history move", "history.back()"},
      {"a file outside the application", "location.href = 'file:///etc/hostname'"},
  };
  for (const auto& attempt : attempts) {
    run_script(attempt.script);
    settle();
    // Still the two loads made above. If one attempt gets through, the message names the address
    // that was committed.
    EXPECT_EQ(committed_.size(), 2u) << attempt.name << " replaced the page: " << committed_.back();
  }
  EXPECT_STREQ(webkit_web_view_get_uri(view_), "dorvane://localhost/index.html?second");

  // The same page may reload itself: the count rises to three and the address stays the second
  // one.
  run_script("location.reload()");
  ASSERT_TRUE(spin_until([&] { return committed_.size() == 3u; })) << "the page's own reload did not load";
  EXPECT_EQ(committed_.back(), "dorvane://localhost/index.html?second");
}

// A page that keeps its settings in its own address (history.replaceState) gets them back when
// it is loaded again after its web process ended.
TEST_F(PageGuardView, APageLoadedAgainAfterItsProcessEndedKeepsTheAddressItGaveItself) {
  load("dorvane://localhost/index.html?window=overlay&language=en");
  // `replaceState` changes the address without a navigation, so no commit is recorded for it and
  // the navigation rules are not involved.
  run_script("history.replaceState(null, '', '/index.html?window=overlay&language=fr')");
  EXPECT_STREQ(webkit_web_view_get_uri(view_), "dorvane://localhost/index.html?window=overlay&language=fr");
  const auto before = committed_.size();
  webkit_web_view_terminate_web_process(view_);
  ASSERT_TRUE(spin_until([&] { return committed_.size() > before; })) << "the page was not loaded again";
  // The address has to be the one with "fr". Loading the one first requested would bring back "en"
  // and lose the setting.
  EXPECT_EQ(committed_.back(), "dorvane://localhost/index.html?window=overlay&language=fr");
}

// The context menu as a right click brings it up, after the view's own filter: `seen` holds
// the kept items' actions, or stays empty when no menu is shown.
std::vector<int> menu_after_right_click(WebKitWebView* view, int x, int y) {
  std::vector<int> seen;
  bool shown = false;
  // Bundles both results for the C callback, which gets a single data pointer.
  struct Seen {
    std::vector<int>* actions;
    bool* shown;
  } data{&seen, &shown};
  // Handlers of a signal run in the order they were connected. The view's filter was connected
  // when the view was made, so this one sees the menu as the filter left it.
  const gulong handler = g_signal_connect(
      view, "context-menu",
      G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) {
        auto* into = static_cast<Seen*>(data);
        for (GList* link = webkit_context_menu_get_items(menu); link != nullptr; link = link->next) {
          auto* item = WEBKIT_CONTEXT_MENU_ITEM(link->data);
          if (!webkit_context_menu_item_is_separator(item))
            into->actions->push_back(webkit_context_menu_item_get_stock_action(item));
        }
        *into->shown = true;
        // TRUE tells WebKit that the menu has been dealt with.
        return TRUE;  // no popup in the test
      }),
      &data);
  GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(view));
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  // A full click: the release follows the press, so the view is not left with a button held down.
  for (const GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    // `gdk_event_free` releases the event's window, so the event needs a reference of its own.
    event->button.window = GDK_WINDOW(g_object_ref(target));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    // Button 3 is the right one.
    event->button.button = 3;
    // An event made by hand has no device yet; it gets the seat's pointer, as a real click would
    // have.
    gdk_event_set_device(event, gdk_seat_get_pointer(seat));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  // With nothing kept the filter answers the menu itself and this handler is never called.
  const gint64 end = g_get_monotonic_time() + 1'500'000;
  while (!shown && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE);
  // The handler points at locals of this function, while the view lives on and is clicked again by
  // the same test.
  g_signal_handler_disconnect(view, handler);
  return seen;
}

TEST_F(PageGuardView, ARightClickOffersOnlyTheEditingActions) {
  load("dorvane://localhost/index.html");
  EXPECT_EQ(menu_after_right_click(view_, 300, 200), std::vector<int>{}) << "a menu on an empty place";
  // The point (20, 15) lies inside the input, which covers 100 by 30 pixels from the top left
  // corner.
  const auto field = menu_after_right_click(view_, 20, 15);
  for (const int action :
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}) {
    EXPECT_NE(std::find(field.begin(), field.end(), action), field.end()) << "the field's menu lacks " << action;
  }
  // Looking for the wanted actions alone would not notice extra ones, so page actions are ruled
  // out separately.
  for (const int action : field) {
    EXPECT_NE(action, WEBKIT_CONTEXT_MENU_ACTION_RELOAD);
    EXPECT_NE(action, WEBKIT_CONTEXT_MENU_ACTION_GO_BACK);
    EXPECT_NE(action, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT);
  }
}

// Runs the main loop, sleeping between events, until `done` holds or `seconds` have passed.
template <class Done>
bool wait_until(Done done, guint seconds) {
  bool expired = false;
  // The loop below sleeps until something happens. This timer makes sure that it wakes at the
  // limit even when no other event comes.
  const guint timer = g_timeout_add_seconds(
      seconds,
      +[](gpointer data) {
        *static_cast<bool*>(data) = true;
        // The source removes itself after firing once.
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  // After expiry the timer is already gone, and removing an unknown source makes GLib log an
  // error.
  if (!expired) g_source_remove(timer);
  return done();
}

// The calls the page sends, held unanswered as the application holds a slow one.
struct HeldCalls {
  // `texts` and `replies` grow together, one entry for each call received, in order of arrival.
  std::vector<std::string> texts;
  std::vector<std::shared_ptr<PendingReply>> replies;
  GObject* context = nullptr;  // the script context WebKit gave the first call, until finalised
  // Set by the weak reference's callback, which runs when the context is finalised; from then on
  // `context` must not be used.
  bool context_gone = false;
  static void gone(gpointer data, GObject*) { static_cast<HeldCalls*>(data)->context_gone = true; }
  // A weak reference still in place would later call `gone` with a pointer to this destroyed
  // object. Once the context is finalised there is nothing left to remove.
  ~HeldCalls() {
    if (context != nullptr && !context_gone) g_object_weak_unref(context, &HeldCalls::gone, this);
  }
};

// What `script` evaluates to, as text.
std::string evaluated(WebKitWebView* view, const std::string& script) {
  struct Result {
    std::string text;
    bool done = false;
  } result;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* async, gpointer data) {
        auto* into = static_cast<Result*>(data);
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), async, nullptr);
        // A script that fails yields no value, and the text stays empty.
        if (value != nullptr) {
          gchar* text = jsc_value_to_string(value);
          into->text = text;
          g_free(text);
          g_object_unref(value);
        }
        into->done = true;
      },
      &result);
  EXPECT_TRUE(spin_until([&] { return result.done; })) << script;
  return result.text;
}

// WebKit keeps the script context it reads messages in until it has been idle for ten seconds,
// then ends it. A call held past that keeps no context alive (ending one later from here ended
// its engine while the process went on using JavaScriptCore), and its late answer, made in a
// context of its own, still reaches the page, as do the calls after it.
TEST_F(PageGuardView, ACallHeldPastWebKitsIdleReleaseKeepsNoScriptContextAliveAndIsAnswered) {
  HeldCalls held;
  // The part after "::" limits the handler to messages sent under that name.
  const std::string signal = "script-message-with-reply-received::" + std::string(MESSAGE_HANDLER);
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view_);
  const gulong handler = g_signal_connect(
      manager, signal.c_str(),
      G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
        auto* calls = static_cast<HeldCalls*>(data);
        // Only the first call's context is watched. The weak reference reports its end without
        // keeping it alive; an ordinary one would spoil what the test measures.
        if (calls->replies.empty()) {
          calls->context = G_OBJECT(jsc_value_get_context(value));
          g_object_weak_ref(calls->context, &HeldCalls::gone, calls);
        }
        gchar* text = jsc_value_to_string(value);
        calls->texts.emplace_back(text);
        g_free(text);
        calls->replies.push_back(std::make_shared<PendingReply>(reply, std::this_thread::get_id()));
        // TRUE tells WebKit that the message is handled, so the reply may be given later.
        return TRUE;
      }),
      &held);
  load("dorvane://localhost/index.html");
  // A fulfilled promise is noted as "value: " and its answer, a rejected one by its bare message.
  // The test expects "late" without the prefix, so the answer has to arrive as a rejection. The
  // list is kept on `window` to last across calls, and the closing `true` makes the script's
  // result a plain value instead of the promise.
  const std::string send =
      "window.answers = window.answers || []; window.webkit.messageHandlers." + std::string(MESSAGE_HANDLER) +
      ".postMessage(%s).then((answer) => answers.push('value: ' + answer), (error) => answers.push(error.message)); "
      "true";
  auto call = [&](const std::string& text) {
    std::string script = send;
    // The text goes between single quotes unescaped, so it must not contain one.
    script.replace(script.find("%s"), 2, "'" + text + "'");
    run_script(script);
  };

  call("held");
  ASSERT_TRUE(spin_until([&] { return held.replies.size() == 1; })) << "the call did not arrive";
  // Five seconds is less than the ten of WebKit's idle release, so a pass shows that the held
  // reply has no hold on the context object.
  EXPECT_TRUE(wait_until([&] { return held.context_gone; }, 5)) << "the held call kept WebKit's script context";
  // The condition never holds, so this waits the full twelve seconds.
  wait_until([] { return false; }, 12);  // past WebKit's idle release

  held.replies[0]->answer("late");
  // Drops the reply but keeps its slot, so the next call makes the size two and is not taken for
  // the first.
  held.replies[0].reset();
  // The answer travels to the page's process and back, so the list is read again until it shows
  // up.
  EXPECT_TRUE(spin_until([&] { return evaluated(view_, "answers.join(',')") == "late"; }))
      << "the page got " << evaluated(view_, "answers.join(',')");

  call("next");
  ASSERT_TRUE(spin_until([&] { return held.replies.size() == 2; })) << "the next call did not arrive";
  held.replies[1]->answer("at once");
  held.replies[1].reset();
  // Both answers in order: the late one was neither lost nor delivered twice, and a call after the
  // idle release still works.
  EXPECT_TRUE(spin_until([&] { return evaluated(view_, "answers.join(',')") == "late,at once"; }))
      << "the page got " << evaluated(view_, "answers.join(',')");
  EXPECT_EQ(held.texts, (std::vector<std::string>{"held", "next"}));
  // `held` is about to go out of scope, while the manager lives until TearDown.
  g_signal_handler_disconnect(manager, handler);
}

}  // namespace
}  // namespace dorvane_lib::platform::gtk
