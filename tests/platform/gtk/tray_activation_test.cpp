// The AppIndicator tray as a panel sees it over the session bus: its name and label, the
// secondary activation (a middle click) reported as the icon's click, and a menu choice
// reported as that choice alone. Needs a display and a session bus.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lib/tray_glyph.hpp"
#include "platform/gtk/tray.hpp"
#include "support/scoped_env.hpp"

namespace dorvane_lib::platform::gtk {
namespace {

namespace fs = std::filesystem;

constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
constexpr const char* MENU_INTERFACE = "com.canonical.dbusmenu";

// Runs the default main context until `done` holds; false after 10 s.
bool spin_until(const std::function<bool()>& done) {
  // The steady clock keeps the limit at ten seconds even when the system time is changed during
  // the wait.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // FALSE keeps the iteration from blocking, so the deadline is still checked when no event
    // arrives.
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

class TrayOnTheBus : public testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here ends the setup and skips the test body, but TearDown still runs,
    // with whatever members were set so far.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(bus_, nullptr) << "needs a session bus: " << (error ? error->message : "");

    TrayConfig config;
    config.id = "dorvane-tray";
    config.icon = tray_glyph();
    config.icon_is_template = true;
    config.tooltip = "Dorvane";
    config.menu.items = {{"open", "Open", true, std::nullopt}, {"quit", "Quit", true, std::nullopt}};
    config.menu_on_left_click = false;
    // Both callbacks write into the fixture through `this`, so the tray must be gone before the
    // two vectors are.
    config.on_menu_event = [this](const std::string& id) { menu_choices_.push_back(id); };
    config.on_icon_event = [this](const TrayIconEvent& event) { icon_events_.push_back(event); };
    auto tray = Tray::build(std::move(config), "com.example.tray-test");
    ASSERT_TRUE(tray.ok()) << tray.error();
    tray_ = std::move(*tray);
    // The indicator reaches the bus asynchronously; its object answers once it is there.
    ASSERT_TRUE(spin_until([&] { return property("Id") != nullptr; })) << "the item never appeared on the bus";
  }

  void TearDown() override {
    // The tray goes first, while the vectors its callbacks fill still exist and this fixture still
    // holds its bus reference.
    tray_.reset();
    // Null when the setup stopped before it had a connection.
    if (bus_ != nullptr) g_object_unref(bus_);
    // With an error code `remove_all` reports a failed removal instead of throwing, and the test's
    // result stays as it was.
    std::error_code ignored;
    fs::remove_all(runtime_dir_, ignored);
  }

  // Calls a method of the item (or its menu) and waits for the answer; nullptr on failure.
  GVariant* call(const std::string& path, const char* interface, const char* method, GVariant* arguments) {
    GVariant* answer = nullptr;
    bool finished = false;
    // Carries pointers to the two locals above into the C callback. The call gives up after 5 s,
    // sooner than the 10 s of `spin_until`, so the callback is due while these locals still exist.
    struct Wait {
      GVariant** answer;
      bool* finished;
    } wait{&answer, &finished};
    // The destination is this connection's own unique name: the process calls itself. A
    // synchronous call would block the main context that has to serve the request, so the call is
    // asynchronous and the loop runs until the answer is in. On an error the finish function
    // returns nullptr, and that becomes the result.
    g_dbus_connection_call(
        bus_, g_dbus_connection_get_unique_name(bus_), path.c_str(), interface, method, arguments, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* wait = static_cast<Wait*>(data);
          *wait->answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          *wait->finished = true;
        },
        &wait);
    spin_until([&] { return finished; });
    return answer;
  }

  // The item's property `name` as a string, or nullptr.
  GVariant* property(const char* name) {
    // Get answers with a tuple holding one variant. The content is unpacked with a reference of
    // its own, so it outlives the answer released below, and the caller has to release it.
    GVariant* answer =
        call(ITEM_PATH, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", ITEM_INTERFACE, name));
    if (answer == nullptr) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(answer, "(v)", &value);
    g_variant_unref(answer);
    return value;
  }

  std::string string_property(const char* name) {
    GVariant* value = property(name);
    // A marker instead of an empty string: the label test expects "", and a property that could
    // not be read must not pass for that.
    if (value == nullptr) return "<missing>";
    std::string text = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return text;
  }

  // The dbusmenu id of the item labelled `label`, or -1.
  int menu_id(const std::string& label) {
    // Asks for the tree under node 0, the root, to unlimited depth (-1); the empty name list
    // requests all properties.
    GVariant* layout = call(ITEM_PATH + std::string("/Menu"), MENU_INTERFACE, "GetLayout",
                            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (layout == nullptr) return -1;
    guint revision = 0;
    GVariant* root = nullptr;
    // The answer is a revision and the root node. A node is a tuple of id, properties and
    // children, which is why the children are read at index 2.
    g_variant_get(layout, "(u@(ia{sv}av))", &revision, &root);
    GVariant* children = g_variant_get_child_value(root, 2);
    int found = -1;
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      // Each child comes wrapped in a variant of its own and is unwrapped before its fields can be
      // read.
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      gint32 id = 0;
      GVariant* properties = nullptr;
      g_variant_get_child(child, 0, "i", &id);
      properties = g_variant_get_child_value(child, 1);
      const gchar* text = nullptr;
      // "&s" borrows the text from `properties`, so the comparison has to come before that is
      // released.
      if (g_variant_lookup(properties, "label", "&s", &text) && label == text) found = id;
      g_variant_unref(properties);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(layout);
    return found;
  }

  // The path ends in the configured id "dorvane-tray" with an underscore, since a D-Bus object
  // path allows no hyphen.
  static constexpr const char* ITEM_PATH = "/org/ayatana/NotificationItem/dorvane_tray";
  // A runtime directory of this process's own: the tray image goes there.
  const fs::path runtime_dir_ = [] {
    gchar* made = g_dir_make_tmp("dorvane-tray-test-XXXXXX", nullptr);  // mode 0700
    fs::path path = made;
    g_free(made);
    return path;
  }();
  // Declared after `runtime_dir_` because members are initialised in that order and this one reads
  // the path. Both are ready before SetUp builds the tray.
  test_support::ScopedEnv runtime_{"XDG_RUNTIME_DIR", runtime_dir_.string()};
  // Keeps GTK from loading its accessibility bridge. It has to be set before `gtk_init_check`, and
  // member initialisers run before SetUp.
  test_support::ScopedEnv no_accessibility_bus_{"NO_AT_BRIDGE", "1"};
  GDBusConnection* bus_ = nullptr;
  std::unique_ptr<Tray> tray_;
  std::vector<std::string> menu_choices_;
  std::vector<TrayIconEvent> icon_events_;
};

TEST_F(TrayOnTheBus, ShowsTheProductNameOnHoverAndNoTextBesideTheIcon) {
  EXPECT_EQ(string_property("Title"), "Dorvane");
  EXPECT_EQ(string_property("IconAccessibleDesc"), "Dorvane");
  EXPECT_EQ(string_property("XAyatanaLabel"), "");
}

TEST_F(TrayOnTheBus, TheSecondaryActivationIsTheIconsClickAndChoosesNoItem) {
  // The two integers are the x and y position of the activation.
  GVariant* answer = call(ITEM_PATH, ITEM_INTERFACE, "SecondaryActivate", g_variant_new("(ii)", 10, 10));
  ASSERT_NE(answer, nullptr);
  g_variant_unref(answer);

  // The method's answer and the tray's callback can arrive at different moments, so the event is
  // waited for separately.
  ASSERT_TRUE(spin_until([&] { return !icon_events_.empty(); }));
  ASSERT_EQ(icon_events_.size(), 1u);
  EXPECT_EQ(icon_events_[0].kind, TrayIconEvent::Kind::Click);
  EXPECT_EQ(icon_events_[0].button, TrayIconEvent::Button::Left);
  EXPECT_EQ(icon_events_[0].state, TrayIconEvent::ButtonState::Up);
  EXPECT_TRUE(menu_choices_.empty());
}

TEST_F(TrayOnTheBus, AMenuChoiceIsThatChoiceAlone) {
  for (const char* label : {"Open", "Quit"}) {
    int id = -1;
    // The menu reaches the bus on its own, after the item.
    ASSERT_TRUE(spin_until([&] { return (id = menu_id(label)) > 0; })) << label;
    // The arguments are the item's id, the event's name, its data and a timestamp.
    GVariant* answer = call(ITEM_PATH + std::string("/Menu"), MENU_INTERFACE, "Event",
                            g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_NE(answer, nullptr) << label;
    g_variant_unref(answer);
  }
  // Each event was answered before the next was sent, so the choices are expected in the order of
  // the labels.
  ASSERT_TRUE(spin_until([&] { return menu_choices_.size() == 2; }));
  EXPECT_EQ(menu_choices_, (std::vector<std::string>{"open", "quit"}));
  EXPECT_TRUE(icon_events_.empty());
}

}  // namespace
}  // namespace dorvane_lib::platform::gtk
